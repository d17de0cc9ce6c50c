#!/usr/bin/env bash
# The main job: set up, build the plug-in and install it into ~/.vst3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
BUILD_DIR="${BUILD_DIR:-build}" scripts/build.sh -DMOROVIN_BUILD_TESTS=OFF -DMOROVIN_BUILD_BENCHMARKS=OFF
bundle="${BUILD_DIR:-build}/MorovinMidi_artefacts/Release/VST3/Morovin MIDI.vst3"
dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/Morovin MIDI.vst3"
cp -R "$bundle" "$dest/"
echo "installed: $dest/Morovin MIDI.vst3"
