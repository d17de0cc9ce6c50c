#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Sets up, builds everything and runs every test:
#   0. the style gate: clang-format, the layer check and reuse lint before
#      the build, clang-tidy after it (scripts/check-style.sh)
#   1. the whole suite (build/, CTest label plain), then the cost gate on
#      instruction counts (label bench, scripts/bench-gate.sh)
#   1a. the release: packages built, linted, installed, used and purged
#      (tests/release/run-release-test.sh), then installed and played in
#      minimal bookworm and trixie roots (scripts/release-roots.sh);
#      MOROVIN_SKIP_RELEASE=1 leaves both out
#   2. the suite again under AddressSanitizer + UndefinedBehaviorSanitizer
#      (build-asan/, label sanitize): all but what a sanitized tree cannot run
#      and leaves out itself (Steinberg's validator and Ardour, which cannot
#      load a sanitized module; the real-time heap counter, which replaces
#      malloc) and the stress test (label slow), whose 40 processes run in the
#      plain build
#   3. the tests where audio threads, the message thread and other instances
#      meet, under ThreadSanitizer (build-tsan/, label thread)
#   4. each libFuzzer target for MOROVIN_FUZZ_SECONDS (default 60), built in
#      the same clang tree as stage 2
# MOROVIN_SKIP_SANITIZERS=1 leaves stages 2 to 4 out, MOROVIN_SKIP_FUZZ=1 stage 4.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="${BUILD_DIR:-build}"
jobs=$(nproc)

# Set-up runs once here; the scripts below take its folder from MOROVIN_DEPS.
deps=$(scripts/setup.sh | tail -n 1)
export MOROVIN_DEPS="$deps"
export CCACHE_BASEDIR="$root"

scripts/check-style.sh format
scripts/check-style.sh layers
scripts/check-style.sh licences
BUILD_DIR="$build" scripts/build.sh -DMOROVIN_BUILD_TESTS=ON -DMOROVIN_BUILD_BENCHMARKS=ON
scripts/check-style.sh tidy "$build"
# The labels (tests/CMakeLists.txt) choose each stage's tests.
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 900 -L plain
# Alone, so that nothing else competes with valgrind.
ctest --test-dir "$build" --output-on-failure -L bench
if [ "${MOROVIN_SKIP_RELEASE:-}" != 1 ]; then
  tests/release/run-release-test.sh
  scripts/release-roots.sh
fi

source scripts/sanitized-configure.sh

if [ "${MOROVIN_SKIP_SANITIZERS:-}" != 1 ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer (clang)"
  configure_asan_fuzz "$build-asan"
  cmake --build "$build-asan" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build-asan" --output-on-failure -j 2 --timeout 900 -L sanitize

  echo "== ThreadSanitizer"
  configure_sanitized "$build-tsan" thread
  cmake --build "$build-tsan" -j "$jobs" --target tests-thread
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$build-tsan" --output-on-failure -j 1 --timeout 900 -L thread

  if [ "${MOROVIN_SKIP_FUZZ:-}" != 1 ]; then
    echo "== libFuzzer"
    FUZZ_BUILD_DIR="$build-asan" scripts/fuzz.sh "${MOROVIN_FUZZ_SECONDS:-60}"
  fi
fi
