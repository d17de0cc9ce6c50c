#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time from its
# seed corpus, with a private /dev/shm.
#   scripts/fuzz.sh [seconds-per-target]     (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds="${1:-60}"
deps="${MOROVIN_DEPS:-$(scripts/setup.sh | tail -n 1)}"
build="${FUZZ_BUILD_DIR:-${BUILD_DIR:-build}-asan}"
# Clones at other paths share the compiler cache: paths under the clone are
# hashed relative to it, and objects with debug information (the sanitized
# trees, the framework's helper) are shared although they name the folder
# they were first compiled in.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
source scripts/sanitized-configure.sh
configure_asan_fuzz "$build"
cmake --build "$build" -j "$(nproc)" --target fuzz_state fuzz_process_block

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
  if ! scripts/private-shm.sh "$build/tests/fuzz/fuzz_$target" -max_total_time="$time" -timeout=10 \
      -rss_limit_mb=4096 -artifact_prefix="$artifacts/" -print_final_stats=1 ${options:-} \
      "$corpus" "tests/fuzz/seeds/$target" 2>"$build/fuzz_$target.log"; then
    status=1
    tail -n 60 "$build/fuzz_$target.log"
    echo "fuzz_$target found a failing input: see $artifacts"
  else
    grep -E 'stat::number_of_executed_units|cov:' "$build/fuzz_$target.log" | tail -n 2
  fi
  rm -rf "$corpus"
done
exit "$status"
