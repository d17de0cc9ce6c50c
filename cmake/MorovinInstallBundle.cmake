# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Runs inside `cmake --install` (see MorovinInstall.cmake) with
# MOROVIN_INSTALL_BUNDLE, the built bundle, MOROVIN_INSTALL_DIR_OVERRIDE,
# MOROVIN_INSTALL_FORMAT (vst3 or lv2: the folder names ~/.FORMAT and
# <prefix>/lib/FORMAT) and MOROVIN_INSTALL_MARKER, a file every built bundle
# of that format has.

get_filename_component(_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(_home "$ENV{HOME}")
if(_home)
    get_filename_component(_home "${_home}" ABSOLUTE)
endif()
string(FIND "${_prefix}/" "${_home}/" _inHome)

if(NOT MOROVIN_INSTALL_DIR_OVERRIDE STREQUAL "")
    set(_dir "${MOROVIN_INSTALL_DIR_OVERRIDE}")
    if(NOT IS_ABSOLUTE "${_dir}")
        set(_dir "${_prefix}/${_dir}")
    endif()
elseif(_home AND NOT _home STREQUAL "/" AND _inHome EQUAL 0)
    set(_dir "${_home}/.${MOROVIN_INSTALL_FORMAT}")
else()
    set(_dir "${_prefix}/lib/${MOROVIN_INSTALL_FORMAT}")
endif()

if(NOT EXISTS "${MOROVIN_INSTALL_BUNDLE}/${MOROVIN_INSTALL_MARKER}")
    message(FATAL_ERROR "No built bundle at ${MOROVIN_INSTALL_BUNDLE}: build the project first")
endif()

# A copy from an earlier build goes first, so none of its files stay behind.
get_filename_component(_name "${MOROVIN_INSTALL_BUNDLE}" NAME)
file(REMOVE_RECURSE "$ENV{DESTDIR}${_dir}/${_name}")
file(INSTALL DESTINATION "${_dir}" TYPE DIRECTORY FILES "${MOROVIN_INSTALL_BUNDLE}" USE_SOURCE_PERMISSIONS)
