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

# The fuzz test of that tree (label fuzz): tests/plugin/fuzz/run-fuzzers.sh.
MOROVIN_FUZZ_SECONDS="$seconds" ctest --test-dir "$build" --output-on-failure -V -L '^fuzz$'
