#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Writes an LV2 bundle's description: lv2-manifest.sh HELPER MODULE.
# HELPER is JUCE's description writer; it loads MODULE and creates the
# processor, which opens the link region, so it runs with a private /dev/shm
# and leaves alone the region of a DAW running on the build machine.
#
# Then four corrections to what JUCE writes:
#  - it declares every effect a plain lv2:Plugin; hosts that sort plug-ins by
#    class find this one among the MIDI plug-ins once it also says lv2:MIDIPlugin;
#  - it describes "Link Ch" as a float, so generic controls slide through
#    fractions of a channel: Ardour and Qtractor take a property for an
#    integer by its range, atom:Int (and then take only int values from the
#    plug-in, which the module's entry point sends); it also gets
#    lv2:portProperty lv2:integer, LV2's word for an integer port;
#  - with no company web site or e-mail it writes empty addresses, which
#    resolve to dsp.ttl itself and show as the author's "homepage";
#  - it lists the processor's one unnamed program as a preset with no label,
#    which hosts show as an empty entry in their preset menus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
helper=$1
module=$2

"$here/private-shm.sh" "$helper" "$module"

bundle=$(dirname "$module")
dsp="$bundle/dsp.ttl"
manifest="$bundle/manifest.ttl"
expect() {
  grep -qE "$1" "$2" || { echo "lv2-manifest: JUCE wrote no line like '$1' in $2" >&2; exit 1; }
}
expect $'^\ta lv2:Plugin ;$' "$dsp"
expect $'^\t\tfoaf:(homepage|mbox) <> ;$' "$dsp"
expect '^<[^>]*:preset1>$' "$manifest"
# The one parameter there is, if any (the empty effect of the benchmarks has
# none), is "Link Ch": one paragraph of dsp.ttl, its bounds written as integers.
parameters=$(grep -cxF $'\ta lv2:Parameter ;' "$dsp" || true)
if [ "$parameters" != 0 ]; then
  link_ch=$(awk -v RS= '/^plug:linkCh\n/' "$dsp")
  [ "$parameters" = 1 ] && [ -n "$link_ch" ] ||
    { echo "lv2-manifest: $dsp describes a parameter other than plug:linkCh" >&2; exit 1; }
  for line in $'\trdfs:range atom:Float ;' $'\tlv2:default 1 ;' $'\tlv2:minimum 1 ;' $'\tlv2:maximum 32 .'; do
    grep -qxF "$line" <<<"$link_ch" ||
      { echo "lv2-manifest: JUCE wrote no line '$line' for plug:linkCh in $dsp" >&2; exit 1; }
  done
  sed -i -e $'/^plug:linkCh$/,/^$/s/^\trdfs:range atom:Float ;$/\trdfs:range atom:Int ;\\n\tlv2:portProperty lv2:integer ;/' "$dsp"
fi
sed -i -e $'s/^\ta lv2:Plugin ;$/\ta lv2:Plugin , lv2:MIDIPlugin ;/' \
  -e $'/^\t\tfoaf:\(homepage\|mbox\) <> ;$/d' "$dsp"
# A preset is one paragraph of the manifest.
awk -v RS= -v ORS='\n\n' '!/^<[^>]*:preset[0-9]+>/' "$manifest" >"$manifest.new"
mv "$manifest.new" "$manifest"
