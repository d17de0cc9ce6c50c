#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: MIT

# A receiving program built outside the project against an installed
# morovin-link-dev: with find_package(MorovinLink 1.0) (2.0 refused), and with
# `pkg-config --cflags morovin-link` alone; then, under a private /dev/shm,
# the player plays its phrase on a link channel and, as soon as it reports a
# publish, both receivers read that channel: what they read must be live and
# one of the notes the player reported.
#
#   run-consumer-test.sh PREFIX PLAYER BUNDLE
#     PREFIX  where the dev component is installed (/usr for the package;
#             the consumer test of the build installs it into a folder of its own)
#     PLAYER  the morovin-player to run, BUNDLE the VST3 bundle it plays
#   MOROVIN_CONSUMER_INSTALL_FROM=BUILD_DIR installs that tree's dev component
#   into PREFIX first (the consumer test of the build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
fail() {
  echo "FAIL $*"
  exit 1
}

# Under scripts/private-shm.sh: the player and each consumer given.
if [ "${1:-}" = --live-slot ]; then
  player_bin=$2 bundle=$3
  shift 3
  [ "${MOROVIN_PRIVATE_SHM:-}" = 1 ] || fail "--live-slot runs under scripts/private-shm.sh"
  exec {from_player}< <(exec "$player_bin" --bundle "$bundle" --events --channel 7 2>&1)
  player=$!
  outputs=()
  channel=""
  published=""
  while IFS= read -r line <&"$from_player"; do
    echo "player: $line"
    read -r kind _ note _ ch <<<"$line"
    [ "$kind" = publish ] || continue
    published+=" $note"
    if [ -z "$channel" ]; then
      channel=$ch
      for consumer in "$@"; do
        out=$("$consumer" "$channel") || fail "$consumer on channel $channel: status $?"
        outputs+=("$out")
      done
    fi
  done
  wait "$player" || fail "the player ended with status $?"
  [ -n "$channel" ] || fail "the player reported no publish"
  for out in "${outputs[@]}"; do
    echo "consumer: $out"
    read -r _ ch _ note _ _ _ _ state <<<"$out"
    [ "$ch" = "$channel" ] && [ "$state" = live ] || fail "the consumer did not read a live slot on channel $channel"
    [[ " $published " == *" $note "* ]] || fail "the consumer read note $note, which the player never published ($published)"
  done
  exit 0
fi

if [ -n "${MOROVIN_CONSUMER_INSTALL_FROM:-}" ]; then
  rm -rf "$1"
  cmake --install "$MOROVIN_CONSUMER_INSTALL_FROM" --component dev --prefix "$1" >/dev/null ||
    fail "cmake --install of the dev component failed"
fi
prefix=$(realpath "$1")
# The system's prefix is found as a receiver's build finds it, untold.
prefix_args=()
if [ "$prefix" != /usr ]; then
  prefix_args=(-DCMAKE_PREFIX_PATH="$prefix")
  export PKG_CONFIG_PATH="$prefix/share/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
fi
player_bin=$2
bundle=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/morovin-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

cp -r "$here" "$work/consumer"
rm -f "$work/consumer/run-consumer-test.sh"
cmake -S "$work/consumer" -B "$work/consumer-build" -G Ninja "${prefix_args[@]}" >/dev/null ||
  fail "find_package(MorovinLink 1.0 REQUIRED) failed"
grep -qx "MorovinLink_DIR:PATH=$prefix/share/cmake/MorovinLink" "$work/consumer-build/CMakeCache.txt" ||
  fail "the receiver did not find the package in $prefix: $(grep MorovinLink_DIR "$work/consumer-build/CMakeCache.txt")"
cmake --build "$work/consumer-build" >/dev/null || fail "the receiver did not build against Morovin::LinkReader"
sed 's/MorovinLink 1.0 REQUIRED/MorovinLink 2.0 REQUIRED/' "$work/consumer/CMakeLists.txt" > "$work/consumer/CMakeLists.v2"
mv "$work/consumer/CMakeLists.v2" "$work/consumer/CMakeLists.txt"
if cmake -S "$work/consumer" -B "$work/consumer-v2" "${prefix_args[@]}" >/dev/null 2>&1; then
  fail "find_package(MorovinLink 2.0) accepted version 1"
fi
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags morovin-link) "$here/consumer.c" -o "$work/consumer-pc" ||
  fail "the receiver did not compile with pkg-config --cflags morovin-link alone"
"$root/scripts/private-shm.sh" "$0" --live-slot "$player_bin" "$bundle" "$work/consumer-build/link-consumer" "$work/consumer-pc" ||
  fail "the receivers did not read the player's slot"
echo "PASS"
