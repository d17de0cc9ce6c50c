#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time from its
# seed corpus, with a private /dev/shm.
#   scripts/fuzz.sh [seconds-per-target]     (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds="${1:-60}"
deps=$(scripts/setup.sh | tail -n 1)
build="${FUZZ_BUILD_DIR:-${BUILD_DIR:-build}-asan}"
export CCACHE_BASEDIR="$root"
source scripts/sanitized-configure.sh
configure_asan_fuzz "$build"
cmake --build "$build" -j "$(nproc)" --target fuzz_state fuzz_process_block

status=0
for target in state process_block; do
  corpus=$(mktemp -d)
  artifacts="$build/fuzz-findings/$target"
  mkdir -p "$artifacts"
  echo "== fuzz_$target for ${seconds}s"
  if ! scripts/private-shm.sh "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=4096 -artifact_prefix="$artifacts/" -print_final_stats=1 \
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
