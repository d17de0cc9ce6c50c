#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The install's demo: plays a short built-in phrase through a bundle and shows
# what it published, as the receiving synth would see it. The player starts on
# the first link channel no live instance holds, so a DAW playing meanwhile
# keeps its channels; the monitor then shows the channel the player took.
#   scripts/demo.sh PLAYER MONITOR BUNDLE
#   MOROVIN_DEMO_FAST=1   play as fast as possible instead of in real time
set -euo pipefail
[ $# = 3 ] || { echo "usage: scripts/demo.sh PLAYER MONITOR BUNDLE" >&2; exit 64; }
player=$1
monitor=$2
bundle=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fast=()
[ "${MOROVIN_DEMO_FAST:-}" = 1 ] && fast=(--fast)
echo
echo "Playing the built-in phrase through the installed plug-in:"
status=0
"$player" --bundle "$bundle" --channel-file "$tmp/channel" "${fast[@]}" || status=$?
# 4: live instances hold every channel; the player said so and left them alone.
if [ "$status" = 4 ]; then
  echo "The demo was left out; the plug-in is installed."
  exit 0
fi
[ "$status" = 0 ] || exit "$status"
channel=$(cat "$tmp/channel")
echo
echo "Link channel $channel as the synth reads it (morovin-linkmon --channel $channel):"
"$monitor" --channel "$channel"
