#!/usr/bin/env bash
# The main job: set up, build the plug-in and its tools, install the bundle
# into ~/.vst3, then play a short built-in phrase through the installed bundle
# and show what it published, as the receiving synth would see it.
#   MOROVIN_DEMO_FAST=1   play as fast as possible instead of in real time
#   MOROVIN_NO_DEMO=1     only build and install
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="${BUILD_DIR:-build}"
BUILD_DIR="$build" scripts/build.sh -DMOROVIN_BUILD_TESTS=OFF -DMOROVIN_BUILD_BENCHMARKS=OFF

bundle="$build/MorovinMidi_artefacts/Release/VST3/Morovin MIDI.vst3"
dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/Morovin MIDI.vst3"
cp -R "$bundle" "$dest/"
echo "installed: $dest/Morovin MIDI.vst3"

if [ "${MOROVIN_NO_DEMO:-}" = 1 ]; then
  exit 0
fi
player="$build/tools/player/morovin-player_artefacts/Release/morovin-player"
monitor="$build/tools/linkmon/morovin-linkmon"
echo
echo "Playing the built-in phrase through the installed plug-in:"
fast=()
[ "${MOROVIN_DEMO_FAST:-}" = 1 ] && fast=(--fast)
"$player" --bundle "$dest/Morovin MIDI.vst3" "${fast[@]}"
echo
echo "The link region as the synth reads it (morovin-linkmon):"
"$monitor"
