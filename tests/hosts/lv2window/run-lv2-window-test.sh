#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The plug-in's window in a real LV2 host's window: jalv.gtk3 on a JACK
# server of the test's own (dummy backend), on a virtual display of its own
# (tests/common/xsession.sh), with a private /dev/shm (scripts/private-shm.sh
# with room for JACK). Passes when jalv's window holds the plug-in's 300 x 200
# window, that window has been painted, and it changes once a JACK sequencer
# holds A4 on jalv's MIDI input (the note went through the host into the
# plug-in and its window followed); writes that last screenshot to
# MOROVIN_SCREENSHOT when it is set.
#
#   run-lv2-window-test.sh LV2_FOLDER   (the folder holding morovin-midi.lv2)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lv2_folder=$(realpath "$1")
uri=urn:ostrevan:morovin-midi
# shellcheck source=tests/common/xsession.sh
source "$here/../../common/xsession.sh"
[ "${MOROVIN_PRIVATE_SHM:-}" = 1 ] || { echo "FAIL: run under scripts/private-shm.sh"; exit 1; }
xs_init lv2-window
work=$XS_WORK

# Children stop last started first: the clients before the JACK server, as
# jalv.gtk3 can hang on its way out once its server is gone.
export JACK_DEFAULT_SERVER="morovin-lv2-window-$$"
export LV2_PATH="$lv2_folder"
# Without real-time scheduling jackd's audio thread writes its own xrun
# reports: a log write held up by a busy disk would stop its cycles.
xs_spawn_memlog jackd jackd --no-realtime --no-mlock -d dummy -r 48000 -p 1024
jack_answers() { jack_lsp >/dev/null 2>&1; }
xs_await "the JACK server answers" 60 jack_answers
xs_display 1024x768

xs_spawn jalv jalv.gtk3 --no-menu --jack-name=morovin-window "$uri"
xs_await "jalv's ports" 60 sh -c 'jack_lsp 2>/dev/null | grep -qx "morovin-window:in"'

# jalv's top-level window, named after the plug-in, and in it the plug-in's own.
window_ids() { xwininfo -root -tree | awk -v size="$1" '/"Morovin MIDI"/ && index($0, size) { print $1 }'; }
has_window() { [ -n "$(window_ids 300x200)" ]; }
xs_await "jalv's window holding the plug-in's 300 x 200 window" 60 has_window
top=$(window_ids 300x200 | head -n 1)
xwininfo -tree -id "$top" | grep -q ' 300x200+' || fail "no 300 x 200 child in jalv's window: $(xwininfo -tree -id "$top")"

# Painted: a blank window is one colour; the plug-in draws its palette, text and stepper.
shot="$work/window.png"
colours() {
  xs_ppm "$top" "$work/window.ppm" || return 1
  ppmhist -noheader "$work/window.ppm" 2>/dev/null | wc -l
}
painted() { [ "$(colours)" -ge 16 ]; }
xs_await "the plug-in's window painted" 60 painted
cp "$work/window.ppm" "$work/idle.ppm"

# A4 held for all but the last sample of every one-second loop.
xs_spawn midiseq jack_midiseq morovin-seq 48000 0 69 47999
xs_await "the sequencer's port" 60 sh -c 'jack_lsp 2>/dev/null | grep -qx "morovin-seq:out"'
jack_connect morovin-seq:out morovin-window:in || fail "could not connect the sequencer to jalv"
changed() { colours >/dev/null && ! cmp -s "$work/window.ppm" "$work/idle.ppm"; }
xs_await "the window following the note" 60 changed
pnmtopng "$work/window.ppm" >"$shot" 2>/dev/null
read -r width height < <(pngtopnm "$shot" | pnmfile | sed -n 's/.* \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
[ "$width" = 300 ] && [ "$height" = 200 ] || fail "the screenshot is $width x $height, not 300 x 200"
echo "jalv.gtk3 shows the plug-in's window: $width x $height, $(colours) colours"
if [ -n "${MOROVIN_SCREENSHOT:-}" ]; then
  cp "$shot" "$MOROVIN_SCREENSHOT"
  echo "screenshot: $MOROVIN_SCREENSHOT"
fi
echo PASS
