#!/usr/bin/env bash
# Sets up, builds everything and runs every test: the full suite, then the
# processor, tracker and link tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="${BUILD_DIR:-build}"
BUILD_DIR="$build" scripts/build.sh -DMOROVIN_BUILD_TESTS=ON
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 900

if [ "${MOROVIN_SKIP_SANITIZERS:-}" != 1 ]; then
  asan="${build}-asan"
  deps=$(scripts/setup.sh | tail -n 1)
  export CCACHE_BASEDIR="$root"
  cmake -S . -B "$asan" -G Ninja -DMOROVIN_DEPS_DIR="$deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOROVIN_SANITIZE=address,undefined -DMOROVIN_VST3_MANIFEST=OFF -DMOROVIN_BUILD_BENCHMARKS=OFF
  cmake --build "$asan" -j "$(nproc)" --target processor_test tracker_test link_test
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$asan" --output-on-failure -j 2 --timeout 900 -R '^(processor|tracker|link)$'
fi
