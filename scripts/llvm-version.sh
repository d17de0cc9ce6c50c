#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Prints the major version of the LLVM tools the build uses (clang and its
# sanitizer runtimes for the sanitized and fuzzing builds, clang-tidy for the
# style gate): the one this machine's Debian release provides as its default,
# which its "clang" package depends on (14 on bookworm, 19 on trixie).
#   MOROVIN_LLVM_VERSION=N   print N instead
# Without apt's package lists, the newest clang-N installed. Exits 1 when
# neither gives a version. The formatter is pinned apart from this
# (scripts/check-style.sh).
set -euo pipefail

if [ -n "${MOROVIN_LLVM_VERSION:-}" ]; then
  echo "$MOROVIN_LLVM_VERSION"
  exit 0
fi
version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1 || true)
if [ -z "$version" ]; then
  version=$(find /usr/bin -maxdepth 1 -name 'clang-[0-9]*' -printf '%f\n' 2>/dev/null |
            sed -n 's/^clang-\([0-9][0-9]*\)$/\1/p' | sort -n | tail -n 1)
fi
if [ -z "$version" ]; then
  echo "llvm-version: apt names no default clang and none is installed; set MOROVIN_LLVM_VERSION" >&2
  exit 1
fi
echo "$version"
