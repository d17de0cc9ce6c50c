#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The cost gate, on instruction counts only (callgrind; times are never a
# verdict on a shared machine). Fails when
#   - process() through the VST3 interfaces, at 16 note events and 16 held
#     notes a block, costs more than MAX_RATIO times the empty MIDI effect's, or
#   - a note event costs processBlock more than MAX_EVENT instructions at any
#     held-note count (1, 16, 128), or
#   - through the LV2 module's run(), what the plug-in's own code (its
#     processBlock, and what the module's entry point does before and after
#     the framework's run()) costs at 16 note events and 16 held notes is more
#     than the VST3 check above allows it (MAX_RATIO - 1 times the empty
#     effect's process()), or a note event costs it more than MAX_EVENT at
#     any held-note count.
# The LV2 wrapper's run() is cheaper than the VST3 wrapper's process() for an
# empty effect, and charges a plug-in with a parameter for its bookkeeping
# every block, so a ratio of whole run() calls would measure the framework;
# it is printed, not gated.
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
# Our code inside run(): the processor's processBlock, however the wrapper
# calls it, and the entry point's work before and after the wrapper's run().
entry_code=(--within '*prepareReport*' --within '*reportChannel*')
ours_code=(--within '*RozeDireradidProcessor::processBlock*' "${entry_code[@]}")
ours_run=$(per_run ours 16 16)
empty_run=$(per_run empty 16 16)
code=$(per_run ours 16 16 "${ours_code[@]}")
entry=$(per_run ours 16 16 "${entry_code[@]}")
allowed=$(awk -v b="$b" -v m="$max_ratio" 'BEGIN { printf "%d", (m - 1) * b }')
printf 'run(), 16 events, 16 held: %s against %s instructions, ratio %s; of the difference the entry point takes %s, the framework %s\n' \
  "$ours_run" "$empty_run" "$(ratio "$ours_run" "$empty_run")" "$entry" $((ours_run - empty_run - code))
verdict=ok
[ "$code" -le "$allowed" ] || { verdict=FAIL; status=1; }
printf 'run(), 16 events, 16 held: the plug-in'"'"'s code %s instructions (at most %s): %s\n' "$code" "$allowed" "$verdict"

for held in 1 16 128; do
  zero=$(per_run ours 0 "$held" --mixed "${ours_code[@]}")
  sixteen=$(per_run ours 16 "$held" --mixed "${ours_code[@]}")
  per_event=$(( (sixteen - zero) / 16 ))
  verdict=ok
  [ "$per_event" -le "$max_event" ] || { verdict=FAIL; status=1; }
  printf 'run(), %s held: the plug-in'"'"'s code %s instructions per note event (at most %s): %s\n' \
    "$held" "$per_event" "$max_event" "$verdict"
done
exit "$status"
