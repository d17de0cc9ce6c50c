#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Runs Steinberg's validator in extended mode on the bundle.  The plug-in's one
# program has an empty name, which the validator reports as a failure of its
# "Scan Programs" test; that failure and no other is accepted.
set -uo pipefail
validator="$1"
bundle="$2"
if [ ! -x "$validator" ]; then
  echo "validator not found at $validator (run scripts/setup.sh)"; exit 1
fi
out=$(mktemp); trap 'rm -f "$out"' EXIT
"$validator" -e "$bundle" >"$out" 2>&1
rc=$?

result=$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$out" | tail -n 1)
echo "${result:-no result line}"
failed=$(sed -nE 's/^Result: [0-9]+ tests passed, ([0-9]+) tests failed.*/\1/p' <<<"$result")
passed=$(sed -nE 's/^Result: ([0-9]+) tests passed.*/\1/p' <<<"$result")

problems=()
[ -n "$result" ] || problems+=("the validator printed no result")
grep -q 'Failed to setup test' "$out" && problems+=("a test could not be set up")
# Every failure must be the empty program name of the Scan Programs test.
mapfile -t failures < <(grep -n -B1 '^\[XXXXXXX Failed\]' "$out" | grep -v -- '--' | grep -v 'Failed\]')
[ "${failed:-x}" = 1 ] || problems+=("expected exactly 1 failed test, got ${failed:-none}")
for line in "${failures[@]}"; do
  case "$line" in
    *"ERROR: Programlist 000->Program 000: has no name!!!") ;;
    *) problems+=("unexpected failure: $line") ;;
  esac
done
[ "${#failures[@]}" = 1 ] || problems+=("expected one failure block, got ${#failures[@]}")
[ "${passed:-0}" -gt 500 ] || problems+=("too few tests passed: ${passed:-0}")
# With a failed test the validator exits with -1 (255); a signal gives 128 + its number.
case "$rc" in 0|1|255) ;; *) problems+=("validator died with status $rc") ;; esac

if [ "${#problems[@]}" -gt 0 ]; then
  printf 'validator: %s\n' "${problems[@]}"
  grep -n -B3 'Failed' "$out" | head -n 60
  exit 1
fi
echo "validator: all tests pass but the accepted empty program name"
