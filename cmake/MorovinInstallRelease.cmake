# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Install rules for what a release ships beside the bundle (component
# "plugin", MorovinInstall.cmake); scripts/package.sh makes one Debian package
# of each component:
#   tools  morovin-linkmon and morovin-player in <prefix>/bin, their manual pages
#   dev    the reader header, morovin-link.pc and the CMake package MorovinLink
#          (find_package(MorovinLink 1.0) gives the target Morovin::LinkReader)
#
#     cmake --install build --component dev --prefix /usr/local

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS morovin-linkmon morovin-player RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tools)
foreach(page morovin-linkmon morovin-player)
    configure_file("${PROJECT_SOURCE_DIR}/packaging/man/${page}.1.in" "${PROJECT_BINARY_DIR}/man/${page}.1" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/man/${page}.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tools)
endforeach()

# The reader header as a header-only library: nothing to link, nothing
# architecture-specific, so the package files live under share/.
add_library(MorovinLink INTERFACE)
add_library(Morovin::LinkReader ALIAS MorovinLink)
set_target_properties(MorovinLink PROPERTIES EXPORT_NAME LinkReader)
target_include_directories(MorovinLink INTERFACE
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")

set(_morovinCMakeDir "${CMAKE_INSTALL_DATADIR}/cmake/MorovinLink")
install(TARGETS MorovinLink EXPORT MorovinLinkTargets COMPONENT dev)
install(FILES "${PROJECT_SOURCE_DIR}/include/morovin/link_reader.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/morovin" COMPONENT dev)
install(EXPORT MorovinLinkTargets NAMESPACE Morovin:: DESTINATION "${_morovinCMakeDir}" COMPONENT dev)
configure_package_config_file("${PROJECT_SOURCE_DIR}/packaging/MorovinLinkConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/MorovinLinkConfig.cmake" INSTALL_DESTINATION "${_morovinCMakeDir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/MorovinLinkConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${PROJECT_BINARY_DIR}/MorovinLinkConfig.cmake" "${PROJECT_BINARY_DIR}/MorovinLinkConfigVersion.cmake"
    DESTINATION "${_morovinCMakeDir}" COMPONENT dev)

# Written when the install runs, so that it names the prefix given then.
install(CODE "
    set(PROJECT_VERSION [[${PROJECT_VERSION}]])
    set(CMAKE_INSTALL_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
    configure_file([[${PROJECT_SOURCE_DIR}/packaging/morovin-link.pc.in]] [[${PROJECT_BINARY_DIR}/pkgconfig/morovin-link.pc]] @ONLY)
    file(INSTALL [[${PROJECT_BINARY_DIR}/pkgconfig/morovin-link.pc]]
        DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/pkgconfig\")"
    COMPONENT dev)

# The copyright file (packaging/debian/copyright) names the VST3 SDK copy the
# binaries contain and the licence they take it under, the GPLv3: a tree that
# no longer offers it, or another SDK version, needs that file updated first.
set(_vst3Sdk "${MOROVIN_JUCE_DIR}/modules/juce_audio_processors/format_types/VST3_SDK")
file(READ "${_vst3Sdk}/LICENSE.txt" _vst3Licence)
file(STRINGS "${_vst3Sdk}/pluginterfaces/vst/vsttypes.h" _vst3Version REGEX "^#define kVstVersionString")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" _vst3Version "${_vst3Version}")
file(READ "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" _copyright)
string(FIND "${_copyright}" "(${_vst3Version})" _vst3Named)
if(NOT _vst3Licence MATCHES "General Public License \\(GPL\\) Version 3" OR _vst3Named EQUAL -1)
    message(FATAL_ERROR "The VST3 SDK in ${_vst3Sdk} (${_vst3Version}) is not the one packaging/debian/copyright "
        "describes, under the Steinberg VST3 License or GPLv3: update that file")
endif()
