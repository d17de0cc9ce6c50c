# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The fonts and the logo, compiled into the plug-in.
#
# The framework's juce_add_binary_data (its juceaide tool) turns the files in
# assets/ into the static library MorovinAssets with the namespace
# CompanionAssets. Linking MorovinAssets makes "CompanionAssets.h" includable.
#
#     include(cmake/MorovinAssets.cmake)
#     target_link_libraries(<target> PRIVATE MorovinAssets)

include_guard(GLOBAL)

get_filename_component(_morovinRoot "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(MOROVIN_ASSETS_DIR "${_morovinRoot}/assets")

# Table order: it fixes the order of the data arrays and of namedResourceList.
set(_morovinAssetFiles
    "${MOROVIN_ASSETS_DIR}/logo-mark.png"
    "${MOROVIN_ASSETS_DIR}/SpaceGrotesk-Bold.ttf"
    "${MOROVIN_ASSETS_DIR}/JetBrainsMono-Regular.ttf"
    "${MOROVIN_ASSETS_DIR}/JetBrainsMono-SemiBold.ttf")

foreach(_file IN LISTS _morovinAssetFiles)
    if(NOT EXISTS "${_file}")
        message(FATAL_ERROR "Missing asset: ${_file}")
    endif()
endforeach()

juce_add_binary_data(MorovinAssets
    NAMESPACE CompanionAssets
    HEADER_NAME CompanionAssets.h
    SOURCES ${_morovinAssetFiles})

# The generated lookup hashes the name's bytes as plain char; keep them signed
# on every target, as they are on x86, so a name's hash does not depend on the
# machine.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(MorovinAssets PRIVATE -fsigned-char)
endif()

# Where the embedded files live, for tests that compare against them.
set_target_properties(MorovinAssets PROPERTIES MOROVIN_ASSETS_DIR "${MOROVIN_ASSETS_DIR}")

unset(_file)
