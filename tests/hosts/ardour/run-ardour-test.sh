#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Runs ardour-test.lua in headless Ardour (ardourN-lua, dummy audio backend;
# the newest installed: 7 on bookworm, 8 on trixie) against the VST3 bundle as
# `cmake --install` lays it out, or against an LV2 bundle where it is, with
# Ardour's configuration, cache and home in a scratch folder: one Ardour
# process makes and saves the session, a second one reopens and plays it.
# Run it under scripts/private-shm.sh. Fails, never skips, when Ardour is
# missing or cannot start; scripts/setup.sh installs it.
#
# The checks are the same on both versions but for one difference, which
# the script is told (MOROVIN_ARDOUR_RUNS_LOOP): whether this Ardour runs a
# VST3's message loop headless, through which "Link Ch" follows the plug-in's
# own moves. Ardour 7 hands a run loop only to plug-in windows, so the
# framework keeps a message thread of its own and "Link Ch" follows. Ardour 8
# hands every VST3 a run loop of its own that only its window's main loop
# services; the framework then runs its messages there alone, and headless
# Ardour 8 never runs them, so "Link Ch" keeps the channel left while the
# instance publishes on the one it moved to, and its saved state holds that.
#
#   run-ardour-test.sh CMAKE BUILD_DIR [EMPTY_EFFECT_BUNDLE]
#   run-ardour-test.sh --lv2 LV2_BUNDLE LV2_CLASS
#
# MOROVIN_KEEP_ARDOUR_WORK=1 keeps the scratch folder (session included).
# MOROVIN_ARDOUR_BUNDLE=PATH plays an installed VST3 bundle where it is (the
# release test: the package's, in /usr/lib/vst3) instead of installing the
# build's; CMAKE and BUILD_DIR are then unused.
# With --lv2 Ardour finds the bundle through LV2_PATH: its own folder first,
# then the system's LV2 bundles (the LV2 vocabularies and the synth) without
# any other bundle of the plug-in's URI, so the bundle named is the one tested.
# LV2_CLASS is tests/plugin/lv2bundle's lv2_class: the plug-in's class must be
# lv2:MIDIPlugin by URI, and Ardour's category is whatever label the system's
# bundles give that class (x42's midifilter.lv2 calls it "MIDI").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
format=vst3
if [ "${1:-}" = --lv2 ]; then
  format=lv2
  lv2_bundle="${2:?run-ardour-test.sh --lv2 LV2_BUNDLE LV2_CLASS}"
  lv2_class="${3:?run-ardour-test.sh --lv2 LV2_BUNDLE LV2_CLASS}"
  empty_bundle=""
else
  cmake_command="$1"
  build="$2"
  empty_bundle="${3:-}"
fi
fail() {
  echo "FAIL $*"
  exit 1
}

[ "${MOROVIN_PRIVATE_SHM:-}" = 1 ] || fail "run this under scripts/private-shm.sh"
# shellcheck source=tests/hosts/ardour/ardour-env.sh
source "$here/ardour-env.sh"
ardour_find
lua_session=$(command -v "$ardour-lua")
runs_loop=0
[ "$ardour_major" -ge 8 ] || runs_loop=1

work=$(mktemp -d "${TMPDIR:-/tmp}/morovin-ardour.XXXXXX")
if [ "${MOROVIN_KEEP_ARDOUR_WORK:-}" = 1 ]; then
  echo "scratch folder: $work"
else
  trap 'rm -rf "$work"' EXIT
fi
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/$ardour/scripts" "$XDG_CACHE_HOME"

if [ "$format" = lv2 ]; then
  ardour_lv2_path "$lv2_bundle" "$work"
  module="$lv2_module"
  class=$("$lv2_class" "$lv2_uri") || fail "lilv does not find $lv2_uri on LV2_PATH"
  class_uri=$(sed -n 1p <<<"$class")
  class_label=$(sed -n 2p <<<"$class")
  [ "$class_uri" = http://lv2plug.in/ns/lv2core#MIDIPlugin ] ||
    fail "lilv classes $lv2_uri as $class_uri, not lv2:MIDIPlugin"
  echo "class: lv2:MIDIPlugin, labelled \"$class_label\" here"
  search_path=""
  empty_name=""
else
  if [ -n "${MOROVIN_ARDOUR_BUNDLE:-}" ]; then
    installed="$MOROVIN_ARDOUR_BUNDLE"
  else
    # The bundle as a system-wide install puts it (/usr/lib/vst3), staged in the
    # scratch folder.
    DESTDIR="$work/root" "$cmake_command" --install "$build" --component plugin --prefix /usr >/dev/null ||
      fail "cmake --install of the bundle failed"
    installed=$(find "$work/root" -type d -name 'Morovin MIDI.vst3' | head -n 1)
    [ -n "$installed" ] || fail "cmake --install put no bundle under $work/root"
  fi
  module=$(realpath "$installed/Contents/$(uname -m)-linux/Morovin MIDI.so")
  bundles=("$installed")
  search_path=$(dirname "$installed")
  empty_name=""
  if [ -n "$empty_bundle" ]; then
    mkdir -p "$work/empty"
    cp -a "$empty_bundle" "$work/empty/"
    bundles+=("$work/empty/$(basename "$empty_bundle")")
    search_path="$search_path:$work/empty"
    empty_name=$(basename "$empty_bundle" .vst3)
  fi

  # Headless Ardour never scans: it reads the scanner's cache, and ignores an
  # entry not newer than the module, to the second. Date the modules back so
  # that a scan in the second of the build still counts. An installed bundle
  # is left as it is: its package dates it to its commit.
  for b in "${bundles[@]}"; do
    case "$b" in "$work"/*) find "$b" -name '*.so' -exec touch -d '-10 seconds' {} + ;; esac
  done
  ardour_scan_vst3 "${bundles[@]}"
fi

cp "$here/midi-recorder.lua" "$here/audio-probe.lua" "$XDG_CONFIG_HOME/$ardour/scripts/"

echo "$("$lua_session" --version 2>&1 | head -n 1)"
for phase in create reload; do
  echo "-- $ardour-lua, $phase"
  status=0
  MOROVIN_ARDOUR_WORK="$work" MOROVIN_ARDOUR_FORMAT="$format" MOROVIN_ARDOUR_MODULE="$module" \
    MOROVIN_ARDOUR_VST3_PATH="$search_path" MOROVIN_ARDOUR_EMPTY_NAME="$empty_name" \
    MOROVIN_ARDOUR_PHASE="$phase" MOROVIN_ARDOUR_RUNS_LOOP="$runs_loop" \
    MOROVIN_ARDOUR_LV2_CATEGORY="${class_label:-}" \
    timeout -k 10 600 "$lua_session" "$here/ardour-test.lua" > "$work/ardour-$phase.log" 2>&1 || status=$?
  # Ardour's own chatter stays in the log; its warnings and errors are shown.
  grep -v -e '^\[Info\]' -e '^Butler drops' -e 'call slot' -e '^Killed$' "$work/ardour-$phase.log" || true
  [ "$status" = 124 ] && fail "Ardour did not finish the $phase phase within 600 s"
  grep -q '^RESULT: ' "$work/ardour-$phase.log" || fail "Ardour ended with status $status before the $phase phase finished"
  grep -q '^RESULT: pass$' "$work/ardour-$phase.log" || fail "Ardour ran the $phase phase: not every check passed"
  # The script ends its own process with SIGKILL once it has printed its result.
  [ "$status" = 0 ] || [ "$status" = 137 ] || fail "Ardour ended with status $status after the $phase phase"
done
