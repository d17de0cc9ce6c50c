#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# CI on Debian trixie, from a bookworm (or any Debian) machine: makes a trixie
# root with debootstrap from the Debian archive this machine's apt sources
# name (scripts/debian-archive.sh), enters it with chroot and, in a clone of
# this repository's HEAD, runs what a new user runs and what CI checks there:
#   setup         the README's set-up (scripts/setup.sh)
#   build         the Release tree with the tests
#   plain         the plain suite (scripts/test.sh plain: Ardour 8 among them)
#   tidy          scripts/test.sh tidy, with clang-tidy 19
#   release       the packages built on bookworm (dist/, from scripts/package.sh)
#                 installed with apt, played by Ardour 8 and jalv, and purged:
#                 tests/system/release/run-release-test.sh on them as they are
#   install-demo  scripts/install.sh, as .ci/run runs it
#   asan, tsan, fuzz   scripts/test.sh's stages of those names, with clang 19
# Prints how long each stage took. MOROVIN_TRIXIE_STAGES="..." runs the stages
# after build named there (default: all of them, in the order above; also
# ctest:NAME, one test of the tree, while working on it); the
# release stage needs dist/ (MOROVIN_TRIXIE_DIST=DIR names another folder).
#
# The root is not a mount point inside the chroot, as in a package builder's
# chroot: the scripts must work there. Only proc, sys, dev, a tmpfs on
# /dev/shm and the caches below are mounted into it, all in a mount namespace
# of this script's own that ends with it.
#
# Caches, under $XDG_CACHE_HOME (or ~/.cache)/morovin-trixie-ci, so that a
# second run on one machine is fast; a cold run makes them:
#   base-*.tar.zst   the debootstrapped root (made again after a week)
#   apt/             the packages apt downloads inside the root
#   deps/            the set-up's dependency folder (JUCE, VST3 SDK, validator)
#   ccache/          the compiler cache of the build inside the root
#
#   MOROVIN_TRIXIE_CACHE=DIR   the cache folder
#   MOROVIN_TRIXIE_KEEP=1      keep the root (and its build) after the run
# Needs root: debootstrap, chroot and mount; .ci/run runs it through sudo
# where it is not root.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache="${MOROVIN_TRIXIE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morovin-trixie-ci}"
dist="${MOROVIN_TRIXIE_DIST:-$repo/dist}"
suite=trixie
# The install demo reconfigures build/ without the tests, so it comes after
# every stage that reads that tree as the tests left it.
read -r -a after_build <<<"${MOROVIN_TRIXIE_STAGES:-plain tidy release install-demo asan tsan fuzz}"

log() { printf '[trixie-ci] %s\n' "$*" >&2; }

# shellcheck source=scripts/lib/debian-root.sh
. "$repo/scripts/lib/debian-root.sh"
[ "$(id -u)" = 0 ] || { log "run this as root (debootstrap, chroot, mount)"; exit 1; }
debian_root_tools
# Every mount below lives in this namespace and goes with it, also when a
# stage fails.
debian_root_private_mounts MOROVIN_TRIXIE_NAMESPACE "$0" "$@"

mkdir -p "$cache/apt" "$cache/deps" "$cache/ccache"
exec 9>"$cache/lock"
flock -n 9 || { log "another run holds $cache/lock"; exit 1; }

timings=()
failed=0
# Runs one stage and notes its time. A failed build or earlier stage ends the
# run; the stages after the build each run whatever the others gave.
stage() {
  local name=$1 start status=0
  shift
  log "== $name"
  start=$(date +%s)
  "$@" || status=$?
  timings+=("$(printf '%-12s %5d s%s' "$name" $(($(date +%s) - start)) "$([ "$status" = 0 ] || echo "  FAILED ($status)")")")
  if [ "$status" != 0 ]; then
    failed=1
    case "$name" in
      root | mounts | clone | setup | build) report; exit "$status" ;;
    esac
  fi
}
report() {
  log "stage timings:"
  printf '  %s\n' "${timings[@]}" >&2
}

archive=$(debian_root_archive)
root="$cache/root"

make_root() {
  debian_root_make "$root" "$suite" "$archive" ca-certificates,git,sudo,locales "$cache/base-$suite" "$cache/debootstrap.log"
}

enter_root() {
  debian_root_mount "$root" || return 1
  mkdir -p "$root/root/.cache/ccache" "$root/root/.cache/morovin-midi-deps"
  mount --bind "$cache/apt" "$root/var/cache/apt/archives"
  mount --bind "$cache/deps" "$root/root/.cache/morovin-midi-deps"
  mount --bind "$cache/ccache" "$root/root/.cache/ccache"
  # The point of the exercise: inside, / is a plain folder.
  if chroot "$root" mountpoint -q /; then
    log "the root is a mount point inside the chroot; it must not be"
    return 1
  fi
}

clone() {
  git clone -q "$repo" "$root/root/morovin-midi"
  log "cloned $(git -C "$root/root/morovin-midi" log -1 --format='%h %s')"
}

# The release as bookworm built it, put where the clone would have made it,
# and tested as the bookworm release stage tests its own.
release() {
  if ! ls "$dist"/*.deb >/dev/null 2>&1; then
    log "no packages in $dist: run scripts/package.sh (bookworm) first, or MOROVIN_SKIP_RELEASE=1"
    return 1
  fi
  mkdir -p "$root/root/morovin-midi/dist"
  cp "$dist"/* "$root/root/morovin-midi/dist/" || return 1
  inside 'MOROVIN_RELEASE_SKIP_BUILD=1 MOROVIN_RELEASE_TEST_TREE=build tests/system/release/run-release-test.sh'
}

# Runs a command in the clone inside the root, as a user's login shell would,
# with the switches of scripts/test.sh's stages that were given.
passed=()
for v in MOROVIN_SKIP_SANITIZERS MOROVIN_SKIP_FUZZ MOROVIN_FUZZ_SECONDS; do
  if [ -n "${!v:-}" ]; then passed+=("$v=${!v}"); fi
done
inside() {
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "${passed[@]}" \
    /bin/bash -c 'cd /root/morovin-midi && '"$1"
}

trap 'debian_root_unmount "$root"' EXIT
stage root make_root
stage mounts enter_root
stage clone clone
stage setup inside 'scripts/setup.sh >/dev/null'
# No benchmarks: the cost gate's limits are counts of bookworm's code, and
# it runs there alone.
stage build inside 'BUILD_DIR=build scripts/build.sh test -DMOROVIN_BUILD_BENCHMARKS=OFF >/root/build.log 2>&1 ||
  { tail -n 80 /root/build.log; exit 1; }; echo "compiler warnings: $(grep -c "warning:" /root/build.log)"; ccache -s | grep -iE "hits|misses"'
for name in "${after_build[@]}"; do
  case "$name" in
    install-demo) stage install-demo inside 'MOROVIN_DEMO_FAST=1 scripts/private-shm.sh bash scripts/install.sh' ;;
    release)
      if [ "${MOROVIN_SKIP_RELEASE:-}" = 1 ]; then
        log "release left out (MOROVIN_SKIP_RELEASE=1)"
      else
        stage release release
      fi
      ;;
    plain | tidy | asan | tsan | fuzz) stage "$name" inside "scripts/test.sh $name" ;;
    # One test of the tree alone, as its CTest name (letters, digits, _).
    ctest:*)
      test_name=${name#ctest:}
      if [[ "$test_name" =~ ^[A-Za-z0-9_]+$ ]]; then
        stage "$name" inside "ctest --test-dir build --output-on-failure -V -R '^${test_name}\$'"
      else
        log "not a test name: $test_name"; failed=1
      fi
      ;;
    *) log "unknown stage $name"; failed=1 ;;
  esac
done
report
if [ "$failed" = 1 ] || [ "${MOROVIN_TRIXIE_KEEP:-}" = 1 ]; then
  log "the root stays at $root"
else
  debian_root_remove "$root"
fi
exit "$failed"
