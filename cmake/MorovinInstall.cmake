# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# `cmake --install` for the plug-in bundle (component "plugin"); the rule
# that picks the destination is in MorovinInstallBundle.cmake and runs when
# the install runs, with the prefix given then:
#   - a prefix inside the installing user's home (`--prefix ~/.local`, or the
#     home itself): ~/.vst3, where Linux VST3 hosts look for a user's plug-ins;
#   - any other prefix: <prefix>/lib/vst3 (/usr/lib/vst3 and
#     /usr/local/lib/vst3 are on every Linux VST3 host's search path);
#   - MOROVIN_VST3_INSTALL_DIR, when set, instead of either (relative to the
#     prefix unless absolute).
#
#     cmake --install build --component plugin --prefix ~/.local   # ~/.vst3
#     sudo cmake --install build --component plugin --prefix /usr  # /usr/lib/vst3

set(MOROVIN_VST3_INSTALL_DIR "" CACHE STRING
    "Folder the bundle is installed into (default: ~/.vst3 for a prefix in the home, else <prefix>/lib/vst3)")

install(CODE "
    set(MOROVIN_INSTALL_BUNDLE [[${MOROVIN_BUNDLE}]])
    set(MOROVIN_INSTALL_DIR_OVERRIDE [[${MOROVIN_VST3_INSTALL_DIR}]])
    include([[${CMAKE_CURRENT_LIST_DIR}/MorovinInstallBundle.cmake]])"
    COMPONENT plugin)
