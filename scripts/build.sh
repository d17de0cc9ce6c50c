#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Sets the machine up (scripts/setup.sh), then configures through a preset
# of CMakePresets.json and builds.
#   scripts/build.sh [PRESET] [CMAKE ARGS...]
#   PRESET       a configure preset (default: test, the tree with the tests
#                and benchmarks that scripts/test.sh runs)
#   BUILD_DIR    build folder (default: the preset's)
#   MOROVIN_DEPS dependency folder of a set-up already run (skips set-up)
#   further arguments go to CMake's configure step
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
deps="${MOROVIN_DEPS:-$(scripts/setup.sh | tail -n 1)}"
preset="test"
if [ "$#" -gt 0 ] && [[ "$1" != -* ]]; then
  preset=$1
  shift
fi
build_dir=()
if [ -n "${BUILD_DIR:-}" ]; then build_dir=(-B "$BUILD_DIR"); fi
# Clones at other paths share the compiler cache: paths under the clone are
# hashed relative to it, and objects with debug information (the sanitized
# trees, the framework's helper) are shared although they name the folder
# they were first compiled in.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs=$(nproc)
export MOROVIN_DEPS="$deps"
cmake --preset "$preset" "${build_dir[@]}" -DMOROVIN_DEPS_DIR="$deps" "$@"
if [ -n "${BUILD_DIR:-}" ]; then
  cmake --build "$BUILD_DIR" -j "$jobs"
else
  cmake --build --preset "$preset" -j "$jobs"
fi
