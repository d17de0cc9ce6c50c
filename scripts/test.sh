#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Sets up, builds and runs the tests, in stages.
#
#   scripts/test.sh              the gate: what CI runs on every change
#                                (.ci/run), the stages marked G below
#   scripts/test.sh full         the whole matrix: the gate, then every stage
#                                the gate leaves out, marked F
#   scripts/test.sh STAGE...     those stages alone, in the order given; the
#                                build stage must have run before any stage
#                                that reads build/
#
# G  style    clang-format, the layer check and reuse lint (scripts/check-style.sh)
# G  build    the Release tree with the tests and benchmarks (build/)
# G  tidy     clang-tidy over our own translation units of that tree
# G  plain    the whole suite there (CTest label plain)
# G  bench    the cost gate on instruction counts (label bench,
#             scripts/bench-gate.sh), alone, so that nothing competes with valgrind
# G  asan     the suite again under AddressSanitizer + UndefinedBehaviorSanitizer
#             (build-asan/, clang, label sanitize): all but what a sanitized tree
#             cannot run and leaves out itself (Steinberg's validator and the
#             hosts, which cannot load a sanitized module; the real-time heap
#             counter, which replaces malloc) and the stress test (label slow),
#             whose 40 processes run in the plain build; and but the suites
#             in the framework's own host (label juce-host), whose second
#             build of the framework the gate cannot afford cold
# G  tsan     the tests where audio threads, the message thread and other
#             instances meet, under ThreadSanitizer (build-tsan/, label thread)
# G  fuzz     each libFuzzer target for MOROVIN_FUZZ_SECONDS (default 60), built
#             in the asan tree (scripts/fuzz.sh, label fuzz there)
# F  asan-hosts  the sanitized suites in the framework's host (labels
#             sanitize and juce-host: hosted, window, player), in build-asan/
# F  release  the packages built, linted, installed, used and purged
#             (tests/system/release/run-release-test.sh), then installed and
#             played in minimal Debian 12 and 13 roots (scripts/release-roots.sh):
#             label release
# F  install-demo  scripts/install.sh as a new user runs it, with a private
#             /dev/shm and without real-time pacing (it configures build/ again
#             without the tests, so it comes after every stage reading build/)
# F  cross    the arm64 cross build and its suites under qemu (build-arm64/,
#             label cross, scripts/cross-arm64.sh), the build tree's monitor
#             reading what the arm64 plug-in publishes; its set-up
#             (scripts/cross-setup.sh) runs first
# F  trixie   every stage of scripts/trixie-ci.sh in a Debian 13 root: g++ 14's
#             build and plain suite with Ardour 8, clang 19's tidy, asan, tsan
#             and fuzz, the packages from the release stage, the install demo
# F  package-roots  the source package built with dpkg-buildpackage in clean
#             Debian 12 and 13 roots (scripts/release-roots.sh --build)
#    soak     the plain stage MOROVIN_SOAK_RUNS times (default 10) in a row
#             with a compiler running beside it (scripts/soak.sh): by hand,
#             when a change touches a test that starts a server or a window
#
# The gate holds what a change to the code can break on the machine CI runs
# on and fits CI's time cold; the rest proves the packages, Debian 13 and
# arm64, and runs before an issue touching them is closed
# (docs/testing.md). MOROVIN_SKIP_SANITIZERS=1 leaves asan, tsan and fuzz
# out (asan-hosts too), MOROVIN_SKIP_FUZZ=1 fuzz, MOROVIN_SKIP_RELEASE=1 the release stage
# (and the trixie stage's release step), MOROVIN_SKIP_CROSS=1 cross.
# Prints how long each stage took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="${BUILD_DIR:-build}"
jobs=$(nproc)
gate_stages=(style build tidy plain bench asan tsan fuzz)
full_stages=("${gate_stages[@]}" asan-hosts release install-demo cross trixie package-roots)
all_stages=("${full_stages[@]}" soak)
if [ "$#" = 0 ]; then
  stages=("${gate_stages[@]}")
elif [ "$*" = full ]; then
  stages=("${full_stages[@]}")
else
  stages=("$@")
fi
for s in "${stages[@]}"; do
  [[ " ${all_stages[*]} " == *" $s "* ]] || { echo "unknown stage $s (stages: full ${all_stages[*]})" >&2; exit 64; }
done
sudo=()
if [ "$(id -u)" != 0 ]; then
  sudo=(sudo --preserve-env=MOROVIN_SKIP_RELEASE,MOROVIN_SKIP_SANITIZERS,MOROVIN_SKIP_FUZZ,MOROVIN_FUZZ_SECONDS,MOROVIN_TRIXIE_STAGES)
fi

# Set-up runs once here; the scripts below take its folder from MOROVIN_DEPS.
deps=$(scripts/setup.sh | tail -n 1)
export MOROVIN_DEPS="$deps"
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
  # The roots test installs and plays the packages built here in minimal
  # Debian 12 and 13 roots after the release test.
  local leave_out=()
  if [ "${MOROVIN_RELEASE_SKIP_BUILD:-}" = 1 ]; then leave_out=(-E '^release_roots$'); fi
  ctest --test-dir "$build" --output-on-failure -V -L '^release$' "${leave_out[@]}"
}
stage_install-demo() { MOROVIN_DEMO_FAST=1 BUILD_DIR="$build" scripts/private-shm.sh bash scripts/install.sh; }
stage_cross() {
  if [ "${MOROVIN_SKIP_CROSS:-}" = 1 ]; then echo "left out (MOROVIN_SKIP_CROSS=1)"; return; fi
  scripts/cross-setup.sh
  BUILD_DIR="$build-arm64" NATIVE_BUILD_DIR="$build" scripts/cross-arm64.sh test
}
# Its release step installs the packages the release stage left in dist/.
stage_trixie() { "${sudo[@]}" scripts/trixie-ci.sh; }
stage_package-roots() { "${sudo[@]}" scripts/release-roots.sh --build trixie bookworm; }
stage_asan() {
  if [ "${MOROVIN_SKIP_SANITIZERS:-}" = 1 ]; then echo "left out (MOROVIN_SKIP_SANITIZERS=1)"; return; fi
  configure_asan_fuzz "$build-asan"
  # What the labelled tests run and the fuzzers; nothing else of the tree.
  cmake --build "$build-asan" -j "$jobs" --target tests-sanitize-in-process fuzz_state fuzz_process_block
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build-asan" --output-on-failure -j 2 --timeout 900 -L sanitize -LE juce-host
}
stage_asan-hosts() {
  if [ "${MOROVIN_SKIP_SANITIZERS:-}" = 1 ]; then echo "left out (MOROVIN_SKIP_SANITIZERS=1)"; return; fi
  configure_asan_fuzz "$build-asan"
  cmake --build "$build-asan" -j "$jobs" --target tests-sanitize
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build-asan" --output-on-failure -j 2 --timeout 900 -L sanitize -L juce-host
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
stage_soak() { BUILD_DIR="$build" scripts/soak.sh "${MOROVIN_SOAK_RUNS:-10}"; }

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
  timings+=("$(printf '%-13s %5d s%s' "$s" $(($(date +%s) - started)) "$([ "$status" = 0 ] || echo "  FAILED ($status)")")")
  [ "$status" = 0 ] || exit "$status"
done
