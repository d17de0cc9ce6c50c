#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Qtractor plays the plug-in as a musician would: a session written before
# the start with six MIDI tracks, each holding the plug-in in its chain,
# saved on link channel 1, and a clip with a phrase of its own; JACK's dummy
# backend on a server of the test's own, a virtual display with openbox,
# HOME and XDG folders in a scratch folder, and the caller's private
# /dev/shm (scripts/private-shm.sh, with room for JACK).
#
#   run-qtractor-test.sh LV2_FOLDER PROBE STANDIN [VST3_MODULE]
#
# LV2_FOLDER holds morovin-midi.lv2; PROBE is qtractor_probe; STANDIN the
# ALSA sequencer stand-in, preloaded where the kernel has no sequencer. With
# VST3_MODULE (the .so in the VST3 bundle), and a Qtractor that hosts VST3
# (1.5 on trixie does, 0.9.31 on bookworm is built without), the same steps
# run again on the VST3.
#
# It waits on what Qtractor and the plug-in do (a window appears, the title
# says [modified], the session file is rewritten, a slot's heartbeat and
# JACK's transport advance); the bounds only end a hang. MOROVIN_SCREENSHOT
# names a PNG for the plug-in's window as Qtractor shows it, following a note;
# MOROVIN_KEEP_WORK=1 keeps the scratch folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../common/xsession.sh"

[ $# -ge 3 ] || { echo "usage: $0 LV2_FOLDER PROBE STANDIN [VST3_MODULE]"; exit 64; }
lv2_folder=$(realpath "$1")
probe=$(realpath "$2")
standin=$(realpath "$3")
vst3_module=${4:+$(realpath "$4")}
[ "${MOROVIN_PRIVATE_SHM:-}" = 1 ] || { echo "FAIL: run under scripts/private-shm.sh"; exit 1; }
for tool in qtractor jackd; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done

xs_init qtractor
xs_display 1600x1000
export HOME="$XS_WORK/home" XDG_CONFIG_HOME="$XS_WORK/home/.config" XDG_CACHE_HOME="$XS_WORK/home/.cache"
export XDG_RUNTIME_DIR="$XS_WORK/run"
mkdir -p "$XDG_CONFIG_HOME/rncbc.org" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No auto-save: one left behind would bring up a restore question at the
# next start. The probe alone moves JACK's transport: Qtractor follows it
# (transport mode Slave) and is not the timebase master. As master it answers
# a stop it did not make by locating the transport to its own playhead, over
# a locate the probe made meanwhile; as timebase master, a locate made while
# stopped was lost now and then (docs/hosts.md).
printf '[AutoSave]\nEnabled=false\n[Options]\nTransport\\TransportMode=1\nTransport\\Timebase=false\n' \
  >"$XDG_CONFIG_HOME/rncbc.org/Qtractor.conf"
export JACK_DEFAULT_SERVER="morovin-qtractor-$$" JACK_NO_START_SERVER=1
export LV2_PATH="$lv2_folder"
# Without a kernel sequencer Qtractor's MIDI engine does not start.
preload=()
[ -c /dev/snd/seq ] || preload=(env "LD_PRELOAD=$standin")

# 1.5 prints its version on stderr and ends with status 1.
version=$({ QT_QPA_PLATFORM=offscreen qtractor -v 2>&1 || true; } | sed -n 's/^Qtractor //p')
echo "Qtractor $version"

# ---- The session ------------------------------------------------------------
rate=48000
beat=$((rate / 2)) # frames a beat at 120 bpm
names=(T1 T2 T3 T4 T5 T6)
first=(60 62 64 65 67 69) # each track's first note, held from beat 1 to 9
second=()                 # an octave above, from beat 12 to 13
for n in "${first[@]}"; do second+=($((n + 12))); done

frequency_of() { awk -v n="$1" 'BEGIN { printf "%.2f", 440 * 2 ^ ((n - 69) / 12) }'; }

# write_session DIR FORMAT: six tracks, each with its clip and the plug-in
# (FORMAT lv2 or vst3) on channel 1.
write_session() {
  local dir=$1 format=$2 k plugin tracks=""
  mkdir -p "$dir"
  for k in 0 1 2 3 4 5; do
    "$probe" smf "$dir/${names[k]}.mid" "${first[k]}:1:8" "${second[k]}:12:1"
    plugin=$(plugin_element "$format")
    tracks+="  <track name=\"${names[k]}\" type=\"midi\">
   <properties><input-bus>Master</input-bus><output-bus>Master</output-bus><midi-omni>1</midi-omni><midi-channel>0</midi-channel></properties>
   <clips><clip name=\"${names[k]}\"><properties><name>${names[k]}</name><start>0</start><offset>0</offset><length>$((16 * beat))</length></properties>
    <midi-clip><filename>${names[k]}.mid</filename><track-channel>1</track-channel></midi-clip></clip></clips>
   <plugins>$plugin</plugins>
  </track>
"
  done
  cat >"$dir/session.qtr" <<EOF
<!DOCTYPE qtractorSession>
<session name="session" version="$version">
 <properties><directory>$dir</directory><sample-rate>$rate</sample-rate><tempo>120</tempo><ticks-per-beat>960</ticks-per-beat><beats-per-bar>4</beats-per-bar><beat-divisor>2</beat-divisor></properties>
 <tracks>
$tracks </tracks>
</session>
EOF
}

plugin_element() {
  case $1 in
    lv2) echo "<plugin type=\"LV2\"><filename>urn:ostrevan:morovin-midi</filename><index>0</index><label>Morovin MIDI</label><activated>1</activated><configs><config key=\"urn:qtractor:state#key\" type=\"urn:qtractor:state#type\">$("$probe" config lv2 1)</config></configs><params/></plugin>" ;;
    vst3) echo "<plugin type=\"VST3\"><filename>$vst3_module</filename><index>0</index><label>Morovin MIDI</label><activated>1</activated><configs><config key=\"state\">$("$probe" config vst3 1)</config></configs><params/></plugin>" ;;
  esac
}

# ---- JACK and Qtractor ------------------------------------------------------
# A JACK server for a loaded machine without real-time scheduling. It runs
# asynchronously (no -S): its cycles never wait for Qtractor. -t 500: while
# Qtractor is still in a cycle the server puts off changes to its graph (a
# client coming or going) for half a second at most, well inside the 5 s in
# which a new client (the probe) must see one or is refused. -p 2048: half
# the wake-ups of 1024, and twice the time a late Qtractor has before it
# falls a cycle behind. Its log lives in memory: without real-time
# scheduling the server's audio thread writes its xrun reports itself, and
# one write that a busy disk holds up for 5 s stops the cycles, so the
# server refuses every client ("Driver is not running").
jack_answers() { "$probe" transport query >/dev/null 2>&1; }
xs_spawn_memlog jackd jackd --no-realtime --no-mlock -t 500 -d dummy -r "$rate" -p 2048
jackd_pid=$XS_PID
window_ms=$("$probe" window)
# A failure while JACK's server had stalled or ended is the rig's. The dummy
# driver reports how late a cycle of its own ran ("Process XRun = N usec"):
# longer than the link's liveness window, every instance's slot went stale.
jack_started=""
xs_rig_fault() {
  local since late task
  if gone "$jackd_pid"; then
    echo "JACK's server ended"
    return
  fi
  [ -n "$jack_started" ] || return 0
  since=$(tail -n +"$((jack_started + 1))" "$XS_WORK/jackd.log")
  late=$(sed -n 's/^JackTimedDriver::Process XRun = \([0-9]*\) usec$/\1/p' <<<"$since" | sort -n | tail -n 1)
  if grep -q '^Driver is not running' <<<"$since"; then
    echo "JACK's server ran no cycle for 5 s and refused a client (\"Driver is not running\" in its log)"
  elif [ "${late:-0}" -gt $((window_ms * 1000)) ]; then
    echo "JACK's server ran no cycle for $((late / 1000)) ms, longer than the link's liveness window"
  else
    return
  fi
  # Where its threads wait now, should the stall last.
  for task in /proc/"$jackd_pid"/task/*; do
    echo "  jackd thread ${task##*/}: $(cut -d' ' -f3 "$task/stat" 2>/dev/null) $(cat "$task/wchan" 2>/dev/null)"
  done
}
xs_await "the JACK server answers" 60 jack_answers
jack_started=$(wc -l <"$XS_WORK/jackd.log")

transport() { "$probe" transport "$@"; }
frame_at_least() { local f; f=$(transport query | cut -d' ' -f2) && [ "$f" -ge "$1" ]; }
# roll_from FRAME: locates, waits for the transport to be there, then rolls.
roll_from() {
  _at=$1
  transport stop
  transport locate "$_at"
  _located() { [ "$(transport query)" = "stopped $_at" ]; }
  xs_await "JACK's transport at frame $_at" 30 _located
  transport play
  _rolling() { transport query | grep -q '^rolling'; }
  xs_await "JACK's transport rolling" 30 _rolling
}

qtractor_pid=""
main=""
starts=0
# open_session FILE: starts Qtractor on it and waits for its main window,
# made as large as the display so that every track shows.
open_session() {
  starts=$((starts + 1))
  xs_spawn "qtractor-$starts" "${preload[@]}" qtractor "$1"
  qtractor_pid=$XS_PID
  xs_await_window "Qtractor's main window" '[.]qtr'
  main=$XS_WINDOW
  xdotool windowmove --sync "$main" 0 0 windowsize --sync "$main" 1600 1000
}
title() { xdotool getwindowname "$main"; }
modified() { title | grep -qF '[modified]'; }
gone() { [ ! -d "/proc/$1" ] || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
# quit_qtractor: closes the main window as a user does (Alt+F4), with nothing
# unsaved, and waits for Qtractor to end.
quit_qtractor() {
  xs_press "$main" alt+F4
  _quit() { gone "$qtractor_pid"; }
  xs_await "Qtractor quits" 60 _quit
}

# ---- The link -----------------------------------------------------------------
# Per live slot: channel note frequency owner sequence redirect redirect-time.
live() { "$probe" link | awk '$2 == "live" { $2 = ""; print }' | tr -s ' '; }
owner_on() { "$probe" link | awk -v c="$1" '$1 == c && $2 == "live" { print $5 }'; }
note_on() { "$probe" link | awk -v c="$1" '$1 == c && $2 == "live" { print $3 }'; }
# The six instances' channels, as a sorted list.
live_channels() { live | cut -d' ' -f1 | sort -n | tr '\n' ' '; }
six_live() { [ "$(live | wc -l)" = 6 ] && [ "$(live | cut -d' ' -f1 | sort -u | wc -l)" = 6 ]; }

# every_channel_plays NOTES...: each live channel publishes one of the
# track notes given, each of them once.
every_channel_plays() {
  [ "$(live | cut -d' ' -f2 | sort -n | tr '\n' ' ')" = "$(printf '%s\n' "$@" | sort -n | tr '\n' ' ')" ]
}

popup_open() { xs_popup >/dev/null; }

# ---- Windows ----------------------------------------------------------------
# The plug-in chains' entries in the track list, top to bottom: the LED of
# each active plug-in, in the left part of the main window.
chain_entries() {
  capture "$main" "$XS_WORK/main.ppm"
  "$probe" leds "$XS_WORK/main.ppm" | awk '$1 < 400'
}
# entry TRACK: where to click that track's plug-in (right of its LED).
entry() {
  local row
  row=$(chain_entries | sed -n "$(($1 + 1))p")
  [ -n "$row" ] || fail "no plug-in entry for ${names[$1]} in the track list: $(chain_entries | tr '\n' ' ')"
  echo "$((${row% *} + 35)) ${row#* }"
}
# Qtractor's windows for a track's plug-in are both titled "NAME - TRACK":
# the editor holds the plug-in's own 300 x 200 window, the form does not.
plugin_windows() { xs_windows "^Morovin MIDI - $1"; }
# The deepest 300 x 200 window inside: the plug-in's own (an LV2's is the
# editor's child, a VST3's sits in a container).
inner_window() { xwininfo -tree -id "$1" | awk '/ 300x200\+/ { id = $1 } END { print id }'; }
editor=""
plugin_x=""
editor_of() {
  local w
  for w in $(plugin_windows "$1"); do
    [ -n "$(inner_window "$w")" ] && { echo "$w"; return 0; }
  done
  return 1
}
form_of() {
  local w
  for w in $(plugin_windows "$1"); do
    [ -z "$(inner_window "$w")" ] && { echo "$w"; return 0; }
  done
  return 1
}
# open_editor TRACK: a double-click on its plug-in in the chain.
open_editor() {
  local at
  at=$(entry "$1")
  xdotool mousemove --sync --window "$main" ${at% *} ${at#* } click --repeat 2 --delay 100 1
  _editor_open() { editor_of "${names[$1]}" >/dev/null; }
  xs_await "the plug-in's window for ${names[$1]}" 60 _editor_open "$1"
  editor=$(editor_of "${names[$1]}")
  plugin_x=$(inner_window "$editor")
}
# open_form TRACK: right-click on its plug-in in the chain, Properties.
form=""
open_form() {
  local at
  at=$(entry "$1")
  xdotool mousemove --sync --window "$main" ${at% *} ${at#* } click 3
  xs_await "the plug-in's menu" 30 popup_open
  xdotool key p
  _form_open() { form_of "${names[$1]}" >/dev/null; }
  xs_await "Qtractor's form for ${names[$1]}" 60 _form_open "$1"
  form=$(form_of "${names[$1]}")
}
# The form's "Link Ch" field: its first white field below the presets and
# the tab bar (a whole-number box; a slider and a decimal box while the
# description said float).
form_field() {
  local at
  xdotool windowraise "$form"
  capture "$form" "$XS_WORK/form.ppm"
  at=$("$probe" fields "$XS_WORK/form.ppm" | awk '$2 >= 50 { print $1, $2; exit }')
  [ -n "$at" ] || fail "no field in Qtractor's form for the plug-in"
  xdotool mousemove --sync --window "$form" ${at% *} ${at#* } click 1
}

capture() { xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmdepth 255 >"$2"; }
# Painted: a blank window is one colour; the plug-in draws its panel, text
# and stepper.
painted() { [ "$(xs_colours "$1")" -ge 16 ]; }
changed() { capture "$1" "$XS_WORK/window.ppm" && ! cmp -s "$XS_WORK/window.ppm" "$2"; }
plays() { [ "$(note_on "$1")" = "$2" ]; }
owned() { [ "$(owner_on "$1")" = "$2" ]; }

# ---- Saving -------------------------------------------------------------------
session=""
stamp() { stat -c %y "$session"; }
current_file() { title | sed -e 's/ \[modified\]//' -e 's/ — Qtractor$//'; }
# save_with_keys: Ctrl+S, which Qtractor allows only with [modified].
save_with_keys() {
  local before
  before=$(stamp)
  xs_key "$main" ctrl+s
  _rewritten() { [ "$(stamp)" != "$before" ]; }
  xs_await "Ctrl+S rewrites the session" 30 _rewritten
  _clean() { ! modified; }
  xs_await "the title without [modified]" 30 _clean
}
# save_as_user: what a user does when Qtractor does not let them save: File,
# Save As, and the name Qtractor proposes.
save_as_user() {
  local before=$session
  xs_key "$main" alt+f
  xs_await "the File menu" 30 popup_open
  xdotool key a
  xs_await_window "the Save Session dialog" '^Save Session' 60
  xs_press "$XS_WINDOW" Return
  _renamed() { [ "$(current_file)" != "$before" ] && [ -f "$(current_file)" ]; }
  xs_await "Qtractor saved under a new name" 30 _renamed
  session=$(current_file)
}
# save_change WHAT: saves after a change, which must mark the session
# modified (the LV2 by state:StateChanged, the VST3 by the parameter's edit
# and the plug-in's restart request).
save_change() {
  xs_await "$1 marking the session [modified]" 30 modified
  save_with_keys
}
# saved_channel TRACK: the channel its plug-in's state holds in the file.
saved_channel() { "$probe" channels "$session" | awk -v t="${names[$1]}" '$1 == t { print $2 }'; }
# What Qtractor saved as the "Link Ch" values of its own, in track order.
saved_params() { "$probe" channels "$session" | cut -d' ' -f3 | tr '\n' ' '; }

# ---- One pass over a format -------------------------------------------------
declare -A track_on     # channel → track index
declare -A channel_of   # track index → channel

# map_tracks: which track each live channel plays, by its note.
map_tracks() {
  local ch note k found
  track_on=()
  channel_of=()
  while read -r ch note _; do
    found=""
    for k in 0 1 2 3 4 5; do
      if [ "$note" = "${first[k]}" ] || [ "$note" = "${second[k]}" ]; then found=$k; fi
    done
    [ -n "$found" ] || fail "channel $ch publishes note $note, which no clip plays"
    track_on[$ch]=$found
    channel_of[$found]=$ch
  done < <(live)
}
check_frequencies() {
  local ch note hz want
  while read -r ch note hz _; do
    want=$(frequency_of "$note")
    awk -v a="$hz" -v b="$want" 'BEGIN { exit !((a - b) ^ 2 < 0.0001) }' ||
      fail "channel $ch publishes $note at $hz Hz, not $want Hz"
  done < <(live)
}
# blocks_since "CHANNEL SEQUENCE...": every slot named has published 20 more
# blocks since.
blocks_since() {
  local ch seq now
  while read -r ch seq; do
    now=$("$probe" link | awk -v c="$ch" '$1 == c && $2 == "live" { print $6 }')
    [ -n "$now" ] && [ $((now - seq)) -ge 20 ] || return 1
  done <<<"$1"
}

run_pass() {
  local format=$1 dir="$XS_WORK/$1" k ch saved at sequences moved owner started before
  echo "== $format: six tracks, each instance saved on link channel 1"
  write_session "$dir" "$format"
  session="$dir/session.qtr"
  open_session "$session"
  xs_await "six instances live on six channels" 60 six_live
  [ "$(live_channels)" = "1 2 3 4 5 6 " ] || fail "the six took channels $(live_channels), not 1 to 6"
  echo "loading: the six publish on channels $(live_channels)"

  roll_from 0
  xs_await "every track's first note on its channel" 60 every_channel_plays "${first[@]}"
  transport stop
  check_frequencies
  map_tracks
  for ch in 1 2 3 4 5 6; do echo "  ch $ch: ${names[${track_on[$ch]}]} $(live | awk -v c="$ch" '$1 == c { print $2, $3 " Hz" }')"; done

  if modified; then
    echo "the moves made while loading marked the session modified: Ctrl+S"
    save_with_keys
  else
    echo "the moves made while loading left the session unmodified (Save is disabled): File > Save As"
    save_as_user
  fi
  for k in 0 1 2 3 4 5; do
    saved=$(saved_channel "$k")
    [ "$saved" = "${channel_of[$k]}" ] ||
      fail "${names[k]} publishes on ${channel_of[$k]}, but $(basename "$session") holds channel ${saved:-none}"
  done
  echo "saved: $(basename "$session") holds each track's channel"
  grep -qF '<transport-mode>input</transport-mode>' "$session" ||
    fail "Qtractor did not take the slave transport mode from its configuration"

  [ "$format" = lv2 ] || echo "Qtractor's own saved Link Ch values: $(saved_params)"

  quit_qtractor
  started=$("$probe" now)
  open_session "$session"
  xs_await "six instances live again" 60 six_live
  sequences=$(live | cut -d' ' -f1,5)
  xs_await "twenty blocks from every instance" 60 blocks_since "$sequences"
  moved=$(live | awk -v t="$started" '$7 >= t')
  roll_from 0
  xs_await "every track's first note again" 60 every_channel_plays "${first[@]}"
  transport stop
  [ "$(live_channels)" = "1 2 3 4 5 6 " ] || fail "reopened, the six took channels $(live_channels)"
  [ -z "$moved" ] || fail "an instance moved after reopening: $moved"
  for ch in 1 2 3 4 5 6; do
    [ "$(note_on "$ch")" = "${first[${track_on[$ch]}]}" ] ||
      fail "reopened, channel $ch plays $(note_on "$ch"), not ${names[${track_on[$ch]}]}'s ${first[${track_on[$ch]}]}"
  done
  echo "reopened: every instance kept its channel and none moved"

  # The window of the instance on channel 6, so that + finds channel 7 free.
  k=${track_on[6]}
  owner=$(owner_on 6)
  open_editor "$k"
  xs_await "the plug-in's window painted" 60 painted "$plugin_x"
  # It shows the first note, which the roll before left published; the
  # second note must change it.
  capture "$plugin_x" "$XS_WORK/idle.ppm"
  roll_from $((11 * beat))
  xs_await "${names[k]}'s second note on channel 6" 60 plays 6 "${second[k]}"
  xs_await "the plug-in's window following the note" 60 changed "$plugin_x" "$XS_WORK/idle.ppm"
  transport stop
  read -r width height < <(pnmfile "$XS_WORK/window.ppm" | sed -n 's/.* \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
  [ "$width x $height" = "300 x 200" ] || fail "the plug-in's window is $width x $height, not 300 x 200"
  echo "the plug-in's window from ${names[k]}'s chain: 300 x 200, $(xs_colours "$plugin_x") colours, following the note"
  if [ -n "${MOROVIN_SCREENSHOT:-}" ]; then
    pnmtopng "$XS_WORK/window.ppm" >"$MOROVIN_SCREENSHOT"
    echo "screenshot: $MOROVIN_SCREENSHOT"
  fi

  # + in the stepper (the editor's layout: its arrows at x 92 to 112 of a box
  # at 14,144, the upper half up), in a session with nothing unsaved.
  if modified; then save_with_keys; fi
  xdotool windowraise "$editor"
  xs_click "$plugin_x" 116 150
  xs_await "${names[k]} on channel 7 after +" 30 owned 7 "$owner"
  echo "+ in the window: ${names[k]} moved from channel 6 to 7"
  save_change "the move"
  [ "$(saved_channel "$k")" = 7 ] || fail "the save held channel $(saved_channel "$k") for ${names[k]}, not 7"
  echo "saved: channel 7"

  # Qtractor's own control: one step up from where the plug-in moved, then a
  # channel typed in.
  if [ "$format" = lv2 ]; then
    open_form "$k"
    form_field
    xdotool key Up
    xs_await "Qtractor's Link Ch stepping from 7 to 8" 30 owned 8 "$owner"
    xdotool key ctrl+a
    xdotool type 10
    xdotool key Return
    xs_await "Qtractor's Link Ch set to 10" 30 owned 10 "$owner"
    echo "Qtractor's Link Ch followed the move, stepped a whole channel and set channel 10"
    at=10
    save_change "the change from Qtractor's control"
    [ "$(saved_channel "$k")" = "$at" ] || fail "the save held channel $(saved_channel "$k") for ${names[k]}, not $at"
  else
    # Described without steps, the VST3's Link Ch is a slider in Qtractor's
    # form, beside the plug-in's own text of the channel, with no box to
    # type in; the test does not drag it (docs/hosts.md).
    at=7
  fi

  # Stopped while the first notes sound, the transport is moved on to the
  # second notes, which play and end.
  roll_from 0
  xs_await "every track's first note" 60 every_channel_plays "${first[@]}"
  transport stop
  frame_at_least $((9 * beat)) && fail "the transport stopped after the first notes had ended"
  roll_from $((11 * beat))
  xs_await "every track's second note" 60 every_channel_plays "${second[@]}"
  xs_await "the second notes ending" 60 frame_at_least $((14 * beat))
  transport stop
  every_channel_plays "${second[@]}" ||
    fail "a note the stop left sounding came back once the next one ended: $(live | cut -d' ' -f1,2 | tr '\n' ',')"
  echo "stopped while the first notes sounded, then the second notes played and ended: each channel keeps its second note"

  # Quitting with a move unsaved asks; Save keeps it. The stepper's down
  # arrow this time (the lower half of its arrow column).
  xdotool windowraise "$editor"
  xs_click "$plugin_x" 116 168
  at=$((at - 1))
  xs_await "${names[k]} on channel $at after -" 30 owned "$at" "$owner"
  if [ "$format" = vst3 ] && ! modified; then
    # Qtractor 1.5 records an edit of the parameter it recorded last
    # without marking the session (qtractorPlugin::Param::updateValue), and
    # has no setDirty: after a save, the VST3's next move of its one
    # parameter leaves the session unmodified (docs/hosts.md).
    echo "the move after a save left the session unmodified, so quitting would not ask: File > Save As first"
    save_as_user
    xs_press "$main" alt+F4
  else
    xs_await "the move marking the session [modified]" 30 modified
    before=$(stamp)
    xs_press "$main" alt+F4
    xs_await_window "Qtractor asking to save" '^Warning' 30
    xs_press "$XS_WINDOW" Return
    _rewritten() { [ "$(stamp)" != "$before" ]; }
    xs_await "Save in the quit question rewriting the session" 30 _rewritten
  fi
  _quit() { gone "$qtractor_pid"; }
  xs_await "Qtractor quits" 60 _quit
  [ "$(saved_channel "$k")" = "$at" ] || fail "the last save kept channel $(saved_channel "$k"), not $at"
  echo "- in the window moved ${names[k]} to $at, and it was saved before Qtractor quit"
}

run_pass lv2
if [ -n "$vst3_module" ]; then
  # Qtractor says so in its About box; the text is in the program.
  if grep -q "VST3 Plug-in support disabled" "$(command -v qtractor)"; then
    echo "Qtractor $version is built without VST3: no VST3 pass"
  else
    run_pass vst3
  fi
fi
echo PASS
