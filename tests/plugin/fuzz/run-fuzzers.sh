#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Runs each libFuzzer target of a built tree for a bounded time from its seed
# corpus (tests/plugin/fuzz/seeds), with a private /dev/shm; findings go to
# BUILD_DIR/fuzz-findings. The fuzz test of the tree runs this.
#   run-fuzzers.sh BUILD_DIR [seconds-per-target]   (default: MOROVIN_FUZZ_SECONDS or 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(realpath "$1")
seconds="${2:-${MOROVIN_FUZZ_SECONDS:-60}}"
cd "$root"

# The state target spends half its time on inputs up to 128 KiB, so that it
# reaches the size, depth and width bounds of a restored state; libFuzzer
# otherwise keeps inputs near the size of the largest seed.
half=$(( (seconds + 1) / 2 ))
runs=("state $half" "state $half -max_len=131072" "process_block $seconds")

status=0
for run in "${runs[@]}"; do
  read -r target time options <<<"$run"
  corpus=$(mktemp -d)
  artifacts="$build/fuzz-findings/$target"
  mkdir -p "$artifacts"
  echo "== fuzz_$target for ${time}s ${options:-}"
  # shellcheck disable=SC2086 # options are words
  if ! scripts/private-shm.sh "$build/tests/plugin/fuzz/fuzz_$target" -max_total_time="$time" -timeout=10 \
      -rss_limit_mb=4096 -artifact_prefix="$artifacts/" -print_final_stats=1 ${options:-} \
      "$corpus" "tests/plugin/fuzz/seeds/$target" 2>"$build/fuzz_$target.log"; then
    status=1
    tail -n 60 "$build/fuzz_$target.log"
    echo "fuzz_$target found a failing input: see $artifacts"
  else
    grep -E 'stat::number_of_executed_units|cov:' "$build/fuzz_$target.log" | tail -n 2
  fi
  rm -rf "$corpus"
done
exit "$status"
