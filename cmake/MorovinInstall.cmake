# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# `cmake --install` for the VST3 bundle (component "plugin") and the LV2
# bundle (component "lv2"); the rule that picks the destination is in
# MorovinInstallBundle.cmake and runs when the install runs, with the prefix
# given then. For the VST3 bundle:
#   - a prefix inside the installing user's home (`--prefix ~/.local`, or the
#     home itself): ~/.vst3, where Linux VST3 hosts look for a user's plug-ins;
#   - any other prefix: <prefix>/lib/vst3 (/usr/lib/vst3 and
#     /usr/local/lib/vst3 are on every Linux VST3 host's search path);
#   - MOROVIN_VST3_INSTALL_DIR, when set, instead of either (relative to the
#     prefix unless absolute).
#
#     cmake --install build --component plugin --prefix ~/.local   # ~/.vst3
#     sudo cmake --install build --component plugin --prefix /usr  # /usr/lib/vst3
#
# The LV2 bundle alike: ~/.lv2, <prefix>/lib/lv2 (/usr/lib/lv2 and
# /usr/local/lib/lv2 are on LV2 hosts' default path) or MOROVIN_LV2_INSTALL_DIR.

# One bundle, installed by the rule in MorovinInstallBundle.cmake when the
# install runs: FORMAT names ~/.FORMAT and <prefix>/lib/FORMAT, MARKER is a
# file every built bundle of that format has.
function(_morovin_install_bundle component bundle format marker overrideDir)
    install(CODE "
        set(MOROVIN_INSTALL_BUNDLE [[${bundle}]])
        set(MOROVIN_INSTALL_DIR_OVERRIDE [[${overrideDir}]])
        set(MOROVIN_INSTALL_FORMAT ${format})
        set(MOROVIN_INSTALL_MARKER ${marker})
        include([[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MorovinInstallBundle.cmake]])"
        COMPONENT ${component})
endfunction()

set(MOROVIN_VST3_INSTALL_DIR "" CACHE STRING
    "Folder the bundle is installed into (default: ~/.vst3 for a prefix in the home, else <prefix>/lib/vst3)")
_morovin_install_bundle(plugin "${MOROVIN_BUNDLE}" vst3 Contents "${MOROVIN_VST3_INSTALL_DIR}")

if(TARGET MorovinMidi_LV2)
    set(MOROVIN_LV2_INSTALL_DIR "" CACHE STRING
        "Folder the LV2 bundle is installed into (default: ~/.lv2 for a prefix in the home, else <prefix>/lib/lv2)")
    _morovin_install_bundle(lv2 "${MOROVIN_LV2_BUNDLE}" lv2 manifest.ttl "${MOROVIN_LV2_INSTALL_DIR}")
endif()
