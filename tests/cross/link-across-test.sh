#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The region's bytes across architectures: the cross-built player hosts the
# cross-built VST3 under the emulator and plays its phrase, and programs of
# the build machine read what it publishes: its morovin-linkmon (--json) and
# tests/system/consumer compiled here against include/morovin/link_reader.h.
#
#   link-across-test.sh EMULATOR PLAYER BUNDLE MONITOR CC INCLUDE_DIR
#
# EMULATOR is the emulator's command line as one argument, its words
# separated by spaces. Runs
# itself again under scripts/private-shm.sh, so that neither side sees the
# machine's region. Each reader reads after every publish the player reports:
# each read must be a note and frequency the player published (a later
# publish may land first, and the reads fall behind the phrase's bends), and
# each reader must find the slot live at least once, which holds the
# heartbeat's clock to the reader's. Once the player has ended, both must
# give exactly the last note and frequency it published, with one owner.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fail() {
  echo "FAIL $*"
  exit 1
}

if [ "${MOROVIN_PRIVATE_SHM:-}" != 1 ]; then
  exec "$root/scripts/private-shm.sh" "$0" "$@"
fi
[ $# = 6 ] || fail "usage: link-across-test.sh EMULATOR PLAYER BUNDLE MONITOR CC INCLUDE_DIR"
read -r -a emulator <<<"$1"
player=$2
bundle=$3
monitor=$4
cc=$5
include=$6
for f in "$player" "$monitor" "${emulator[0]}"; do
  [ -x "$f" ] || command -v "$f" >/dev/null || fail "$f is missing"
done
[ -d "$bundle" ] || fail "no bundle at $bundle"
command -v jq >/dev/null || fail "jq is missing (scripts/setup.sh installs it)"

machine=$(uname -m)
file_arch() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
[ "$(file_arch "$player")" != "$(file_arch "$monitor")" ] ||
  fail "the player and the monitor are built for one architecture ($(file_arch "$player")): nothing crosses"

work=$(mktemp -d "${TMPDIR:-/tmp}/morovin-across.XXXXXX")
trap 'rm -rf "$work"' EXIT
consumer="$work/link-consumer"
"$cc" -std=c11 -Wall -Wextra -Werror -I "$include" -o "$consumer" "$root/tests/system/consumer/consumer.c" ||
  fail "the consumer does not build against $include"
[ "$(file_arch "$consumer")" = "$(file_arch "$monitor")" ] || fail "$cc does not build for $machine"

# "NOTE FREQUENCY OWNER STATE" from each reader, frequency to 4 places as the
# player prints it.
read_consumer() {
  local out status=0
  out=$("$consumer" "$1") || status=$?
  # 0 live, 3 stale: both a read of the slot
  [ "$status" = 0 ] || [ "$status" = 3 ] || fail "the consumer on channel $1 ended with $status ($out)"
  read -r _ _ _ note _ frequency _ owner state <<<"$out"
  echo "$note $frequency $owner $state"
}
read_monitor() {
  "$monitor" --json | jq -r --argjson ch "$1" \
    '.slots[] | select(.channel == $ch) | "\(.note) \(.frequency) \(.ownerId) \(.state)"' |
    { read -r note frequency owner state; printf '%s %.4f %s %s\n' "$note" "$frequency" "$owner" "$state"; }
}

channel=5
exec {from_player}< <(exec "${emulator[@]}" "$player" --bundle "$bundle" --events --channel "$channel" 2>&1)
player_pid=$!
published=()
reads=()
while IFS= read -r line <&"$from_player"; do
  echo "player: $line"
  read -r kind _ note frequency ch <<<"$line"
  [ "$kind" = publish ] || continue
  [ "$ch" = "$channel" ] || fail "the player published on channel $ch, not $channel"
  published+=("$note $frequency")
  reads+=("consumer $(read_consumer "$channel")" "monitor $(read_monitor "$channel")")
done
wait "$player_pid" || fail "the player ended with status $?"
[ "${#published[@]}" -ge 3 ] || fail "the player published ${#published[@]} changes; its phrase has more"

live=""
for r in "${reads[@]}"; do
  echo "read while playing: $r"
  read -r who note frequency _ state <<<"$r"
  [ "$state" = live ] && live+=" $who"
  found=0
  for p in "${published[@]}"; do [ "$p" = "$note $frequency" ] && found=1; done
  [ "$found" = 1 ] || fail "$who read note $note at $frequency Hz, which the player never published"
done

for who in consumer monitor; do
  [[ "$live" == *" $who"* ]] || fail "$who never found the slot live"
done

last=${published[-1]}
after_consumer=$(read_consumer "$channel")
after_monitor=$(read_monitor "$channel")
echo "last published: $last"
echo "consumer after: $after_consumer"
echo "monitor after:  $after_monitor"
read -r note frequency owner _ <<<"$after_consumer"
[ "$note $frequency" = "$last" ] || fail "the consumer read $note at $frequency Hz after the end, not $last"
read -r mnote mfrequency mowner _ <<<"$after_monitor"
[ "$mnote $mfrequency" = "$last" ] || fail "the monitor read $mnote at $mfrequency Hz after the end, not $last"
if [ "$owner" != "$mowner" ] || [ "$owner" = 0 ]; then
  fail "the readers disagree on the owner ($owner, $mowner)"
fi
# The header too: its magic, and the slot published last.
"$monitor" --json | jq -e --argjson ch "$channel" '.magicValid and .latestChannel == $ch' >/dev/null ||
  fail "the monitor reads no valid magic or another latest channel than $channel in the header"
echo "PASS $(file_arch "$player") published, $(file_arch "$monitor") read: ${#published[@]} changes, ${#reads[@]} reads"
