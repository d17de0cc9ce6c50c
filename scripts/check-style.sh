#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The style gate.
#   scripts/check-style.sh format          clang-format 14 in check mode over every
#                                          tracked C and C++ file (.clang-format);
#                                          other versions lay code out otherwise,
#                                          so 14 alone decides. Where the release
#                                          has no clang-format-14 (trixie), it
#                                          says plainly that it did not run;
#                                          MOROVIN_CLANG_FORMAT=PATH names a
#                                          clang-format 14 binary to use instead
#   scripts/check-style.sh tidy BUILD_DIR  clang-tidy (.clang-tidy: bugprone and
#                                          performance checks, warnings as errors)
#                                          in the release's version
#                                          (scripts/llvm-version.sh) over our
#                                          own translation units in
#                                          BUILD_DIR/compile_commands.json, not
#                                          the framework's; needs a built tree,
#                                          since some sources include generated
#                                          headers
#   scripts/check-style.sh layers          source/core includes nothing of
#                                          source/plugin nor the framework: only
#                                          its own headers, the reader header
#                                          and the standard and system headers
#   scripts/check-style.sh licences        `reuse lint`: every file names its
#                                          copyright and licence (a header, or
#                                          .reuse/dep5 for binaries, fixtures
#                                          and README.md), every licence named
#                                          has its text in LICENSES/
# scripts/test.sh runs the first before it builds and the second right after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

case "${1:-}" in
  format)
    mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
    formatter="${MOROVIN_CLANG_FORMAT:-$(command -v clang-format-14 || true)}"
    if [ -z "$formatter" ] || ! "$formatter" --version 2>/dev/null | grep -q 'version 14\.'; then
      echo "== clang-format: NOT RUN. The format check is clang-format 14's verdict and this machine has"
      echo "   no clang-format 14 (${formatter:-none found}); nothing was checked. Get the verdict on"
      echo "   Debian bookworm (apt-get install clang-format-14, then scripts/check-style.sh format), or"
      echo "   point MOROVIN_CLANG_FORMAT at a clang-format 14 binary."
      exit 0
    fi
    echo "== clang-format 14: ${#files[@]} files"
    "$formatter" --dry-run --Werror "${files[@]}"
    ;;
  tidy)
    build="${2:?usage: check-style.sh tidy BUILD_DIR}"
    [ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first"; exit 1; }
    ours="^$root/(source|tools|tests|bench|include)/"
    # One entry per file: a source compiled into several targets is checked once.
    mapfile -t units < <(grep -o '"file": *"[^"]*"' "$build/compile_commands.json" | sed 's/.*"\([^"]*\)"$/\1/' |
                         grep -E "$ours" | grep -E '\.(cpp|c)$' | sort -u)
    tidy="clang-tidy-$(scripts/llvm-version.sh)"
    echo "== $tidy: ${#units[@]} translation units"
    printf '%s\n' "${units[@]}" | xargs -P "$jobs" -n 4 "$tidy" -p "$build" --quiet \
      --header-filter="$ours" 2> >(grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed|^Use -header-filter|NOLINT' >&2)
    ;;
  layers)
    echo "== layers: source/core stands without the plug-in and the framework"
    own=$(cd source/core && ls)
    status=0
    while IFS= read -r line; do
      file=${line%%:*}
      header=$(sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*//' <<<"$line")
      case "$header" in
        \"morovin/link_reader.h\") ;;
        \"*\")
          name=${header#\"}; name=${name%\"}
          if ! grep -qxF "$name" <<<"$own"; then echo "$file: $header is not a core header"; status=1; fi ;;
        \<juce*|\<Juce*|\<pluginterfaces*|\<public.sdk*)
          echo "$file: $header belongs to the framework"; status=1 ;;
      esac
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' source/core)
    exit "$status"
    ;;
  licences)
    echo "== reuse lint"
    command -v reuse >/dev/null || { echo "reuse is not installed (scripts/setup.sh installs it)"; exit 1; }
    # The summary alone on success; the whole report when something is missing.
    if ! out=$(reuse lint 2>&1); then echo "$out"; exit 1; fi
    grep -E '^\* (Used licenses|Files with)' <<<"$out"
    ;;
  *)
    echo "usage: scripts/check-style.sh format | tidy BUILD_DIR | layers | licences" >&2
    exit 2
    ;;
esac
