#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Holds binaries to the list of what they may take from the system
# (packaging/runtime-libraries):
#   check-binaries.sh LIST [--release NAME] BINARY...
#     every NEEDED entry must be a library of the list, and every symbol
#     version a binary needs at most the floor of its node (GLIBC, GLIBCXX,
#     ...) for the release it was built on (default: this machine's); a node
#     the list gives no floor fails too
#   check-binaries.sh LIST --docs FILE...
#     each file must state the floor of the release that releases are built
#     on ("glibc 2.35", "GLIBCXX_3.4.30")
# Prints what each binary needs; exits 1 naming every breach.
set -euo pipefail
list=${1:?usage: check-binaries.sh LIST [--release NAME] BINARY... | LIST --docs FILE...}
shift
[ -f "$list" ] || { echo "no list at $list"; exit 2; }

entries() { sed -e 's/#.*//' "$list" | awk -v kind="$1" '$1 == kind { $1 = ""; sub(/^ /, ""); print }'; }
release_default=$(entries release | head -n 1)
floor_of() { entries floor | awk -v r="$1" '$1 == r { print $2 }'; }

failed=0
breach() {
  echo "FAIL $*"
  failed=1
}

if [ "${1:-}" = --docs ]; then
  shift
  [ -n "$release_default" ] || { echo "the list names no release"; exit 2; }
  glibc=$(floor_of "$release_default" | sed -n 's/^GLIBC_//p')
  glibcxx=$(floor_of "$release_default" | grep '^GLIBCXX_' || true)
  [ -n "$glibc" ] && [ -n "$glibcxx" ] || { echo "no GLIBC or GLIBCXX floor for $release_default"; exit 2; }
  for doc in "$@"; do
    grep -q "glibc $glibc" "$doc" || breach "$doc does not state the glibc floor: glibc $glibc"
    grep -q "$glibcxx" "$doc" || breach "$doc does not state the libstdc++ floor: $glibcxx"
  done
  [ "$failed" = 0 ] && echo "the documents state the floor: glibc $glibc, $glibcxx"
  exit "$failed"
fi

release=$({ sed -n 's/^VERSION_CODENAME=//p' /etc/os-release 2>/dev/null || true; } | tr -d '"')
if [ "${1:-}" = --release ]; then
  release=$2
  shift 2
fi
mapfile -t floors < <(floor_of "$release")
[ "${#floors[@]}" -gt 0 ] || { echo "FAIL the list has no floor for binaries built on '$release': measure one and add it"; exit 1; }
mapfile -t sonames < <(entries library | awk '{ print $1 }')
[ "$#" -gt 0 ] || { echo "no binaries given"; exit 2; }

for binary in "$@"; do
  [ -f "$binary" ] || { breach "$binary is missing"; continue; }
  mapfile -t needed < <(readelf -dW "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  # Version needs: each "Name: NODE_VERSION" under the files they come from.
  mapfile -t versions < <(readelf -VW "$binary" | sed -n 's/.*Name: \([A-Za-z_]*_[0-9][0-9.]*\) .*/\1/p' | sort -uV)
  echo "$binary"
  echo "  needs: ${needed[*]:-nothing}"
  for lib in "${needed[@]}"; do
    allowed=0
    for pattern in "${sonames[@]}"; do
      # shellcheck disable=SC2053
      [[ "$lib" == $pattern ]] && allowed=1
    done
    [ "$allowed" = 1 ] || breach "$binary needs $lib, which is not in $list"
  done
  highest=()
  for version in "${versions[@]}"; do
    node=${version%_*}
    number=${version##*_}
    floor=$(printf '%s\n' "${floors[@]}" | sed -n "s/^${node}_//p")
    if [ -z "$floor" ]; then
      breach "$binary needs $version, a version node the list gives no floor for"
    elif [ "$(printf '%s\n%s\n' "$number" "$floor" | sort -V | tail -n 1)" != "$floor" ]; then
      breach "$binary needs $version, above the floor ${node}_$floor"
    fi
  done
  for node in $(printf '%s\n' "${versions[@]}" | sed 's/_[0-9.]*$//' | sort -u); do
    highest+=("$(printf '%s\n' "${versions[@]}" | grep "^${node}_[0-9]" | sort -V | tail -n 1)")
  done
  echo "  highest versions: ${highest[*]:-none}"
done
[ "$failed" = 0 ] && echo "every binary keeps to $list (built on $release)"
exit "$failed"
