#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

#   abi-test.sh LIST README INSTALL --shipped BINARY... --refused 'BINARY|MESSAGE'...
# The shipped binaries and the two documents pass check-binaries.sh; each
# refused binary fails it with MESSAGE among its reasons, and so does a
# document that states no floor.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/check-binaries.sh"
list=$1 readme=$2 install=$3
shift 3
[ "$1" = --shipped ] || { echo "usage: abi-test.sh LIST README INSTALL --shipped ... --refused ..."; exit 2; }
shift
shipped=()
while [ "$#" -gt 0 ] && [ "$1" != --refused ]; do
  shipped+=("$1")
  shift
done
shift
failed=0

echo "== the shipped binaries"
"$check" "$list" "${shipped[@]}" || failed=1
echo "== the README and INSTALL.txt"
"$check" "$list" --docs "$readme" "$install" || failed=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Needs a recent Linux.\n' > "$work/no-floor.txt"
cases=("$@" "--docs $work/no-floor.txt|does not state the glibc floor")
for case in "${cases[@]}"; do
  subject=${case%%|*}
  message=${case#*|}
  echo "== refused: $subject"
  # shellcheck disable=SC2086
  if out=$(if [[ "$subject" == --docs* ]]; then "$check" "$list" $subject; else "$check" "$list" "$subject"; fi); then
    echo "$out"
    echo "FAIL the check passed $subject"
    failed=1
  elif ! grep -qF -- "$message" <<<"$out"; then
    echo "$out"
    echo "FAIL the check refused $subject, but not with: $message"
    failed=1
  else
    grep -F -- "$message" <<<"$out"
  fi
done
exit "$failed"
