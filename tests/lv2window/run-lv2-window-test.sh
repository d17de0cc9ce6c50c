#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The plug-in's window in a real LV2 host's window: jalv.gtk3 on a JACK
# server of the test's own (dummy backend), on the X display the caller
# gives (xvfb-run), with a private /dev/shm (scripts/private-shm.sh with room
# for JACK). Passes when jalv's window holds the plug-in's 300 x 200 window,
# that window has been painted, and it changes once a JACK sequencer holds A4
# on jalv's MIDI input (the note went through the host into the plug-in and
# its window followed); writes that last screenshot to MOROVIN_SCREENSHOT
# when it is set.
#
#   run-lv2-window-test.sh LV2_FOLDER   (the folder holding morovin-midi.lv2)
set -euo pipefail
lv2_folder=$(realpath "$1")
uri=urn:ostrevan:morovin-midi
[ "${MOROVIN_PRIVATE_SHM:-}" = 1 ] || { echo "FAIL: run under scripts/private-shm.sh"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no X display (run under xvfb-run)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/morovin-lv2-window.XXXXXX")
pids=()
# Clients first and the server last: jalv.gtk3 can hang on its way out once
# its server is gone, and then ignores SIGTERM. Each gets a grace period
# before SIGKILL, so a stuck child never holds the test up.
cleanup() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL $*"
  for log in "$work"/*.log; do [ -f "$log" ] && grep -v XRun "$log" | tail -n 40 | sed "s|^|$(basename "$log" .log): |"; done
  exit 1
}
# Polls CONDITION (a command) until it holds; the bound only ends a hang.
await() {
  local what=$1 bound=$2
  shift 2
  local deadline=$((SECONDS + bound))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what (not within $bound s)"
    sleep 0.2
  done
}

export JACK_DEFAULT_SERVER="morovin-lv2-window-$$"
export LV2_PATH="$lv2_folder"
jackd --no-realtime --no-mlock -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_answers() { jack_lsp >/dev/null 2>&1; }
await "the JACK server answers" 60 jack_answers

jalv.gtk3 --no-menu --jack-name=morovin-window "$uri" >"$work/jalv.log" 2>&1 &
pids+=($!)
await "jalv's ports" 60 sh -c 'jack_lsp 2>/dev/null | grep -qx "morovin-window:in"'

# jalv's top-level window, named after the plug-in, and in it the plug-in's own.
window_ids() { xwininfo -root -tree | awk -v size="$1" '/"Morovin MIDI"/ && index($0, size) { print $1 }'; }
has_window() { [ -n "$(window_ids 300x200)" ]; }
await "jalv's window holding the plug-in's 300 x 200 window" 60 has_window
top=$(window_ids 300x200 | head -n 1)
xwininfo -tree -id "$top" | grep -q ' 300x200+' || fail "no 300 x 200 child in jalv's window: $(xwininfo -tree -id "$top")"

# Painted: a blank window is one colour; the plug-in draws its palette, text and stepper.
shot="$work/window.png"
colours() {
  xwd -silent -id "$top" | xwdtopnm 2>/dev/null | tee "$work/window.ppm" | ppmhist -noheader 2>/dev/null | wc -l
}
painted() { [ "$(colours)" -ge 16 ]; }
await "the plug-in's window painted" 60 painted
cp "$work/window.ppm" "$work/idle.ppm"

# A4 held for all but the last sample of every one-second loop.
jack_midiseq morovin-seq 48000 0 69 47999 >"$work/midiseq.log" 2>&1 &
pids+=($!)
await "the sequencer's port" 60 sh -c 'jack_lsp 2>/dev/null | grep -qx "morovin-seq:out"'
jack_connect morovin-seq:out morovin-window:in || fail "could not connect the sequencer to jalv"
changed() { colours >/dev/null && ! cmp -s "$work/window.ppm" "$work/idle.ppm"; }
await "the window following the note" 60 changed
pnmtopng "$work/window.ppm" >"$shot" 2>/dev/null
read -r width height < <(pngtopnm "$shot" | pnmfile | sed -n 's/.* \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
[ "$width" = 300 ] && [ "$height" = 200 ] || fail "the screenshot is $width x $height, not 300 x 200"
echo "jalv.gtk3 shows the plug-in's window: $width x $height, $(colours) colours"
if [ -n "${MOROVIN_SCREENSHOT:-}" ]; then
  cp "$shot" "$MOROVIN_SCREENSHOT"
  echo "screenshot: $MOROVIN_SCREENSHOT"
fi
echo PASS
