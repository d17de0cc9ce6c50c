#!/usr/bin/env bash
# Instructions per processBlock, counted by callgrind (repeatable on a busy
# machine, unlike timings): each case runs N and 2N blocks and the difference
# divided by N is the cost of one block, set-up excluded.
#   scripts/bench.sh [build-dir]     (build first with scripts/build.sh)
set -euo pipefail
build="${1:-build}"
bench="$build/bench/processblock_bench"
[ -x "$bench" ] || { echo "build $bench first (scripts/build.sh)"; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed"; exit 1; }
n=2000
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

instructions() { # args: events held blocks
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$bench" --blocks "$@" >/dev/null 2>&1
  sed -n 's/^summary: \([0-9]*\).*/\1/p' "$tmp/out"
}

per_block() {
  local a b
  a=$(instructions "$1" "$2" "$n")
  b=$(instructions "$1" "$2" $((2 * n)))
  echo $(( (b - a) / n ))
}

printf '| case | instructions per block |\n|---|---|\n'
printf '| empty MIDI effect, 0 events | %s |\n' "$(per_block empty 0)"
for held in 1 16 128; do
  for events in 0 1 16 256; do
    printf '| %s events, %s held | %s |\n' "$events" "$held" "$(per_block "$events" "$held")"
  done
done
