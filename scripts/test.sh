#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Sets up, builds everything and runs every test, in stages:
#   style    clang-format, the layer check and reuse lint (scripts/check-style.sh)
#   build    the Release tree with the tests and benchmarks (build/)
#   tidy     clang-tidy over our own translation units of that tree
#   plain    the whole suite there (CTest label plain)
#   bench    the cost gate on instruction counts (label bench,
#            scripts/bench-gate.sh), alone, so that nothing competes with valgrind
#   release  the packages built, linted, installed, used and purged
#            (tests/system/release/run-release-test.sh), then installed and played in
#            minimal Debian 12 and 13 roots (scripts/release-roots.sh): label
#            release; MOROVIN_SKIP_RELEASE=1 leaves both out
#   cross    the arm64 cross build and its suites under qemu (build-arm64/,
#            label cross, scripts/cross-arm64.sh), the build tree's monitor
#            reading what the arm64 plug-in publishes; MOROVIN_SKIP_CROSS=1
#            leaves it out. Its set-up (scripts/cross-setup.sh, which may
#            bring a newer glibc with libc6:arm64) runs before the build.
#   asan     the suite again under AddressSanitizer + UndefinedBehaviorSanitizer
#            (build-asan/, clang, label sanitize): all but what a sanitized tree
#            cannot run and leaves out itself (Steinberg's validator and the
#            hosts, which cannot load a sanitized module; the real-time heap
#            counter, which replaces malloc) and the stress test (label slow),
#            whose 40 processes run in the plain build
#   tsan     the tests where audio threads, the message thread and other
#            instances meet, under ThreadSanitizer (build-tsan/, label thread)
#   fuzz     each libFuzzer target for MOROVIN_FUZZ_SECONDS (default 60), built
#            in the asan tree (scripts/fuzz.sh, label fuzz there)
# MOROVIN_SKIP_SANITIZERS=1 leaves asan, tsan and fuzz out, MOROVIN_SKIP_FUZZ=1
# fuzz. With stage names as arguments it runs those alone, in the order given
# (scripts/trixie-ci.sh runs them one by one); the build stage must have run
# before any stage after it. Prints how long each stage took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="${BUILD_DIR:-build}"
jobs=$(nproc)
all_stages=(style build tidy plain bench release cross asan tsan fuzz)
default_stages=(style build tidy plain bench release cross asan tsan fuzz)
if [ "$#" -gt 0 ]; then stages=("$@"); else stages=("${default_stages[@]}"); fi
for s in "${stages[@]}"; do
  [[ " ${all_stages[*]} " == *" $s "* ]] || { echo "unknown stage $s (stages: ${all_stages[*]})" >&2; exit 64; }
done

# Set-up runs once here; the scripts below take its folder from MOROVIN_DEPS.
deps=$(scripts/setup.sh | tail -n 1)
export MOROVIN_DEPS="$deps"
if [[ " ${stages[*]} " == *" cross "* ]] && [ "${MOROVIN_SKIP_CROSS:-}" != 1 ]; then
  scripts/cross-setup.sh
fi
# Clones at other paths share the compiler cache: paths under the clone are
# hashed relative to it, and objects with debug information (the sanitized
# trees, the framework's helper) are shared although they name the folder
# they were first compiled in.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
source scripts/sanitized-configure.sh

stage_style() {
  scripts/check-style.sh format
  scripts/check-style.sh layers
  scripts/check-style.sh licences
}
stage_build() { BUILD_DIR="$build" scripts/build.sh test; }
stage_tidy() { scripts/check-style.sh tidy "$build"; }
# The labels (cmake/MorovinTesting.cmake) choose each stage's tests.
stage_plain() { ctest --test-dir "$build" --output-on-failure -j 2 --timeout 900 -L plain; }
stage_bench() { ctest --test-dir "$build" --output-on-failure -L bench; }
stage_release() {
  if [ "${MOROVIN_SKIP_RELEASE:-}" = 1 ]; then echo "left out (MOROVIN_SKIP_RELEASE=1)"; return; fi
  # Where the packages were built here (not in the trixie stage's root, which
  # takes bookworm's), the roots test installs and plays them in minimal
  # Debian 12 and 13 roots after the release test.
  local leave_out=()
  if [ "${MOROVIN_RELEASE_SKIP_BUILD:-}" = 1 ]; then leave_out=(-E '^release_roots$'); fi
  ctest --test-dir "$build" --output-on-failure -V -L '^release$' "${leave_out[@]}"
}
stage_cross() {
  if [ "${MOROVIN_SKIP_CROSS:-}" = 1 ]; then echo "left out (MOROVIN_SKIP_CROSS=1)"; return; fi
  BUILD_DIR="$build-arm64" NATIVE_BUILD_DIR="$build" scripts/cross-arm64.sh test
}
stage_asan() {
  if [ "${MOROVIN_SKIP_SANITIZERS:-}" = 1 ]; then echo "left out (MOROVIN_SKIP_SANITIZERS=1)"; return; fi
  configure_asan_fuzz "$build-asan"
  # What the labelled tests run and the fuzzers; nothing else of the tree.
  cmake --build "$build-asan" -j "$jobs" --target tests-sanitize fuzz_state fuzz_process_block
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build-asan" --output-on-failure -j 2 --timeout 900 -L sanitize
}
stage_tsan() {
  if [ "${MOROVIN_SKIP_SANITIZERS:-}" = 1 ]; then echo "left out (MOROVIN_SKIP_SANITIZERS=1)"; return; fi
  configure_tsan "$build-tsan"
  cmake --build "$build-tsan" -j "$jobs" --target tests-thread
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$build-tsan" --output-on-failure -j 1 --timeout 900 -L thread
}
stage_fuzz() {
  if [ "${MOROVIN_SKIP_SANITIZERS:-}" = 1 ] || [ "${MOROVIN_SKIP_FUZZ:-}" = 1 ]; then
    echo "left out (MOROVIN_SKIP_SANITIZERS or MOROVIN_SKIP_FUZZ)"
    return
  fi
  FUZZ_BUILD_DIR="$build-asan" scripts/fuzz.sh "${MOROVIN_FUZZ_SECONDS:-60}"
}

timings=()
report() {
  [ "${#timings[@]}" -gt 0 ] || return 0
  echo "== scripts/test.sh stage timings"
  printf '  %s\n' "${timings[@]}"
}
trap report EXIT
for s in "${stages[@]}"; do
  echo "== stage $s"
  started=$(date +%s)
  # In a subshell outside any || or if, so that errexit holds inside the stage.
  set +e
  (set -e; "stage_$s")
  status=$?
  set -e
  timings+=("$(printf '%-8s %5d s%s' "$s" $(($(date +%s) - started)) "$([ "$status" = 0 ] || echo "  FAILED ($status)")")")
  [ "$status" = 0 ] || exit "$status"
done
