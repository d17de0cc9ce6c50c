#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The main job: set up, build the plug-in and its tools, install the VST3
# bundle into ~/.vst3 and the LV2 bundle into ~/.lv2, then play a short built-in phrase through the installed bundle
# and show what it published, as the receiving synth would see it
# (scripts/demo.sh: on a link channel no running instance holds).
#   MOROVIN_DEMO_FAST=1   play as fast as possible instead of in real time
#   MOROVIN_NO_DEMO=1     only build and install
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="${BUILD_DIR:-build}"
BUILD_DIR="$build" scripts/build.sh release

# A prefix in the home is a user install: the bundles go to ~/.vst3 and
# ~/.lv2 (see cmake/MorovinInstall.cmake for the rule and the
# MOROVIN_VST3_INSTALL_DIR and MOROVIN_LV2_INSTALL_DIR overrides).
cmake --install "$build" --component plugin --prefix "$HOME/.local" >/dev/null
installed=$(sed -n 's|^\(.*/Morovin MIDI\.vst3\)/.*|\1|p' "$build/install_manifest_plugin.txt" | head -n 1)
echo "installed: $installed"
cmake --install "$build" --component lv2 --prefix "$HOME/.local" >/dev/null
installed_lv2=$(sed -n 's|^\(.*/morovin-midi\.lv2\)/.*|\1|p' "$build/install_manifest_lv2.txt" | head -n 1)
echo "installed: $installed_lv2 (LV2, urn:ostrevan:morovin-midi)"

if [ "${MOROVIN_NO_DEMO:-}" = 1 ]; then
  exit 0
fi
# The paths of what the build made, written by CMake.
source "$build/morovin-paths.sh"
scripts/demo.sh "$player" "$monitor" "$installed"
