#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The release as a user gets it, on this machine: makes dist/ with
# scripts/package.sh, then
#   1. lintian on the binary packages and the source package: no error, no
#      warning that an override in packaging/debian does not give a reason
#      for; every binary in them kept to packaging/runtime-libraries
#      (tests/plugin/abi/check-binaries.sh), and every package they depend on or
#      recommend named there (or one of the release's own);
#   2. `apt-get install ./dist/*.deb`;
#   3. from the installed files alone: the Ardour test on the bundle in
#      /usr/lib/vst3, the LV2 bundle found in /usr/lib/lv2 by lv2info (and
#      by lilv as of class lv2:MIDIPlugin), the Ardour test and the jalv suite on it, the tools
#      from PATH and their manual pages, and
#      tests/system/consumer built outside the project (find_package, then
#      pkg-config alone) reading the slot that the installed player
#      publishes into, under a private /dev/shm;
#   4. `apt-get purge` leaves none of the packages' files behind and leaves
#      the user's own copy in ~/.vst3 alone.
# Runs as root or as a user with sudo. Refuses to start when a bundle that no
# package owns is in /usr/lib/vst3 or /usr/lib/lv2 (a `cmake --install
# --prefix /usr`): the packages would take it over and purge it.
#
#   MOROVIN_RELEASE_SKIP_BUILD=1   test the packages already in dist/ (on
#                                  trixie, scripts/trixie-ci.sh: the ones built
#                                  on bookworm)
#   MOROVIN_RELEASE_TEST_TREE=DIR  the build tree with the tests whose jalv
#                                  suite plays the installed LV2 (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
cd "$root"
dist=$(realpath -m "${MOROVIN_DIST_DIR:-dist}")
test_tree=$(realpath -m "${MOROVIN_RELEASE_TEST_TREE:-build}")
jalv_test="$test_tree/tests/hosts/jalv/jalv_test"
lv2_class="$test_tree/tests/plugin/lv2bundle/lv2_class"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
apt_get=($SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)

packages=(morovin-midi-vst3 morovin-midi-lv2 morovin-midi-tools morovin-link-dev)
bundle="/usr/lib/vst3/Morovin MIDI.vst3"
lv2_bundle=/usr/lib/lv2/morovin-midi.lv2
lv2_uri=urn:ostrevan:morovin-midi

fail() {
  echo "FAIL $*"
  exit 1
}
step() { echo "== $*"; }

[ -x "$jalv_test" ] || fail "no jalv suite at $jalv_test: build the tests first (MOROVIN_RELEASE_TEST_TREE)"
[ -x "$lv2_class" ] || fail "no lv2_class at $lv2_class: build the tests first (MOROVIN_RELEASE_TEST_TREE)"
for pkg in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
    step "purging $pkg left from an earlier run"
    "${apt_get[@]}" purge "$pkg" >/dev/null
  fi
done
for b in "$bundle" "$lv2_bundle"; do
  if [ -e "$b" ] && ! dpkg -S "$b" >/dev/null 2>&1; then
    fail "$b is there and no package owns it (an earlier cmake --install?): remove it first"
  fi
done

if [ "${MOROVIN_RELEASE_SKIP_BUILD:-}" != 1 ]; then
  MOROVIN_DIST_DIR="$dist" scripts/package.sh
fi
debs=()
for pkg in "${packages[@]}"; do
  deb=$(ls "$dist/${pkg}"_*.deb 2>/dev/null | head -n 1 || true)
  [ -n "$deb" ] || fail "no $pkg package in $dist"
  debs+=("$deb")
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morovin-release.XXXXXX")
user_copy="$HOME/.vst3/Morovin MIDI.vst3"
made_user_copy=0
cleanup() {
  if [ "$made_user_copy" = 1 ]; then
    rm -rf "$user_copy"
    rmdir "$HOME/.vst3" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

dsc=$(ls "$dist"/morovin-midi_*.dsc 2>/dev/null | head -n 1 || true)
[ -n "$dsc" ] || fail "no source package in $dist"
step "lintian"
# Without --show-overrides: lintian 2.116 counts an overridden error it shows
# (the embedded libpng) as a failure.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "${debs[@]}" "$dsc" ||
  fail "lintian found errors or warnings without an override"

step "what the packages need of the system"
list=packaging/runtime-libraries
mkdir -p "$work/unpacked"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/unpacked"; done
mapfile -t elves < <(find "$work/unpacked" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' sh {} \; -print)
[ "${#elves[@]}" = 4 ] || fail "expected four binaries in the packages, found ${#elves[@]}"
tests/plugin/abi/check-binaries.sh "$list" "${elves[@]}" || fail "a packaged binary needs more than $list allows"
allowed=$(sed -e 's/#.*//' "$list" | awk '$1 == "library" || $1 == "window" { print $3 }'; printf '%s\n' "${packages[@]}")
for deb in "${debs[@]}"; do
  for field in Depends Recommends Suggests; do
    for name in $(dpkg-deb -f "$deb" "$field" | tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | grep -v '^$'); do
      grep -qx "$name" <<<"$allowed" || fail "$(basename "$deb") has $name in $field, which $list does not name"
    done
  done
  echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
done

# A user's own copy of the plug-in, which no package step may touch: the one
# already there, or one from the release archive for the length of the test.
if [ ! -e "$user_copy" ]; then
  tar -xzf "$dist"/morovin-midi-*-linux-*.tar.gz -C "$work"
  mkdir -p "$HOME/.vst3"
  cp -r "$work"/morovin-midi-*-linux-*/"Morovin MIDI.vst3" "$user_copy"
  made_user_copy=1
fi
listing() { (cd "$HOME/.vst3" && find . -printf '%p %y %s %m %T@\n' | LC_ALL=C sort; find . -type f -exec md5sum {} + | LC_ALL=C sort); }
listing > "$work/user-before"

# Which of the packages' paths exist before they are installed (/usr, ...).
for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done | sed -e 's|^\./|/|' -e 's|/$||' |
  grep -v '^$' | LC_ALL=C sort -u > "$work/paths"
while IFS= read -r p; do [ -e "$p" ] && echo "$p"; done < "$work/paths" > "$work/existed" || true

step "apt-get install ./dist/*.deb"
(cd "$dist" && "${apt_get[@]}" install --no-install-recommends "${debs[@]/#$dist/.}" >/dev/null)
for pkg in "${packages[@]}"; do dpkg -L "$pkg"; done | grep -vx '/\.' | LC_ALL=C sort -u > "$work/owned"
[ -f "$bundle/Contents/$(uname -m)-linux/Morovin MIDI.so" ] || fail "the package put no module in $bundle"

step "Ardour on the bundle in /usr/lib/vst3"
MOROVIN_ARDOUR_BUNDLE="$bundle" scripts/private-shm.sh tests/hosts/ardour/run-ardour-test.sh - - ||
  fail "the Ardour test failed on the installed bundle"

step "the LV2 bundle in /usr/lib/lv2, as LV2 hosts find it"
[ -f "$lv2_bundle/morovin-midi.so" ] || fail "the package put no module in $lv2_bundle"
# The system folder of the hosts' default search path: a user's own copy in
# ~/.lv2 (scripts/install.sh puts one there) comes first on that path.
lv2_info=$(LV2_PATH=/usr/lib/lv2 lv2info "$lv2_uri") || fail "lv2info does not find $lv2_uri in /usr/lib/lv2"
grep -qx $'\tBundle: *file://'"$lv2_bundle"/ <<<"$lv2_info" || fail "lv2info finds $lv2_uri elsewhere: $(grep Bundle: <<<"$lv2_info")"
# The class by its URI: its label is whatever the system's bundles call it.
class=$(LV2_PATH=/usr/lib/lv2 "$lv2_class" "$lv2_uri") || fail "lilv does not find $lv2_uri in /usr/lib/lv2"
class_uri=$(head -n 1 <<<"$class")
[ "$class_uri" = http://lv2plug.in/ns/lv2core#MIDIPlugin ] || fail "lilv classes $lv2_uri as $class_uri, not lv2:MIDIPlugin"
echo "lv2info: $lv2_uri in $lv2_bundle; lilv: class lv2:MIDIPlugin ($(grep Class: <<<"$lv2_info" | sed 's/^[[:space:]]*//'))"
scripts/private-shm.sh tests/hosts/ardour/run-ardour-test.sh --lv2 "$lv2_bundle" "$lv2_class" ||
  fail "the Ardour test failed on the installed LV2 bundle"
MOROVIN_TEST_LV2_DIR=/usr/lib/lv2 MOROVIN_PRIVATE_SHM_SIZE=256m scripts/private-shm.sh "$jalv_test" ||
  fail "the jalv suite failed on the installed LV2 bundle"

step "the tools from PATH, their manual pages"
for tool in morovin-linkmon morovin-player; do
  [ "$(command -v "$tool")" = "/usr/bin/$tool" ] || fail "$tool is not /usr/bin/$tool on PATH"
  page=$(man -w "$tool") || fail "man finds no page for $tool"
  echo "$tool: $page"
  man -P cat "$tool" 2>/dev/null | grep -q "^NAME" || fail "man $tool renders no NAME section"
done
morovin-linkmon --help | grep -q -- '--watch' || fail "morovin-linkmon --help"
# The monitor reads the region the installed player has just left behind.
scripts/private-shm.sh sh -c 'morovin-player --fast --bundle "$1" >/dev/null 2>&1 && morovin-linkmon' sh "$bundle" ||
  fail "morovin-linkmon could not read the region after the player ran"

step "a receiver outside the build: find_package(MorovinLink 1.0), pkg-config"
[ "$(pkg-config --modversion morovin-link)" = "$(dpkg-query -W -f='${Version}' morovin-link-dev)" ] ||
  fail "morovin-link.pc and the package disagree on the version"
tests/system/consumer/run-consumer-test.sh /usr morovin-player "$bundle" ||
  fail "the receivers did not build against the package or did not read the installed player's slot"

step "apt-get purge"
"${apt_get[@]}" purge "${packages[@]}" >/dev/null
for pkg in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'installed' || fail "$pkg is still installed"
done
left=$(LC_ALL=C comm -23 "$work/owned" "$work/existed" | while IFS= read -r p; do [ ! -e "$p" ] || echo "$p"; done)
[ -z "$left" ] || fail "purge left behind: $left"
listing > "$work/user-after"
diff "$work/user-before" "$work/user-after" || fail "the packages touched $HOME/.vst3"
echo "purge removed all $(wc -l < "$work/owned") paths, and $HOME/.vst3 is as it was"

step "sizes"
(cd "$dist" && for f in *; do printf '%10s  %s\n' "$(du -k --apparent-size "$f" | cut -f1) KiB" "$f"; done)
echo "PASS"
