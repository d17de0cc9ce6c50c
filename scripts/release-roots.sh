#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The release on systems that hold little more than what
# packaging/runtime-libraries lets the binaries take: for each suite given
# (default: bookworm trixie), a minimal debootstrap root (variant minbase,
# plus FreeType and fontconfig, and JACK and lilv for the LV2 host) from the
# Debian archive this machine's apt sources name (scripts/debian-archive.sh).
# Inside it, with nothing but dpkg:
#   1. the packages in dist/ install (`dpkg -i`: their Depends must be met by
#      what the root holds) into a root that has no libjpeg at all;
#   2. the installed morovin-player plays its phrase through the VST3 bundle
#      in /usr/lib/vst3, and morovin-linkmon shows the channel it plays on
#      live, holding a note of the phrase;
#   3. console jalv, on a JACK server with the dummy backend, runs the LV2
#      bundle in /usr/lib/lv2, and morovin-linkmon shows its channel live;
#   4. the player and the bundle from the archive for other distributions
#      play the phrase too.
# libpng's shared object is in every root, since FreeType depends on it on
# every distribution; the binaries do not use it (tests/plugin/abi).
#
# Each root is cached as a tarball under $XDG_CACHE_HOME (or ~/.cache)/
# morovin-release-roots, named after the archive, the suite and the package
# list, and made again after a week. Needs root: debootstrap, chroot, mount.
#
#   scripts/release-roots.sh [SUITE...]
#   scripts/release-roots.sh --prepare [SUITE...]   only make the cached roots
#   scripts/release-roots.sh --build SUITE...
#     dpkg-buildpackage on the source package in dist/ in a clean root of each
#     suite (minbase, build-essential and debhelper; the rest from its
#     Build-Depends through apt-get build-dep): on trixie with Debian's own
#     juce-modules-source, elsewhere with the build profile
#     pkg.morovin-midi.fetched-juce and the JUCE scripts/setup.sh fetched.
#     The packages land in build-package/SUITE/, their binaries checked
#     against packaging/runtime-libraries for that suite. apt's downloads and
#     a compiler cache per suite are kept beside the roots (for this
#     machine's own release, its own compiler cache; CCACHE_DISABLE=1 builds
#     without one). On this machine's own release, when dist/ holds packages
#     too, they must be the same bytes as the root's, unless the root and
#     the machine hold different versions of some package (listed). Not part
#     of CI: cold, each suite takes a full build of the plug-in.
#   MOROVIN_DIST_DIR             the packages to try (default: dist)
#   MOROVIN_RELEASE_ROOTS_CACHE  the cache folder
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath -m "${MOROVIN_DIST_DIR:-$repo/dist}")
cache="${MOROVIN_RELEASE_ROOTS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morovin-release-roots}"
prepare=0
mode=play
case "${1:-}" in
  --prepare) prepare=1; mode=prepare; shift ;;
  --build) prepare=1; mode=build; shift ;;
esac
suites=("$@")
[ "${#suites[@]}" -gt 0 ] || suites=(bookworm trixie)

log() { printf '[release-roots] %s\n' "$*" >&2; }
fail() {
  echo "FAIL $*"
  exit 1
}

# shellcheck source=scripts/lib/debian-root.sh
. "$repo/scripts/lib/debian-root.sh"
# The arguments as given, for running this script again.
again=()
[ "$mode" = play ] || again=("--$mode")
again+=("${suites[@]}")
[ "$(id -u)" = 0 ] || exec sudo -E "$0" "${again[@]}"
debian_root_tools
# Every mount below lives in this namespace and goes with it.
debian_root_private_mounts MOROVIN_RELEASE_ROOTS_NAMESPACE "$0" "${again[@]}"

debs=()
archive_tar=""
if [ "$prepare" = 0 ]; then
  for pkg in morovin-midi-vst3 morovin-midi-lv2 morovin-midi-tools morovin-link-dev; do
    deb=$(ls "$dist/${pkg}"_*.deb 2>/dev/null | head -n 1 || true)
    [ -n "$deb" ] || fail "no $pkg package in $dist: run scripts/package.sh first"
    debs+=("$deb")
  done
  archive_tar=$(ls "$dist"/morovin-midi-*-linux-*.tar.gz 2>/dev/null | head -n 1 || true)
  [ -n "$archive_tar" ] || fail "no archive for other distributions in $dist"
fi

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
trap 'debian_root_unmount "$cache"' EXIT
archive=$(debian_root_archive)
# The runtime libraries come with these, and jalv's own from its package.
include=libstdc++6,zlib1g,libfreetype6,libfontconfig1,jackd2,liblilv-0-0,libsuil-0-0,libsratom-0-0,libserd-0-0

# jalv's console host alone: its package brings GTK and Qt.
console_jalv() {
  chroot "$1" sh -c 'cd /tmp && apt-get download -q jalv >/dev/null && dpkg-deb --fsys-tarfile jalv_*.deb |
    tar -xO ./usr/bin/jalv > /usr/local/bin/jalv && chmod 0755 /usr/local/bin/jalv && rm jalv_*.deb && apt-get clean'
}

make_root() {
  local suite=$1 root=$2
  debian_root_make "$root" "$suite" "$archive" "$include" "$cache/$suite" "$cache/debootstrap-$suite.log" console_jalv
}

# Runs a shell command inside the root, with a /dev/shm of its own.
inside() {
  chroot "$1" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    /bin/sh -c "$2"
}

try_suite() {
  local suite=$1 root="$cache/root-$1" out channel
  make_root "$suite" "$root"
  debian_root_mount "$root"
  mkdir -p "$root/tmp/release"
  cp "${debs[@]}" "$archive_tar" "$root/tmp/release/"

  echo "== $suite: $(inside "$root" 'cat /etc/debian_version'), glibc $(inside "$root" 'ldd --version | head -n 1 | sed "s/.* //"')"
  jpeg=$(inside "$root" 'find / -xdev -name "libjpeg.so*" 2>/dev/null' || true)
  [ -z "$jpeg" ] || fail "$suite: the root holds $jpeg"
  inside "$root" 'dpkg -i /tmp/release/*.deb' >/dev/null || fail "$suite: dpkg -i refused the packages"
  inside "$root" 'dpkg-query -W -f="\${Package} \${Version}: \${Depends}\n" morovin-midi-vst3 morovin-midi-lv2 morovin-midi-tools'

  echo "== $suite: morovin-player through /usr/lib/vst3"
  # In real time, so that the monitor reads the channel while it plays: as
  # soon as the player reports its first publish.
  inside "$root" '
    morovin-player --events --bundle "/usr/lib/vst3/Morovin MIDI.vst3" >/tmp/player.out 2>&1 &
    player=$!
    for i in $(seq 400); do grep -q "^publish" /tmp/player.out && break; sleep 0.05; done
    morovin-linkmon --json >/tmp/linkmon.json
    wait $player' || fail "$suite: the player failed: $(cat "$root/tmp/player.out")"
  out=$(cat "$root/tmp/player.out")
  echo "$out"
  check_phrase "$suite" "$out"
  channel=$(awk '$1 == "publish" { print $5; exit }' <<<"$out")
  check_monitor "$suite" "$(cat "$root/tmp/linkmon.json")" "$channel" "$(awk '$1 == "publish" { print $3 }' <<<"$out")"

  echo "== $suite: jalv on the LV2 bundle in /usr/lib/lv2"
  check_lv2 "$suite" "$root"

  echo "== $suite: the archive for other distributions"
  out=$(inside "$root" 'cd /tmp/release && tar -xzf morovin-midi-*-linux-*.tar.gz && cd morovin-midi-*-linux-*/ &&
    bin/morovin-player --fast --events --channel 9 --bundle "$PWD/Morovin MIDI.vst3"') ||
    fail "$suite: the archive's player failed: $out"
  check_phrase "$suite" "$out"
  echo "the archive's player played the phrase on channel 9"

  debian_root_remove "$root"
}

# The built-in phrase: C4, E4, a chord whose lowest recent note is A4, and a
# bend on A3 (MIDI notes 60, 64, 69, 57).
check_phrase() {
  local suite=$1 out=$2 note
  for note in 60 64 69 57; do
    awk -v n="$note" '$1 == "publish" && $3 == n { found = 1 } END { exit !found }' <<<"$out" ||
      fail "$suite: the player never published note $note"
  done
}

# A morovin-linkmon --json snapshot must show CHANNEL live, holding one of
# NOTES.
check_monitor() {
  local suite=$1 json=$2 channel=$3 notes=$4
  echo "morovin-linkmon: $json"
  python3 - "$json" "$channel" "$notes" <<'PY' || fail "$suite: the monitor does not show channel $channel live with a note of the phrase"
import json, sys
snapshot, channel, notes = json.loads(sys.argv[1]), int(sys.argv[2]), sys.argv[3].split()
rows = [r for r in snapshot["slots"] if r["channel"] == channel]
sys.exit(0 if rows and rows[0]["state"] == "live" and str(rows[0]["note"]) in notes else 1)
PY
}

check_lv2() {
  local suite=$1 root=$2 json
  # The server and the host in the background of one shell in the root; the
  # host reports each block's run through the link region, which the monitor
  # reads while both still run.
  inside "$root" '
    export JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER=morovin-roots
    jackd --no-realtime -d dummy -r 48000 -p 256 >/tmp/jackd.log 2>&1 &
    server=$!
    for i in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
    # Its standard input stays open until it is stopped.
    rm -f /tmp/jalv.in && mkfifo /tmp/jalv.in
    jalv urn:ostrevan:morovin-midi </tmp/jalv.in >/tmp/jalv.log 2>&1 &
    host=$!
    exec 3>/tmp/jalv.in
    for i in $(seq 200); do morovin-linkmon --json | grep -q "\"state\": *\"live\"" && break; sleep 0.1; done
    morovin-linkmon --json > /tmp/linkmon.json
    kill $host $server 2>/dev/null
    exec 3>&-
    wait
    true' || true
  echo "jalv: $(head -n 5 "$root/tmp/jalv.log" | tr '\n' ' ')"
  json=$(cat "$root/tmp/linkmon.json" 2>/dev/null || true)
  echo "morovin-linkmon: $json"
  python3 - "$json" <<'PY' || { cat "$root/tmp/jackd.log" "$root/tmp/jalv.log"; fail "$suite: the LV2 bundle in jalv published nothing live"; }
import json, sys
rows = json.loads(sys.argv[1] or "{}").get("slots", [])
sys.exit(0 if any(r["state"] == "live" for r in rows) else 1)
PY
}

build_in_root() {
  local suite=$1 root="$cache/build-root-$1" version profile=() deps="" out
  local dsc
  dsc=$(ls "$dist"/morovin-midi_*.dsc 2>/dev/null | head -n 1 || true)
  [ -n "$dsc" ] || fail "no source package in $dist: run scripts/package.sh first"
  version=$(sed -n 's/^Version: //p' "$dsc")
  debian_root_make "$root" "$suite" "$archive" build-essential,debhelper,ccache,ca-certificates \
    "$cache/build-$suite" "$cache/debootstrap-build-$suite.log"
  # The release's updates and security fixes too, from where this machine
  # takes its own, the root upgraded to them before the build: the image
  # libraries are linked in statically, and a build compares with this
  # machine's only on the same toolchain.
  local security
  security=$(apt-get indextargets --format '$(SITE) $(RELEASE)' 'Created-By: Packages' 2>/dev/null |
    awk '$2 ~ /-security$/ { print $1; exit }')
  { echo "deb $archive $suite-updates main"
    [ -z "$security" ] || echo "deb $security $suite-security main"; } >"$root/etc/apt/sources.list.d/updates.list"
  mkdir -p "$cache/apt-$suite" "$cache/ccache-$suite" "$root/root/.cache/ccache" "$root/build"
  debian_root_mount "$root"
  mount --bind "$cache/apt-$suite" "$root/var/cache/apt/archives"
  # The machine's own compiler cache where the root is of its release.
  local ccache_dir="$cache/ccache-$suite"
  if [ "$suite" = "$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)" ]; then
    ccache_dir=$(ccache -k cache_dir 2>/dev/null || echo "$ccache_dir")
  fi
  mkdir -p "$ccache_dir"
  mount --bind "$ccache_dir" "$root/root/.cache/ccache"
  if [ "$suite" != trixie ]; then
    # This release's JUCE is older: the tree the set-up fetched, at the same path.
    deps=$("$repo/scripts/setup.sh" | tail -n 1)
    mkdir -p "$root$deps"
    mount --bind -o ro "$deps" "$root$deps"
    profile=(-Ppkg.morovin-midi.fetched-juce)
  fi
  cp "$dsc" "${dsc%.dsc}.tar.xz" "$root/build/"
  local started=$SECONDS
  out=$(inside "$root" "set -e; cd /build && rm -rf morovin-midi-$version && dpkg-source -x $(basename "$dsc") >/dev/null
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get upgrade -y -q >/tmp/upgrade.log 2>&1 ||
      { tail -n 20 /tmp/upgrade.log; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q --no-install-recommends \
      ${profile[*]:+--build-profiles=pkg.morovin-midi.fetched-juce} ./morovin-midi-$version >/tmp/build-dep.log 2>&1 ||
      { tail -n 20 /tmp/build-dep.log; exit 1; }
    echo \"build dependencies: \$(grep -c '^Setting up' /tmp/build-dep.log) packages set up in the root\"
    cd morovin-midi-$version && CCACHE_BASEDIR=/build/morovin-midi-$version CCACHE_STATSLOG=/tmp/ccache-stats.log \
      ${CCACHE_DISABLE:+CCACHE_DISABLE=$CCACHE_DISABLE} MOROVIN_DEPS=$deps dpkg-buildpackage -b --no-sign ${profile[*]} >/tmp/build.log 2>&1 ||
      { tail -n 60 /tmp/build.log; exit 1; }
    if [ -n \"${CCACHE_DISABLE:-}\" ]; then echo 'compiler cache: disabled'
    else echo 'compiler cache, this build:'; CCACHE_STATSLOG=/tmp/ccache-stats.log ccache --show-log-stats 2>/dev/null | grep -iE 'hits|misses' || true; fi") ||
    { echo "$out"; fail "$suite: dpkg-buildpackage failed"; }
  echo "$out"
  mkdir -p "$repo/build-package/$suite"
  rm -f "$repo/build-package/$suite"/*.deb
  cp "$root"/build/*.deb "$repo/build-package/$suite/"
  echo "$suite: dpkg-buildpackage made $(cd "$repo/build-package/$suite" && ls *.deb | tr '\n' ' ')in $((SECONDS - started)) s"
  mkdir -p "$root/build/unpacked"
  for deb in "$repo/build-package/$suite"/*.deb; do dpkg-deb -x "$deb" "$root/build/unpacked"; done
  mapfile -t elves < <(find "$root/build/unpacked" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' sh {} \; -print)
  "$repo/tests/plugin/abi/check-binaries.sh" "$repo/packaging/runtime-libraries" --release "$suite" "${elves[@]}" ||
    fail "$suite: the binaries built there need more than packaging/runtime-libraries allows"
  same_as_dist "$suite" "$root"
  debian_root_remove "$root"
}

# On this machine's own release, the packages in dist/ (scripts/package.sh,
# another folder, maybe another compiler cache) are the same bytes as the
# root's, unless the two hold different versions of some package.
same_as_dist() {
  local suite=$1 root=$2 deb differ=0 toolchain
  [ "$suite" = "$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)" ] || return 0
  ls "$dist"/*.deb >/dev/null 2>&1 || return 0
  for deb in "$repo/build-package/$suite"/*.deb; do
    [ -f "$dist/${deb##*/}" ] || fail "$suite: dist/ holds no ${deb##*/}: packages of another version?"
    if cmp -s "$deb" "$dist/${deb##*/}"; then
      echo "same as dist/: $(sha256sum "$deb" | cut -d' ' -f1)  ${deb##*/}"
    else
      echo "differs from dist/: ${deb##*/}"
      differ=1
    fi
  done
  [ "$differ" = 1 ] || return 0
  toolchain=$(join <(inside "$root" "dpkg-query -W -f='\${Package}:\${Architecture} \${Version}\n'" | sort) \
    <(dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' | sort) | awk '$2 != $3')
  [ -n "$toolchain" ] || fail "$suite: the same source and packages built the same way differ from dist/"
  echo "the root and this machine hold different versions (package, root, machine):"
  echo "$toolchain"
}

if [ "$mode" = build ]; then
  for suite in "${suites[@]}"; do build_in_root "$suite"; done
  exit 0
fi
if [ "$prepare" = 1 ]; then
  for suite in "${suites[@]}"; do
    make_root "$suite" "$cache/root-$suite"
    debian_root_remove "$cache/root-$suite"
  done
  exit 0
fi
for suite in "${suites[@]}"; do try_suite "$suite"; done
echo "PASS: ${suites[*]}"
