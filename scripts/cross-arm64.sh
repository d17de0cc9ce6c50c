#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The arm64 build on this machine: cross-builds both plug-ins, both tools
# and the suites that run under qemu, then runs them (CTest label cross),
# among them the player and VST3 of arm64 publishing into a region that the
# build machine's morovin-linkmon and reader header read.
#
#   scripts/cross-arm64.sh            set up, build, test
#   scripts/cross-arm64.sh build      set up and build only
#   BUILD_DIR         the arm64 tree (default: build-arm64)
#   NATIVE_BUILD_DIR  the build machine's tree whose monitor reads the region
#                     (default: build; its morovin-linkmon is built if missing)
#   extra arguments after the command go to CMake's configure step
# Prints how long each step took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command=${1:-test}
[ "$#" -gt 0 ] && shift
case "$command" in build | test) ;; *) echo "usage: scripts/cross-arm64.sh [build|test] [CMAKE_ARGS...]" >&2; exit 64 ;; esac
build="${BUILD_DIR:-build-arm64}"
native="${NATIVE_BUILD_DIR:-build}"
jobs=$(nproc)
timings=()
step() {
  local name=$1 started
  shift
  echo "== cross: $name"
  started=$(date +%s)
  "$@"
  timings+=("$(printf '%-10s %5d s' "$name" $(($(date +%s) - started)))")
}
report() {
  [ "${#timings[@]}" -gt 0 ] || return 0
  echo "== scripts/cross-arm64.sh timings"
  printf '  %s\n' "${timings[@]}"
}
trap report EXIT

deps="${MOROVIN_DEPS:-}"
native_setup() { deps=$(scripts/setup.sh | tail -n 1); }
[ -n "$deps" ] || step setup native_setup
step cross-setup scripts/cross-setup.sh

# The compiler cache shared with clones at other paths, as scripts/build.sh.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
configure() {
  cmake --preset arm64 -B "$build" -DMOROVIN_DEPS_DIR="$deps" \
    -DMOROVIN_BUILD_MACHINE_TREE="$(realpath -m "$native")" "$@"
}
step configure configure "$@"
# What ships and what the cross suites run; not the empty effect of the
# benchmarks.
step build cmake --build "$build" -j "$jobs" --target MorovinMidi_VST3 MorovinMidi_LV2 morovin-player morovin-linkmon tests-cross
[ "$command" = test ] || exit 0

native_monitor() {
  if [ ! -f "$native/CMakeCache.txt" ]; then
    BUILD_DIR="$native" MOROVIN_DEPS="$deps" scripts/build.sh -DMOROVIN_BUILD_TESTS=ON -DMOROVIN_BUILD_BENCHMARKS=ON
  fi
  cmake --build "$native" -j "$jobs" --target morovin-linkmon
}
step monitor native_monitor
step test ctest --test-dir "$build" --output-on-failure -j 2 --timeout 900 -L cross
