#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The cost gate, on instruction counts only (callgrind; times are never a
# verdict on a shared machine). Fails when
#   - process() through the VST3 interfaces, at 16 note events and 16 held
#     notes a block, costs more than MAX_RATIO times the empty MIDI effect's, or
#   - a note event costs processBlock more than MAX_EVENT instructions at any
#     held-note count (1, 16, 128).
#   scripts/bench-gate.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/bench-lib.sh"
bench_init "${1:-build}"
max_ratio=1.10
max_event=40

status=0
a=$(per_call "$ours" 16 16 0)
b=$(per_call "$empty" 16 16 0)
r=$(ratio "$a" "$b")
verdict=ok
awk -v r="$r" -v m="$max_ratio" 'BEGIN { exit !(r <= m) }' || { verdict=FAIL; status=1; }
printf 'process(), 16 events, 16 held: %s against %s instructions, ratio %s (at most %s): %s\n' \
  "$a" "$b" "$r" "$max_ratio" "$verdict"

for held in 1 16 128; do
  zero=$(per_block 0 "$held")
  sixteen=$(per_block 16 "$held")
  per_event=$(( (sixteen - zero) / 16 ))
  verdict=ok
  [ "$per_event" -le "$max_event" ] || { verdict=FAIL; status=1; }
  printf 'processBlock, %s held: %s instructions per note event (at most %s): %s\n' \
    "$held" "$per_event" "$max_event" "$verdict"
done
exit "$status"
