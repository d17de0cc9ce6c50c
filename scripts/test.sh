#!/usr/bin/env bash
# Sets up, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="${BUILD_DIR:-build}"
BUILD_DIR="$build" scripts/build.sh -DMOROVIN_BUILD_TESTS=ON
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 900
