# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# libpng and libjpeg go into every binary statically, from the distribution's
# own archives (libpng-dev, libjpeg-dev): their shared objects are not named
# alike everywhere (libjpeg.so.62 is libjpeg-turbo's ABI on Debian, another
# library's elsewhere), and a host skips a module whose library is missing
# without a word. zlib, FreeType and fontconfig stay shared.
#
# Debian builds those archives as position-independent executable code
# (-fPIE), which a shared object can take in but for one thing: PIE code
# reaches stderr directly, as if it lay in the executable. The build copies
# each archive with that reference pointed at a hidden variable of the
# module's own (image-lib-stderr.c), which holds the process's stderr.
#
# The framework links its image libraries through the target
# pkgconfig_JUCE_IMG_LINUX_DEPS; after this, that target names the copies.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT TARGET pkgconfig_JUCE_IMG_LINUX_DEPS)
    return()
endif()

find_library(MOROVIN_PNG_ARCHIVE NAMES libpng16.a libpng.a)
find_library(MOROVIN_JPEG_ARCHIVE NAMES libjpeg.a)
if(NOT MOROVIN_PNG_ARCHIVE OR NOT MOROVIN_JPEG_ARCHIVE)
    message(FATAL_ERROR "The static libpng and libjpeg archives are missing (Debian: libpng-dev, libjpeg-dev)")
endif()
if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy is needed to link libpng and libjpeg statically")
endif()

set(_imageLibDir "${CMAKE_BINARY_DIR}/image-libs")
set(_imageArchives "")
foreach(archive IN ITEMS "${MOROVIN_PNG_ARCHIVE}" "${MOROVIN_JPEG_ARCHIVE}")
    get_filename_component(name "${archive}" NAME)
    set(copy "${_imageLibDir}/${name}")
    add_custom_command(OUTPUT "${copy}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${_imageLibDir}"
        COMMAND "${CMAKE_OBJCOPY}" --redefine-sym stderr=morovinImageLibStderr "${archive}" "${copy}"
        DEPENDS "${archive}"
        COMMENT "Pointing ${name}'s stderr at the module's own"
        VERBATIM)
    list(APPEND _imageArchives "${copy}")
endforeach()
add_custom_target(MorovinImageArchives DEPENDS ${_imageArchives})

# Linked after the archives, so that their reference finds it.
add_library(MorovinImageLibStderr STATIC "${CMAKE_CURRENT_LIST_DIR}/image-lib-stderr.c")
set_target_properties(MorovinImageLibStderr PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
add_dependencies(MorovinImageLibStderr MorovinImageArchives)

set_target_properties(pkgconfig_JUCE_IMG_LINUX_DEPS PROPERTIES
    INTERFACE_LINK_LIBRARIES "${_imageArchives};MorovinImageLibStderr;z;m")
