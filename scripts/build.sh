#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Sets the machine up (scripts/setup.sh), then configures and builds.
#   BUILD_DIR   build folder (default: build)
#   MOROVIN_DEPS dependency folder of a set-up already run (skips set-up)
#   extra arguments go to CMake's configure step
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
deps="${MOROVIN_DEPS:-$(scripts/setup.sh | tail -n 1)}"
build="${BUILD_DIR:-build}"
# Clones at other paths share the compiler cache: paths under the clone are
# hashed relative to it, and objects with debug information (the sanitized
# trees, the framework's helper) are shared although they name the folder
# they were first compiled in.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DMOROVIN_DEPS_DIR="$deps" "$@"
cmake --build "$build" -j "$jobs"
