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
  # One awk over the version needs: the highest per node, and each breach.
  report=$(printf '%s\n' "${versions[@]}" | awk -v floors="${floors[*]}" -v binary="$binary" '
    function newer(a, b,   x, y, n, i) {
      n = split(a, x, "."); split(b, y, ".")
      for (i = 1; i <= n || i in y; ++i) if (x[i] + 0 != y[i] + 0) return x[i] + 0 > y[i] + 0
      return 0
    }
    BEGIN {
      n = split(floors, f, " ")
      for (i = 1; i <= n; ++i) { node = f[i]; sub(/_[0-9.]*$/, "", node); floor[node] = substr(f[i], length(node) + 2) }
    }
    /_[0-9]/ {
      node = $0; sub(/_[0-9.]*$/, "", node); number = substr($0, length(node) + 2)
      if (!(node in floor)) print "FAIL " binary " needs " $0 ", a version node the list gives no floor for"
      else if (newer(number, floor[node])) print "FAIL " binary " needs " $0 ", above the floor " node "_" floor[node]
      if (!(node in top) || newer(number, top[node])) top[node] = number
    }
    END { for (node in top) printf "HIGHEST %s_%s\n", node, top[node] }')
  if grep -q '^FAIL' <<<"$report"; then
    grep '^FAIL' <<<"$report"
    failed=1
  fi
  echo "  highest versions: $(sed -n 's/^HIGHEST //p' <<<"$report" | LC_ALL=C sort | tr '\n' ' ')"
done
[ "$failed" = 0 ] && echo "every binary keeps to $list (built on $release)"
exit "$failed"
