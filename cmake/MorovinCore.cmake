# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The plug-in's logic that needs no framework: the saved-state check, the
# pitch tracker, the link region and its publisher, and note and frequency
# text. Built once and linked by the plug-in, the tools, the tests, the
# benchmarks and the fuzzers.
#
#   target_link_libraries(<target> PRIVATE MorovinCore)
add_library(MorovinCore STATIC
    source/core/SavedStateCheck.cpp
    source/core/PitchTracker.cpp
    source/core/LinkRegion.cpp
    source/core/LinkPublisher.cpp
    source/core/NoteText.cpp)
# Only its own folder and the reader header: a framework-free target that
# links it cannot reach a plug-in header.
target_include_directories(MorovinCore PUBLIC source/core include)
# Linked into the plug-in's shared object.
set_target_properties(MorovinCore PROPERTIES POSITION_INDEPENDENT_CODE ON)
morovin_strict_cxx17(MorovinCore)
# shm_open lives in librt before glibc 2.34.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_libraries(MorovinCore PUBLIC rt)
endif()

# The framework's settings that every target built on it here shares: no web
# browser and no curl (neither is installed, nor needed).
#
#   target_link_libraries(<target> PRIVATE MorovinJuceDefaults)
add_library(MorovinJuceDefaults INTERFACE)
target_compile_definitions(MorovinJuceDefaults INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0)
