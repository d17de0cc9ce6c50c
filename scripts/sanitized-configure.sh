# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Sourced by scripts/test.sh and scripts/fuzz.sh: the one configure of the
# sanitized build trees. Needs $root (the clone) and $deps (scripts/setup.sh's
# last line) set by the caller.
#
#   configure_sanitized DIR SANITIZERS [CMAKE ARGS...]
#   configure_asan_fuzz DIR      clang (the release's: scripts/llvm-version.sh),
#                                AddressSanitizer, UndefinedBehaviorSanitizer
#                                and the fuzzers' coverage instrumentation

# RelWithDebInfo at -O1: the framework adds -O3 to Release builds, and the
# sanitized builds of the framework compile much faster at -O1.
configure_sanitized() {
  local dir=$1 sanitize=$2
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DMOROVIN_DEPS_DIR="$deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DMOROVIN_VST3_MANIFEST=OFF -DMOROVIN_BUILD_BENCHMARKS=OFF -DMOROVIN_SANITIZE="$sanitize" "$@"
}

# One clang tree serves both the sanitized suite and the fuzzers: its code
# carries the fuzzers' coverage instrumentation, which the tests ignore.
configure_asan_fuzz() {
  local llvm
  llvm=$("$root/scripts/llvm-version.sh")
  configure_sanitized "$1" address,undefined,fuzzer-no-link \
    -DCMAKE_C_COMPILER="clang-$llvm" -DCMAKE_CXX_COMPILER="clang++-$llvm" -DMOROVIN_FUZZ=ON
}
