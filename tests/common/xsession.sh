# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later
# shellcheck shell=bash

# What the tests that drive a real program's window share: the children they
# start, waits on what those children do, a virtual display with a window
# manager, and a person's clicks, keys and screenshots on it. Source it from
# a bash test script; every function fails the test (fail) rather than skip.
#
#   source tests/common/xsession.sh
#   xs_init NAME                 scratch folder $XS_WORK, cleanup on exit
#   xs_spawn NAME CMD...         a child with its log in $XS_WORK/NAME.log;
#                                its pid in XS_PID
#   xs_spawn_memlog NAME CMD...  the same with the log in memory (/dev/shm,
#                                which must be a tmpfs), linked from
#                                $XS_WORK/NAME.log: for a child whose
#                                time-critical thread writes its log itself,
#                                which a write held up by a busy disk stops
#   xs_await WHAT BOUND CMD...   polls CMD until it holds; BOUND seconds
#                                only end a hang
#   xs_display [WxH]             Xvfb on a free display from :100 on and
#                                openbox; exports DISPLAY
#   xs_await_window WHAT PATTERN [BOUND]
#                                the first visible window whose name matches
#                                the regular expression; its id in XS_WINDOW
#   xs_windows PATTERN           ids of the visible windows matching
#   xs_press WINDOW KEYS...      activates the window, then presses the keys
#                                through the X test extension as a keyboard
#                                would: the window manager's keys (Alt+F4)
#                                and dialogs that ignore sent events work too
#   xs_popup                     the id of the open popup menu, if any
#   xs_key WINDOW KEYS...        activates the window, then types the keys
#   xs_click WINDOW X Y [BUTTON [COUNT]]
#                                a click at X,Y in the window's coordinates,
#                                once the window is under the pointer there
#   xs_await_exit WHAT PID [BOUND]
#                                waits until a child has ended, and reaps it
#   xs_move WINDOW X Y           moves a top-level window (so that windows
#                                shot or clicked do not cover each other)
#   xs_shot WINDOW FILE.png      a screenshot of one window
#   xs_ppm WINDOW FILE.ppm       the same as a binary PPM, to compare pixels;
#                                returns non-zero, without failing, when the
#                                window cannot be read (it may be changing)
#   xs_colours WINDOW            how many colours the window shows
#
# A screenshot holds only what is visible: a window covered by another shows
# the other's pixels there.
#
# Children are stopped last started, first stopped, each with a grace period
# before SIGKILL: a GUI program can hang on its way out once its server is
# gone. MOROVIN_KEEP_WORK=1 keeps the scratch folder.
#
# A test may define xs_rig_fault, which prints what went wrong with the test's
# own rig (a server that stalled or ended), if anything: fail() then reports
# the failure as the rig's, not the plug-in's, with the step that noticed it.

XS_WORK=""
XS_PID=""
XS_WINDOW=""
_xs_pids=()
_xs_names=()
_xs_memlogs=()

fail() {
  trap - ERR
  local log rig=""
  if declare -F xs_rig_fault >/dev/null; then rig=$(xs_rig_fault 2>&1) || true; fi
  if [ -n "$rig" ]; then
    echo "FAIL in the test's rig, not the plug-in: $rig"
    echo "     the step that noticed: $*"
  else
    echo "FAIL $*"
  fi
  # What the display showed at the failure.
  if [ -n "${DISPLAY:-}" ] && [ -n "$XS_WORK" ] && xwd -silent -root 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$XS_WORK/screen.png" 2>/dev/null; then
    echo "     the screen: $XS_WORK/screen.png (MOROVIN_KEEP_WORK=1 keeps it)"
  fi
  for log in "$XS_WORK"/*.log; do
    [ -f "$log" ] && tail -n 30 "$log" | sed "s|^|$(basename "$log" .log): |"
  done
  exit 1
}

xs_init() {
  XS_WORK=$(mktemp -d "${TMPDIR:-/tmp}/morovin-$1.XXXXXX")
  trap _xs_cleanup EXIT
  # A command that fails outside a condition ends the test with a message
  # (under set -e it would end it silently), in functions too; not in a
  # command substitution, whose failures its caller judges.
  set -o errtrace
  trap '[ "$BASH_SUBSHELL" != 0 ] || fail "line $LINENO: \"$BASH_COMMAND\" failed"' ERR
}

# Stops one child: SIGTERM, up to five seconds to go, then SIGKILL.
xs_stop() {
  local pid=$1
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

_xs_cleanup() {
  trap - ERR
  local i log
  for ((i = ${#_xs_pids[@]} - 1; i >= 0; i--)); do
    xs_stop "${_xs_pids[i]}"
  done
  # The logs in memory go with the test's /dev/shm: a kept folder gets copies.
  for log in "${_xs_memlogs[@]}"; do
    [ "${MOROVIN_KEEP_WORK:-}" != 1 ] || cp --remove-destination "$log" "$XS_WORK/$(basename "$log")" 2>/dev/null || true
    rm -rf "$(dirname "$log")"
  done
  if [ "${MOROVIN_KEEP_WORK:-}" = 1 ]; then
    echo "scratch folder: $XS_WORK"
  else
    rm -rf "$XS_WORK"
  fi
}

xs_spawn() {
  local name=$1
  shift
  _xs_spawn_to "$XS_WORK/$name.log" "$name" "$@"
}

xs_spawn_memlog() {
  local name=$1 dir
  shift
  [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] || fail "/dev/shm is not a tmpfs: no log in memory for $name"
  dir=$(mktemp -d /dev/shm/morovin-log.XXXXXX)
  _xs_memlogs+=("$dir/$name.log")
  ln -s "$dir/$name.log" "$XS_WORK/$name.log"
  _xs_spawn_to "$dir/$name.log" "$name" "$@"
}

_xs_spawn_to() {
  local log=$1 name=$2
  shift 2
  "$@" >"$log" 2>&1 &
  XS_PID=$!
  _xs_pids+=("$XS_PID")
  _xs_names+=("$name")
}

xs_await() {
  local what=$1 bound=$2
  shift 2
  local deadline=$((SECONDS + bound))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what (not within $bound s)"
    sleep 0.2
  done
}

xs_display() {
  local size=${1:-1600x1000} number=""
  command -v Xvfb >/dev/null || fail "Xvfb is not installed (scripts/setup.sh installs it)"
  command -v openbox >/dev/null || fail "openbox is not installed (scripts/setup.sh installs it)"
  command -v xdotool >/dev/null || fail "xdotool is not installed (scripts/setup.sh installs it)"
  # A free display from :100 on: the framework connects to :0 when DISPLAY is
  # unset, so the plug-in instances of a test running beside this one would
  # join a display at :0 and end with it. Xvfb writes the number once it
  # listens, and ends at once when another server has the display.
  # -noreset: by default the server resets when its last client leaves, and
  # drops a client that connects meanwhile (openbox, right after the first
  # xprop, could not open the display).
  local candidate
  for candidate in $(seq 100 299); do
    [ -e "/tmp/.X11-unix/X$candidate" ] || [ -e "/tmp/.X$candidate-lock" ] && continue
    : >"$XS_WORK/display"
    xs_spawn xvfb sh -c 'exec Xvfb ":$1" -displayfd 3 -screen 0 "$2" -nolisten tcp -noreset 3>"$3"' \
      sh "$candidate" "${size}x24" "$XS_WORK/display"
    _xs_listens_or_ended() {
      [ -s "$XS_WORK/display" ] || [ ! -e "/proc/$XS_PID" ] || [ "$(cut -d' ' -f3 "/proc/$XS_PID/stat" 2>/dev/null)" = Z ]
    }
    xs_await "Xvfb on :$candidate listening" 60 _xs_listens_or_ended
    if [ -s "$XS_WORK/display" ]; then
      number=$(tr -dc 0-9 <"$XS_WORK/display")
      break
    fi
  done
  [ -n "$number" ] || fail "no free X display from :100 to :299"
  export DISPLAY=":$number"
  # openbox once the server answers a client.
  _xs_answers() { xprop -root >/dev/null 2>&1; }
  xs_await "Xvfb answers on $DISPLAY" 60 _xs_answers
  xs_spawn openbox openbox --sm-disable
  local openbox=$XS_PID
  # openbox owns the screen's window-manager selection once it runs.
  _xs_wm_runs() {
    _xs_ended "$openbox" && fail "openbox ended before it managed the display"
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
  }
  xs_await "openbox manages the display" 120 _xs_wm_runs
}

_xs_ended() {
  local pid=$1 state
  [ -e "/proc/$pid" ] || return 0
  # A child that has ended stays a zombie until it is reaped.
  state=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)
  [ -z "$state" ] || [ "$state" = Z ]
}

xs_await_exit() {
  local what=$1 pid=$2 bound=${3:-120}
  xs_await "$what" "$bound" _xs_ended "$pid"
  wait "$pid" 2>/dev/null || true
}

xs_windows() {
  xdotool search --onlyvisible --name "$1" 2>/dev/null || true
}

xs_await_window() {
  local what=$1 pattern=$2 bound=${3:-120}
  # The window found is the one returned: a window manager may unmap a window
  # for a moment while it frames it, and a second search could miss it.
  _xs_has_window() {
    XS_WINDOW=$(xs_windows "$pattern" | head -n 1)
    [ -n "$XS_WINDOW" ]
  }
  xs_await "$what" "$bound" _xs_has_window
}

xs_press() {
  local window=$1
  shift
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers "$@"
}

# Menus are override-redirect windows, which xdotool's search leaves out.
xs_popup() {
  local id
  for id in $(xwininfo -root -children | awk '$2 ~ /^"/ && $0 !~ / 1x1\+/ { print $1 }'); do
    if xwininfo -id "$id" | grep -q 'Override Redirect State: yes' && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

xs_key() {
  local window=$1
  shift
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers --window "$window" "$@"
}

xs_click() {
  local window=$1 x=$2 y=$3 button=${4:-1} count=${5:-1} frame client
  read -r frame client < <(_xs_toplevels "$window")
  [ -n "$frame" ] || fail "no window $window to click in"
  # A click goes to whatever is under the pointer, and the window manager
  # raises a window when it gets to it: a click sent at once went to the
  # window above, which then stayed on top. openbox raises a window it is
  # asked to activate; one that asks to be raised itself may wait.
  _xs_over() {
    xdotool windowactivate "$client" 2>/dev/null || xdotool windowraise "$client"
    xdotool windowraise "$window"
    # Not --sync, which waits 15 s when the pointer is there already.
    xdotool mousemove --window "$window" "$x" "$y"
    [ "$(xdotool getmouselocation --shell | sed -n 's/^WINDOW=//p')" = "$frame" ]
  }
  xs_await "window $window under the pointer at $x,$y" 30 _xs_over
  xdotool click --repeat "$count" "$button"
}

# A window's top-level ancestor right below the root (the window manager's
# frame, which the pointer reports) and the program's window inside it, in
# decimal as xdotool writes them.
_xs_toplevels() {
  local id=$1 inside=$1 root parent
  while read -r root parent < <(xwininfo -children -id "$id" 2>/dev/null |
    awk '/Root window id:/ { r = $4 } /Parent window id:/ { p = $4 } END { print r, p }') && [ -n "$parent" ]; do
    if [ "$parent" = "$root" ]; then
      printf '%d %d\n' "$id" "$inside"
      return 0
    fi
    inside=$id
    id=$parent
  done
  return 1
}

# Where the window manager has put a window: "X Y" of its top-left corner.
_xs_position() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'; }

xs_move() {
  local window=$1 x=$2 y=$3
  # Near enough: the window manager keeps the frame where asked, the window
  # inside it.
  _xs_moved() {
    local at
    at=$(_xs_position "$window")
    [ -n "$at" ] && [ $((${at% *} - x)) -lt 40 ] && [ $((${at% *} - x)) -gt -40 ] &&
      [ $((${at#* } - y)) -lt 60 ] && [ $((${at#* } - y)) -gt -60 ] && return 0
    xdotool windowmove "$window" "$x" "$y" >/dev/null 2>&1 || true
    return 1
  }
  xs_await "window $window moved to $x,$y" 30 _xs_moved
}

xs_ppm() {
  local status=0
  xwd -silent -id "$1" 2>/dev/null | xwdtopnm >"$2" 2>/dev/null || status=$?
  [ "$status" = 0 ] && [ -s "$2" ]
}

xs_shot() {
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmtopng >"$2" 2>/dev/null || fail "no screenshot of window $1"
}

xs_colours() {
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | ppmhist -noheader 2>/dev/null | wc -l
}
