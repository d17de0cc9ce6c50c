#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Ardour's own window, driven as a person would on a virtual display (Xvfb
# and openbox, tests/common/xsession.sh), with the newest installed Ardour (7
# on bookworm, 8 on trixie) and its configuration, cache and home in a
# scratch folder, written before the start so that it opens the session on
# its dummy backend without asking anything.
#
#   1. A session made by ardourN-lua (gui-session.lua): six MIDI tracks, the
#      plug-in on each, all saved on link channel 1, each track striking a
#      note of its own. Ardour opens it; the space bar rolls.
#   2. The link shows six distinct live channels, one note each; Ardour's
#      "Link Ch" (read in its Lua window, gui-probe.lua) says the same.
#   3. Ctrl+S saves those channels, Ctrl+Q quits; reopened, every instance
#      publishes on its channel again, with the same owner throughout and no
#      new redirect in the region.
#   4. The mixer strip's insert, double-clicked, opens the plug-in's window:
#      the plug-in's own X window inside Ardour's shows, pixel for pixel,
#      what the editor paints headless at that size (ardour_gui_editor_view)
#      with no note, then with the track's note once the transport rolls.
#   5. A click on the stepper's + (where the editor's layout puts it) moves
#      the instance to the next channel: the link, the window, "Link Ch" and
#      the next save follow; quitting asks to save when Ardour took the move
#      as a change of the session.
# With --lv2 the same session runs the LV2 (LV2_PATH as run-ardour-test.sh
# --lv2 sets it). Each wait is on what Ardour or the plug-in does (a window,
# the title, the session file, a slot of the link); bounds only end a hang.
# Run it under scripts/private-shm.sh. Fails, never skips, when Ardour, Xvfb,
# openbox, xdotool or jq is missing (scripts/setup.sh installs them).
#
#   run-ardour-gui-test.sh --vst3 VST3_BUNDLE LINKMON EDITOR_VIEW
#   run-ardour-gui-test.sh --lv2 LV2_BUNDLE LINKMON EDITOR_VIEW
#
# MOROVIN_SCREENSHOT=FILE.png writes Ardour's plug-in window, with the
# panel playing its note. MOROVIN_KEEP_WORK=1 keeps the scratch folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case "${1:-}" in
  --vst3) format=vst3 Format=VST3 ;;
  --lv2) format=lv2 Format=LV2 ;;
  *)
    echo "usage: run-ardour-gui-test.sh --vst3|--lv2 BUNDLE LINKMON EDITOR_VIEW" >&2
    exit 64
    ;;
esac
bundle=$(realpath "${2:?bundle}")
linkmon=$(realpath "${3:?linkmon}")
view=$(realpath "${4:?editor view}")
lv2=false
[ "$format" = lv2 ] && lv2=true

# shellcheck source=tests/common/xsession.sh
source "$here/../../common/xsession.sh"
# shellcheck source=tests/hosts/ardour/ardour-env.sh
source "$here/ardour-env.sh"

[ "${MOROVIN_PRIVATE_SHM:-}" = 1 ] || { echo "FAIL run this under scripts/private-shm.sh"; exit 1; }
xs_init ardour-gui
ardour_find
command -v ardour >/dev/null || fail "no ardour command: Ardour is not installed (scripts/setup.sh installs it)"
command -v jq >/dev/null || fail "jq is not installed (scripts/setup.sh installs it)"
started=$SECONDS
note() { printf '     %s\n' "$*"; }
ok() { printf 'ok   %s (%d s)\n' "$*" $((SECONDS - started)); }

export HOME="$XS_WORK/home" XDG_CONFIG_HOME="$XS_WORK/config" XDG_CACHE_HOME="$XS_WORK/cache"
config="$XDG_CONFIG_HOME/$ardour"
mkdir -p "$HOME" "$config" "$XDG_CACHE_HOME"
session="$XS_WORK/session"
session_file="$session/morovin.ardour"
notes=(60 62 64 65 67 69)
names=(C4 D4 E4 F4 G4 A4)
lua_key=ctrl+shift+F12

echo "$("$ardour-lua" --version 2>&1 | head -n 1), the $Format"

# --- The plug-in where Ardour finds it --------------------------------------
vst3_dir=""
if [ "$format" = lv2 ]; then
  ardour_lv2_path "$bundle" "$XS_WORK"
else
  # A copy dated back, since Ardour ignores a cache entry that is not newer
  # than the module, to the second.
  vst3_dir="$XS_WORK/vst3"
  mkdir -p "$vst3_dir"
  cp -R --preserve=timestamps "$bundle" "$vst3_dir/"
  find "$vst3_dir" -name '*.so' -exec touch -d '-10 seconds' {} +
  ardour_scan_vst3 "$vst3_dir/$(basename "$bundle")"
fi

# --- Ardour's configuration, as a user's would be after the first start -----
# The dummy backend started at once with the engine state a session was last
# used with (without it a dialog asks about the changed device); no plug-in
# scan, no instrument questions; the marker file that skips the welcome
# wizard; the memory-lock warning answered; and one key binding of our own,
# Ctrl+Shift+F12, for the Lua window, which has none.
cat >"$config/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="discover-plugins-on-start" value="0"/>
    <Option name="ask-replace-instrument" value="0"/>
    <Option name="ask-setup-instrument" value="0"/>
    <Option name="plugin-path-vst3" value="$vst3_dir"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="2" input-latency="0" output-latency="0" input-channels="0" output-channels="0" active="1" use-buffered-io="0" midi-option="No MIDI I/O" lru="1"/>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
: >"$config/.a$ardour_major"
cat >"$config/instant.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <no-memory-warning/>
</instant>
EOF
keys="/etc/$ardour/ardour.keys"
[ -f "$keys" ] || fail "no $keys"
awk '{ print } /<Bindings name="Global">/ { global = 1 }
     global && /<Press>/ { print "   <Binding key=\"Primary-Tertiary-F12\" action=\"Window/toggle-luawindow\"/>"; global = 0 }' \
  "$keys" >"$config/ardour.keys"
grep -q 'toggle-luawindow' "$config/ardour.keys" || fail "no global bindings in $keys"

# --- The session --------------------------------------------------------------
session_lua() {
  local mode=$1 log="$XS_WORK/session-$1.log"
  # The script ends its process with SIGKILL, which a shell reports: in a
  # subshell whose report goes nowhere.
  (
    MOROVIN_GUI_MODE="$mode" MOROVIN_GUI_SESSION="$session" MOROVIN_ARDOUR_FORMAT="$format" \
      MOROVIN_ARDOUR_VST3_PATH="$vst3_dir" timeout -k 10 300 "$ardour-lua" "$here/gui-session.lua" >"$log" 2>&1
  ) 2>/dev/null || true
  grep -q '^RESULT: ok$' "$log" || fail "gui-session.lua ($mode) did not finish: $(grep '^FAIL' "$log" || tail -n 3 "$log")"
}

# saved[i]: the channel the saved session holds for track M(i+1): Ardour's
# "Link Ch" and its port (a VST3's) and the plug-in's own state must agree;
# for an LV2 Ardour saves no "Link Ch" ("-"), the state decides.
declare -a saved
read_saved() {
  session_lua saved
  local i line name control port state
  saved=()
  for i in 0 1 2 3 4 5; do
    line=$(grep "^M$((i + 1)) " "$XS_WORK/session-saved.log") || fail "no saved channel for M$((i + 1))"
    read -r name control port state <<<"$line"
    if [ "$format" = lv2 ]; then
      [ "$control" = - ] || [ "$control" = "$state" ] || note "$name: Ardour saved \"Link Ch\" $control, the plug-in's state $state"
      saved[i]=$state
    elif [ "$control" = "$state" ] && [ "$port" = "$state" ]; then
      saved[i]=$state
    else
      saved[i]="$control/$port/$state"
    fi
  done
}

session_lua make
read_saved
[ "${saved[*]}" = "1 1 1 1 1 1" ] || fail "the session was not saved with every instance on channel 1: ${saved[*]}"
ok "a session with six tracks, each instance saved on channel 1"

# --- The link region, read as a synth reads it ---------------------------------
# link_live: "CHANNEL NOTE OWNER" for each slot whose owner is live and whose
# sequence moved on while the monitor looked.
link_json() { "$linkmon" --json --interval 100 >"$XS_WORK/link.json" 2>/dev/null; }
link_live() {
  link_json || return 1
  jq -r '.slots[] | select(.state == "live" and .ratePerSecond > 0) | "\(.channel) \(.note) \(.ownerId)"' "$XS_WORK/link.json"
}
link_redirects() {
  link_json && jq -r '.slots[] | "\(.channel) \(.redirectSlot) \(.redirectTimeMs)"' "$XS_WORK/link.json"
}

# channel[i], owner[i]: where track M(i+1)'s note is published, when each of
# the six notes is live on exactly one channel and nothing else is.
declare -a channel owner
six_playing() {
  local live i ch
  live=$(link_live) || return 1
  [ "$(wc -l <<<"$live")" = 6 ] || return 1
  for i in 0 1 2 3 4 5; do
    ch=$(awk -v n="${notes[i]}" '$2 == n { print $1 " " $3 }' <<<"$live")
    [ -n "$ch" ] && [ "$(wc -l <<<"$ch")" = 1 ] || return 1
    channel[i]=${ch% *}
    owner[i]=${ch#* }
  done
}
# Six live slots, no note yet (a session opened, not yet rolling).
six_waiting() {
  local live
  live=$(link_live) || return 1
  [ "$(wc -l <<<"$live")" = 6 ] && [ "$(awk '$2 != -1' <<<"$live")" = "" ]
}
show_link() { "$linkmon" --all 2>&1 | sed 's/^/     /' || true; }

# --- Ardour --------------------------------------------------------------------
runs=0
main=""
ardour_pid=""
lua_window=""
start_ardour() {
  runs=$((runs + 1))
  xs_spawn "ardour-$runs" ardour "$session_file"
  ardour_pid=$XS_PID
  xs_await_window "Ardour's window with the session" '^\*?morovin - Ardour$' 180
  lua_window=""
  place_main
}
# The main window at the left, the Lua and the plug-in's windows right of it:
# a screenshot shows only what no other window covers.
place_main() {
  main_window
  xs_move "$main" 0 0
}
# Ardour's main window, looked up each time: while a session loads Ardour
# may replace the window that first carried its name. The largest of them.
_find_main() {
  local w a area=0
  main=""
  for w in $(xs_windows '^\*?morovin - Ardour$'); do
    a=$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w * h + 0 }')
    if [ "${a:-0}" -gt "$area" ]; then
      area=$a
      main=$w
    fi
  done
  [ -n "$main" ]
}
main_window() { xs_await "Ardour's main window" 60 _find_main; }
# Keys as a keyboard presses them: Ardour drops some keys sent to its
# window.
main_key() {
  main_window
  xs_press "$main" "$@"
}
title() {
  main_window
  xdotool getwindowname "$main" 2>/dev/null
}
modified() { [[ "$(title)" == \** ]]; }

# The file's time changes once Ardour has written it whole (it writes a
# temporary file and renames it).
file_time() { stat -c %y "$session_file"; }
file_rewritten() { [ "$(file_time)" != "$1" ]; }
save_with_keys() {
  local before
  before=$(file_time)
  main_key ctrl+s
  xs_await "Ctrl+S rewrites the session file" 60 file_rewritten "$before"
}
quit_with_keys() {
  main_key ctrl+q
  xs_await_exit "Ardour quits on Ctrl+Q" "$ardour_pid" 120
}

# ardour_ch[i]: "Link Ch" of M(i+1)'s insert as Ardour holds it now, read in
# Ardour's Lua window: gui-probe.lua typed in as one line and run with the
# window's Run button.
declare -a ardour_ch
probe_out="$XS_WORK/probe.out"
{
  printf 'local out, lv2 = "%s", %s\n' "$probe_out" "$lv2"
  cat "$here/gui-probe.lua"
} >"$XS_WORK/probe.lua"
read_link_ch() {
  if [ -z "$lua_window" ]; then
    lua_window=$(xs_windows '^\*?morovin - Lua - Ardour$' | head -n 1)
    if [ -z "$lua_window" ]; then
      main_key "$lua_key"
      xs_await_window "Ardour's Lua window (Window > Scripting)" '^\*?morovin - Lua - Ardour$' 60
      lua_window=$XS_WINDOW
    fi
    # Beside the main window, which it would otherwise cover.
    xs_move "$lua_window" 1700 40
  fi
  xdotool windowactivate --sync "$lua_window" >/dev/null 2>&1 || true
  local run_x run_y width
  # Once the window has been painted after it came up.
  run_button() {
    xs_ppm "$lua_window" "$XS_WORK/lua.ppm" && read -r run_x run_y < <("$view" button-row "$XS_WORK/lua.ppm")
  }
  xs_await "the Run button under the script in Ardour's Lua window" 30 run_button
  width=$(xdotool getwindowgeometry "$lua_window" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
  rm -f "$probe_out"
  # Typed as a person types (keys sent to the window are sometimes lost),
  # into the script area the click has given the focus.
  xs_click "$lua_window" $((width / 2)) $((run_y / 2))
  xdotool key --clearmodifiers ctrl+a
  xdotool type --clearmodifiers "assert (load (io.open (\"$XS_WORK/probe.lua\"):read (\"a\"))) ()"
  xs_click "$lua_window" "$run_x" "$run_y"
  local deadline=$((SECONDS + 60))
  until [ -s "$probe_out" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      xs_shot "$lua_window" "$XS_WORK/lua-window.png"
      fail "Ardour's Lua window ran no probe within 60 s (the window: $XS_WORK/lua-window.png; MOROVIN_KEEP_WORK=1 keeps it)"
    fi
    sleep 0.2
  done
  local i line
  for i in 0 1 2 3 4 5; do
    line=$(grep "^M$((i + 1)) " "$probe_out") || fail "the probe found no M$((i + 1))"
    # shellcheck disable=SC2086
    set -- $line
    if [ "$3" != Morovin_MIDI ] || [ "$4" != "$format" ]; then
      fail "M$((i + 1))'s insert is $3 ($4), not the plug-in's $Format"
    fi
    ardour_ch[i]=$2
  done
}

# Ardour's "Link Ch" against where each instance publishes. A VST3's follows
# every move. An LV2's is a property control, which holds only what was set
# through it (Ardour takes no value from the plug-in: docs/hosts.md), so it
# is shown, not judged.
check_link_ch() { # WHEN
  if [ "$format" = lv2 ]; then
    note "$1 Ardour's \"Link Ch\" property controls read ${ardour_ch[*]}; the instances publish on ${channel[*]}"
    return
  fi
  [ "${ardour_ch[*]}" = "${channel[*]}" ] || fail "$1 Ardour's \"Link Ch\" reads ${ardour_ch[*]}, the link shows ${channel[*]}"
  ok "$1 Ardour's \"Link Ch\" for each track is where its note is published"
}

# --- 1 and 2: open, roll, six channels ------------------------------------------
rm -f /dev/shm/QuorvialXLink2
xs_display 2560x1600
start_ardour
main_window
ok "Ardour opens the session ($(xdotool getwindowgeometry "$main" | sed -n 's/.*Geometry: //p'))"
# Keys reach Ardour once the session has loaded (its window shows before):
# the six instances run then.
xs_await "six instances live, not yet playing" 120 six_waiting
main_key Home space
xs_await "six notes live on six distinct channels" 120 six_playing
first_channels=("${channel[@]}")
for i in 0 1 2 3 4 5; do note "M$((i + 1)) plays ${names[i]} on channel ${channel[i]}"; done
ok "the space bar rolls: the six instances publish on six distinct channels"
note "after the load Ardour's title reads \"$(title)\""

read_link_ch
check_link_ch "after the load"

# --- 3: save, quit, reopen --------------------------------------------------------
save_with_keys
read_saved
[ "${saved[*]}" = "${channel[*]}" ] || fail "Ctrl+S saved ${saved[*]}, the instances publish on ${channel[*]}"
ok "Ctrl+S saves each instance's channel"
modified && fail "Ardour still marks the session modified after Ctrl+S: \"$(title)\""
quit_with_keys
ok "Ctrl+Q quits"
redirects_before=$(link_redirects)

start_ardour
ok "Ardour opens the session again"
xs_await "six instances live again, not yet playing" 120 six_waiting
waiting=$(link_live | awk '{ print $1 " " $3 }' | sort -n)
[ "$(cut -d' ' -f1 <<<"$waiting" | tr '\n' ' ')" = "$(printf '%s\n' "${channel[@]}" | sort -n | tr '\n' ' ')" ] ||
  fail "reopened, the instances publish on $(cut -d' ' -f1 <<<"$waiting" | tr '\n' ' '), not on ${channel[*]}"
[ "$(link_redirects)" = "$redirects_before" ] || {
  show_link
  fail "an instance moved while the session reopened: the region has a new redirect"
}
ok "reopened, the instances publish on the six saved channels, no new redirect"

# --- 4: the mixer strip, the plug-in's window ---------------------------------------
# The instance on the highest channel: its + leads to a free channel.
k=0
for i in 1 2 3 4 5; do [ "${channel[i]}" -gt "${channel[k]}" ] && k=$i; done
track="M$((k + 1))"
processor_colour=""
colours="/usr/share/$ardour/themes/dark-ardour.colors"
if [ -f "$colours" ]; then
  alias_name=$(sed -n 's/.*ColorAlias name="processor prefader: fill" alias="\([^"]*\)".*/\1/p' "$colours")
  processor_colour=$(sed -n "s/.*Color name=\"$alias_name\" value=\"\\([0-9a-f]\\{6\\}\\)..\".*/\\1/p" "$colours")
fi
[ -n "$processor_colour" ] || fail "no colour of a pre-fader processor in Ardour's theme ($colours)"
declare -a boxes
six_inserts() {
  main_window
  xs_ppm "$main" "$XS_WORK/mixer.ppm" || return 1
  mapfile -t boxes < <("$view" boxes "$XS_WORK/mixer.ppm" "$processor_colour")
  [ "${#boxes[@]}" = 6 ] && [ "$(printf '%s\n' "${boxes[@]}" | cut -d' ' -f2 | sort -u | wc -l)" = 1 ]
}
place_main
main_key alt+m
deadline=$((SECONDS + 60))
until six_inserts; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    pnmtopng "$XS_WORK/mixer.ppm" >"$XS_WORK/mixer.png" 2>/dev/null || true
    fail "Ardour's mixer shows no six strips each with its insert (boxes of the theme's colour $processor_colour: ${boxes[*]:-none}; the window: $XS_WORK/mixer.png)"
  fi
  sleep 0.2
done
read -r bx by bw bh <<<"${boxes[k]}"
xs_click "$main" $((bx + bw / 2)) $((by + bh / 2)) 1 2
xs_await_window "$track's plug-in window, opened from its mixer strip" "^$track: Morovin MIDI \\(by Ostrevan\\) \\[$Format\\]\$" 60
plugin_window=$XS_WINDOW
xs_move "$plugin_window" 1700 700
read -r pw ph < <(xwininfo -id "$plugin_window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')

# The plug-in's own X window: inside Ardour's, made by another connection to
# the X server than Ardour's own windows (the plug-in's, whose resource IDs
# carry another client number in their top bits).
client() { echo $(($1 >> 21)); }
plugin_view=""
while read -r id size; do
  if [ "$(client "$id")" != "$(client "$plugin_window")" ]; then
    plugin_view=$id
    view_size=${size%%+*}
    break
  fi
done < <(xwininfo -tree -id "$plugin_window" | awk '$1 ~ /^0x/ { for (i = 2; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { print $1, $i; break } }')
[ -n "$plugin_view" ] || fail "no window of the plug-in's own inside \"$(xdotool getwindowname "$plugin_window")\": $(xwininfo -tree -id "$plugin_window")"
view_offset=$(xwininfo -id "$plugin_view" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')
frame_offset=$(xwininfo -id "$plugin_window" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')
note "Ardour's window for it is ${pw}x${ph}; the plug-in's own window $plugin_view is $view_size at $(($(cut -d' ' -f1 <<<"$view_offset") - $(cut -d' ' -f1 <<<"$frame_offset"))),$(($(cut -d' ' -f2 <<<"$view_offset") - $(cut -d' ' -f2 <<<"$frame_offset"))) in it"

# What the window shows against what the editor paints at that size.
view_matches() { # NOTE CHANNEL
  xs_ppm "$plugin_view" "$XS_WORK/view.ppm" || return 1
  "$view" compare "$view_size" "$1" "$2" "$XS_WORK/view.ppm" "$XS_WORK/view-diff.ppm" >"$XS_WORK/compare.txt" 2>&1
}
# Waits until the window shows what the editor paints; the bound only ends a
# hang, and then says what differed.
await_view() { # WHAT NOTE CHANNEL
  local deadline=$((SECONDS + 60))
  until view_matches "$2" "$3"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      pnmtopng "$XS_WORK/view.ppm" >"$XS_WORK/view.png" 2>/dev/null || true
      pnmtopng "$XS_WORK/view-diff.ppm" >"$XS_WORK/view-diff.png" 2>/dev/null || true
      fail "$1 (not within 60 s): $(cat "$XS_WORK/compare.txt") (the shot and the differing pixels: $XS_WORK/view.png, view-diff.png; MOROVIN_KEEP_WORK=1 keeps them)"
    fi
    sleep 0.2
  done
}
xdotool windowactivate --sync "$plugin_window" >/dev/null 2>&1 || true
c=${channel[k]}
await_view "the plug-in's window painted as the editor paints no note on LINK $c" -1 "$c"
ok "$track's window from its mixer strip shows the panel, no note yet and LINK $c, pixel for pixel: $(cat "$XS_WORK/compare.txt")"

# --- 3 continued: roll; nobody moves -------------------------------------------------
main_key Home space
xs_await "the six notes live again" 120 six_playing
[ "${channel[*]}" = "${first_channels[*]}" ] || fail "reopened, the tracks publish on ${channel[*]}, saved on ${first_channels[*]}"
for i in 0 1 2 3 4 5; do
  grep -qx "${channel[i]} ${owner[i]}" <<<"$waiting" ||
    fail "channel ${channel[i]} changed its owner between the load and the roll"
done
[ "$(link_redirects)" = "$redirects_before" ] || {
  show_link
  fail "an instance moved after reopening: the region has a new redirect"
}
ok "reopened and rolling, every track publishes on its saved channel, same owner, no new redirect"

xdotool windowactivate --sync "$plugin_window" >/dev/null 2>&1 || true
await_view "the plug-in's window showing ${names[k]} on LINK $c as the editor paints it" "${notes[k]}" "$c"
ok "the window follows the note: ${names[k]}, pixel for pixel: $(cat "$XS_WORK/compare.txt")"
xs_shot "$plugin_window" "$XS_WORK/ardour-window.png"
if [ -n "${MOROVIN_SCREENSHOT:-}" ]; then
  cp "$XS_WORK/ardour-window.png" "$MOROVIN_SCREENSHOT"
  note "screenshot: $MOROVIN_SCREENSHOT"
fi

read_link_ch
check_link_ch "reopened"

# --- 5: the stepper's + ------------------------------------------------------------------
read -r plus_word plus_x plus_y < <("$view" layout "$view_size")
[ "$plus_word" = plus ] || fail "the editor's layout gave no + for $view_size"
target=$((c + 1))
moved() {
  six_playing && [ "${channel[k]}" = "$target" ] || return 1
  local i
  for i in 0 1 2 3 4 5; do [ "$i" = "$k" ] || [ "${channel[i]}" = "${first_channels[i]}" ] || return 1; done
}
was_modified=false
modified && was_modified=true
xdotool windowactivate --sync "$plugin_window" >/dev/null 2>&1 || true
xs_click "$plugin_view" "$plus_x" "$plus_y"
xs_await "$track publishes on channel $target after a click on + at $plus_x,$plus_y" 60 moved
ok "a click on + at $plus_x,$plus_y of the ${view_size} view (the editor's layout) moves $track from $c to $target; the others stay"
await_view "the plug-in's window showing LINK $target" "${notes[k]}" "$target"
ok "the window shows LINK $target"

# The Lua window's round trip has run the GUI's queue past the move.
read_link_ch
check_link_ch "after the move"
$was_modified && fail "the session was marked modified before the move: \"$(title)\""
# The plug-in tells the host of a change of its own: a VST3 parameter
# change, an LV2 state:StateChanged.
modified || fail "the move did not mark the session modified: \"$(title)\""
ok "the move marks the session modified: \"$(title)\""

if modified; then
  # Quitting asks; Return is its default answer, "Save and quit".
  main_key ctrl+q
  xs_await_window "Ardour asks whether to save before quitting" '^Unsaved Session$' 60
  question=$XS_WINDOW
  before=$(file_time)
  xs_press "$question" Return
  xs_await_exit "Ardour saves and quits" "$ardour_pid" 120
  file_rewritten "$before" || fail "\"Save and quit\" did not rewrite the session file"
  ok "Ctrl+Q asks to save; \"Save and quit\" saves"
else
  save_with_keys
  quit_with_keys
  ok "saved with Ctrl+S, quit with Ctrl+Q"
fi
read_saved
expected=("${first_channels[@]}")
expected[k]=$target
[ "${saved[*]}" = "${expected[*]}" ] || fail "the save holds ${saved[*]}, not ${expected[*]}"
ok "the save holds $track on channel $target and the others where they were"
echo "PASS ($((SECONDS - started)) s)"
