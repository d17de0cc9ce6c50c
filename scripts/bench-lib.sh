# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Sourced by scripts/bench.sh and scripts/bench-gate.sh: the build's paths and
# the instruction counts both take from callgrind.
#
#   bench_init BUILD_DIR    reads BUILD_DIR/morovin-paths.sh (written by CMake)
#                           and sets bench, host, ours, empty, shm, n and tmp
#   per_block EVENTS HELD   instructions of one processBlock call
#   per_call BUNDLE EVENTS HELD PARAMS
#                           instructions of one process() call through the
#                           VST3 interfaces
#   per_run ours|empty EVENTS HELD [--mixed] [--within FUNCTION]
#                           instructions of one run() call through the LV2
#                           module's entry point; with --within, only those
#                           inside FUNCTION (a callgrind pattern)
#   ratio A B               A / B to three places
#
# Each count runs n and 2n blocks and divides the difference by n, so the
# set-up drops out; callgrind's counts repeat exactly on a busy machine.

bench_init() {
  local build=$1 paths="$1/morovin-paths.sh"
  [ -f "$paths" ] || { echo "no $paths: configure and build first (scripts/build.sh)" >&2; exit 1; }
  # shellcheck disable=SC1090
  source "$paths"
  bench=${processblock_bench:-}
  host=${vst3_host_bench:-}
  ours=$bundle
  empty=${empty_bundle:-}
  lv2_host=${lv2_host_bench:-}
  ours_lv2="${lv2_bundle:-}/morovin-midi.so"
  empty_lv2="${empty_lv2_bundle:-}/empty-midi-effect.so"
  local f
  for f in "$bench" "$host" "$ours" "$empty" "$lv2_host" "$ours_lv2" "$empty_lv2"; do
    [ -n "$f" ] && [ -e "$f" ] || { echo "build the benchmarks first (scripts/build.sh with MOROVIN_BUILD_BENCHMARKS and MOROVIN_BUILD_TESTS on): ${f:-a benchmark} is missing" >&2; exit 1; }
  done
  command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
  shm="$root/scripts/private-shm.sh"
  n=2000
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
}

callgrind() { # args: [valgrind options] command... ; prints the summary line's counts
  "$shm" valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$@" >/dev/null 2>&1
  sed -n 's/^summary: //p' "$tmp/out"
}

per_block() { # args: events held
  local a b
  a=$(callgrind "$bench" --blocks "$1" "$2" "$n")
  b=$(callgrind "$bench" --blocks "$1" "$2" $((2 * n)))
  echo $(( (b - a) / n ))
}

# Counted inside the host's call only (the framework's own threads and the
# host's set-up are left out).
per_call() { # args: bundle events held params
  local a b
  a=$(callgrind --collect-atstart=no '--toggle-collect=*runBlock*' "$host" blocks "$1" "$2" "$3" "$4" "$n")
  b=$(callgrind --collect-atstart=no '--toggle-collect=*runBlock*' "$host" blocks "$1" "$2" "$3" "$4" $((2 * n)))
  echo $(( (b - a) / n ))
}

per_run() { # args: ours|empty events held [--mixed] [--within FUNCTION]...
  local module uri a b mixed=() within=() toggles=()
  case "$1" in
    ours) module=$ours_lv2 uri=urn:ostrevan:morovin-midi ;;
    empty) module=$empty_lv2 uri=urn:ostrevan:empty-midi-effect ;;
  esac
  local events=$2 held=$3
  shift 3
  while [ "$#" -gt 0 ]; do
    case "$1" in
      --mixed) mixed=(--mixed) ;;
      --within) within+=("$2"); shift ;;
    esac
    shift
  done
  [ "${#within[@]}" -gt 0 ] || within=('*runBlock*')
  for f in "${within[@]}"; do toggles+=("--toggle-collect=$f"); done
  a=$(callgrind --collect-atstart=no "${toggles[@]}" "$lv2_host" blocks "$module" "$uri" "$events" "$held" "$n" "${mixed[@]}")
  b=$(callgrind --collect-atstart=no "${toggles[@]}" "$lv2_host" blocks "$module" "$uri" "$events" "$held" $((2 * n)) "${mixed[@]}")
  echo $(( (b - a) / n ))
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
