# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Sourced by scripts/test.sh and scripts/fuzz.sh: the configure of the
# sanitized build trees, through the presets of CMakePresets.json. Needs
# $root (the clone) and $deps (scripts/setup.sh's last line) set by the
# caller.
#
#   configure_tsan DIR        the tsan preset: ThreadSanitizer
#   configure_asan_fuzz DIR   the asan-ubsan preset: AddressSanitizer,
#                             UndefinedBehaviorSanitizer and the fuzzers'
#                             coverage instrumentation, with the release's
#                             clang by its versioned name
#                             (scripts/llvm-version.sh)

configure_tsan() {
  cmake -S "$root" --preset tsan -B "$1" -DMOROVIN_DEPS_DIR="$deps"
}

# One clang tree serves both the sanitized suite and the fuzzers: its code
# carries the fuzzers' coverage instrumentation, which the tests ignore.
configure_asan_fuzz() {
  local llvm
  llvm=$("$root/scripts/llvm-version.sh")
  cmake -S "$root" --preset asan-ubsan -B "$1" -DMOROVIN_DEPS_DIR="$deps" \
    -DCMAKE_C_COMPILER="clang-$llvm" -DCMAKE_CXX_COMPILER="clang++-$llvm"
}
