#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Prints the benchmark tables of the README as markdown.
#   scripts/bench.sh [build-dir]     (build first: scripts/build.sh, tests and
#                                     benchmarks on, as scripts/test.sh does)
# Instruction counts come from callgrind and repeat exactly on a busy machine:
# each case runs N and 2N blocks and the difference divided by N is the cost
# of one block, set-up excluded. Times and memory are wall-clock and resident
# figures of this machine at this moment (the lowest or the median of
# several runs), for comparing the plug-in with the empty MIDI effect built
# beside it, never a pass/fail. Everything that loads a bundle runs with a private /dev/shm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/bench-lib.sh"
bench_init "${1:-build}"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "### processBlock alone"
echo
printf '| case | instructions per block |\n|---|---|\n'
printf '| empty MIDI effect, 0 events | %s |\n' "$(per_block empty 0)"
declare -A blockCost
for held in 1 16 128; do
  for events in 0 1 16 256; do
    blockCost[$events,$held]=$(per_block "$events" "$held")
    printf '| %s events, %s held | %s |\n' "$events" "$held" "${blockCost[$events,$held]}"
  done
done
echo
printf '| held notes | instructions per event (16 events) | instructions per event (256 events) |\n|---|---|---|\n'
for held in 1 16 128; do
  printf '| %s | %s | %s |\n' "$held" \
    $(( (blockCost[16,$held] - blockCost[0,$held]) / 16 )) \
    $(( (blockCost[256,$held] - blockCost[0,$held]) / 256 ))
done

echo
echo "### process() through the VST3 interfaces"
echo
printf '| events | held | parameter changes | Morovin MIDI | empty MIDI effect | ratio |\n|---|---|---|---|---|---|\n'
for held in 1 16; do
  for events in 0 1 16; do
    a=$(per_call "$ours" "$events" "$held" 0)
    b=$(per_call "$empty" "$events" "$held" 0)
    printf '| %s | %s | 0 | %s | %s | %s |\n' "$events" "$held" "$a" "$b" "$(ratio "$a" "$b")"
  done
done
a=$(per_call "$ours" 16 16 16)
b=$(per_call "$empty" 16 16 16)
printf '| 16 | 16 | 16 | %s | %s | %s |\n' "$a" "$b" "$(ratio "$a" "$b")"

# What a call touches, from a memory trace of the last of three calls
# (valgrind's lackey): distinct 64-byte lines and 4 KiB pages of code and of
# data. A host that runs each track once a cycle finds most of them cold.
touched() { # args: bundle ; prints "code-lines data-lines code-pages data-pages"
  "$shm" valgrind --tool=lackey --trace-mem=yes --log-file="$tmp/trace" "$host" blocks "$1" 16 16 0 3 \
    >/dev/null 2>"$tmp/marker"
  # the host stores to its marker just before and just after each call
  perl -ne 'BEGIN { open my $f, "<", $ARGV[0]; while (<$f>) { if (/marker (0x[0-9a-f]+)/) { $m = sprintf "%x", hex $1; last } }
                    defined $m or die "the host printed no marker\n"; shift @ARGV }
            if (/^ S 0*$m,/) { if ($in) { @r = (scalar (keys %cl), scalar (keys %dl), scalar (keys %cp), scalar (keys %dp)); $in = 0 }
                               else { $in = 1; %cl = %dl = %cp = %dp = () } next }
            next unless $in;
            if (/^I\s+([0-9a-f]+),/) { $a = hex $1; $cl{$a >> 6} = 1; $cp{$a >> 12} = 1 }
            elsif (/^ [LSM] ([0-9a-f]+),/) { $a = hex $1; $dl{$a >> 6} = 1; $dp{$a >> 12} = 1 }
            END { print "@r\n" }' "$tmp/marker" "$tmp/trace"
  rm -f "$tmp/trace"
}

# A run's median call; of 7 runs the lowest, the one least disturbed by
# whatever else the machine is doing.
timing() { # args: bundle events held params cycles instances threads [evict]
  for _ in 1 2 3 4 5 6 7; do "$shm" "$host" timing "$@" | cut -d' ' -f1; done | sort -n | head -n 1
}

echo
echo "### Cold caches, 16 held notes and 16 events a block"
echo
printf '| | Morovin MIDI | empty MIDI effect |\n|---|---|---|\n'
read -r ocl odl ocp odp <<< "$(touched "$ours")"
read -r ecl edl ecp edp <<< "$(touched "$empty")"
printf '| code lines run per call | %s | %s |\n' "$ocl" "$ecl"
printf '| data lines touched per call | %s | %s |\n' "$odl" "$edl"
printf '| code pages run per call | %s | %s |\n' "$ocp" "$ecp"
printf '| data pages touched per call | %s | %s |\n' "$odp" "$edp"
printf '| ns per call, warm | %s | %s |\n' \
  "$(timing "$ours" 16 16 0 2000 1 1)" "$(timing "$empty" 16 16 0 2000 1 1)"
printf '| ns per call, 8 MB written between calls | %s | %s |\n' \
  "$(timing "$ours" 16 16 0 500 1 1 evict)" "$(timing "$empty" 16 16 0 500 1 1 evict)"

echo
# Blocks without events, so the publish into the shared region is most of
# what the plug-in adds: instances on neighbouring channels share the
# region's cache lines, and with two threads those lines travel between cores.
echo "### Instances publishing together (1 held note, no events; ns per call)"
echo
printf '| instances | Morovin MIDI, 1 thread | Morovin MIDI, 2 threads | empty, 1 thread | empty, 2 threads | ratio, 2 threads |\n'
printf '|---|---|---|---|---|---|\n'
for instances in 2 8 32; do
  a1=$(timing "$ours" 0 1 0 4000 "$instances" 1)
  a2=$(timing "$ours" 0 1 0 4000 "$instances" 2)
  b1=$(timing "$empty" 0 1 0 4000 "$instances" 1)
  b2=$(timing "$empty" 0 1 0 4000 "$instances" 2)
  printf '| %s | %s | %s | %s | %s | %s |\n' "$instances" "$a1" "$a2" "$b1" "$b2" "$(ratio "$a2" "$b2")"
done

echo
echo "### Opening a project"
echo
startup() { # ms to the first processed block, median of 7 runs
  for _ in 1 2 3 4 5 6 7; do "$shm" "$host" startup "$1" | cut -d' ' -f1; done | median
}
memory() { # args: bundle instances; "module-KiB per-instance-KiB"
  "$shm" "$host" memory "$1" "$2"
}
editor() { # ms from creating the view to its first paint, median of 5 runs
  if ! command -v xvfb-run >/dev/null; then
    echo "n/a"
    return
  fi
  for _ in 1 2 3 4 5; do timeout 60 "$shm" xvfb-run -a "$host" editor "$1" || true; done | median
}
printf '| | Morovin MIDI | empty MIDI effect |\n|---|---|---|\n'
printf '| ms from loading the module to the first processed block | %s | %s |\n' "$(startup "$ours")" "$(startup "$empty")"
printf '| resident KiB of the loaded module | %s | %s |\n' \
  "$(memory "$ours" 1 | cut -d' ' -f1)" "$(memory "$empty" 1 | cut -d' ' -f1)"
for instances in 1 8 32; do
  printf '| resident KiB per instance, %s in one process | %s | %s |\n' "$instances" \
    "$(memory "$ours" "$instances" | cut -d' ' -f2)" "$(memory "$empty" "$instances" | cut -d' ' -f2)"
done
printf '| ms from opening the editor to its first paint | %s | %s |\n' "$(editor "$ours")" "$(editor "$empty")"
