#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# scripts/debian-archive.sh against apt source files written here: which
# entry it takes, and that it refuses rather than guesses. Every host named
# here is under the reserved .example domain: the lookup only reads apt's
# configuration, so none of them is ever contacted.
set -uo pipefail
lookup="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME EXPECTED: runs the lookup on $work/apt; EXPECTED "!" means it must fail.
check() {
  local name="$1" expected="$2" out rc
  out=$(APT_ETC="$work/apt" OS_RELEASE="$work/os-release" MOROVIN_DEBIAN_MIRROR="${override:-}" \
        "$lookup" 2>"$work/stderr")
  rc=$?
  if [ "$expected" = "!" ]; then
    if [ $rc = 0 ]; then echo "FAIL $name: expected a refusal, got '$out'"; failures=$((failures + 1)); return; fi
    if ! grep -q MOROVIN_DEBIAN_MIRROR "$work/stderr"; then
      echo "FAIL $name: the refusal does not name MOROVIN_DEBIAN_MIRROR"; failures=$((failures + 1)); return
    fi
  elif [ $rc != 0 ] || [ "$out" != "$expected" ]; then
    echo "FAIL $name: expected '$expected', got '$out' (exit $rc): $(cat "$work/stderr")"
    failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

fresh() {
  rm -rf "$work/apt"
  mkdir -p "$work/apt/sources.list.d"
  printf 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_CODENAME=bookworm\n' > "$work/os-release"
  override=""
}

keyring=/usr/share/keyrings/debian-archive-keyring.gpg

fresh
cat > "$work/apt/sources.list.d/debian.sources" <<S
Types: deb
# a comment naming http://comment.example/debian
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: $keyring

Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
Enabled: no
Signed-By: $keyring

Types: deb deb-src
URIs: http://mirror.example/debian/ http://second.example/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: $keyring
S
check "deb822: release suite, enabled, first URI, no trailing slash" "http://mirror.example/debian"

fresh
cat > "$work/apt/sources.list.d/other.sources" <<S
Types: deb
URIs: https://vendor.example/apt
Suites: bookworm
Components: main
Signed-By: /etc/apt/keyrings/vendor.gpg
S
cat > "$work/apt/sources.list.d/debian.sources" <<S
types: deb
uris: https://mirror.example/debian
suites: bookworm
components: main
signed-by: /usr/share/keyrings/debian-archive-keyring.pgp
S
check "deb822: another keyring is not the archive's; keys in any case" "https://mirror.example/debian"

fresh
cat > "$work/apt/sources.list.d/inline.sources" <<S
Types: deb
URIs: http://inline.example/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBF...
 -----END PGP PUBLIC KEY BLOCK-----
S
check "deb822: an inline key is no archive keyring" "!"

fresh
cat > "$work/apt/sources.list" <<S
deb cdrom:[Debian GNU/Linux 12]/ bookworm main
deb [arch=amd64 signed-by=/etc/apt/keyrings/docker.gpg] https://docker.example/linux/debian bookworm stable
deb http://plain.example/debian bookworm main contrib
deb [ arch=amd64 signed-by=$keyring ] http://signed.example/debian/ bookworm main # comment
S
check "one-line: a signed entry before an unsigned one" "http://signed.example/debian"

fresh
cat > "$work/apt/sources.list" <<S
deb http://old.example/debian bullseye main
deb http://plain.example/debian bookworm contrib
  deb http://plain.example/debian bookworm main
S
check "one-line: unsigned, needs the release and main" "http://plain.example/debian"

fresh
echo "deb [signed-by=$keyring] http://old.example/debian bullseye main" > "$work/apt/sources.list"
check "only another release" "!"

fresh
echo "deb [signed-by=$keyring] http://old.example/debian bullseye main" > "$work/apt/sources.list"
override="http://own.example/debian/"
check "MOROVIN_DEBIAN_MIRROR wins" "http://own.example/debian"

fresh
rm "$work/os-release"
echo "deb [signed-by=$keyring] http://mirror.example/debian bookworm main" > "$work/apt/sources.list"
check "no release codename" "!"

exit $((failures > 0))
