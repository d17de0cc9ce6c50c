# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later
# shellcheck shell=bash
# shellcheck disable=SC2034 # the variables set here are for the sourcing script

# What the Ardour tests share to start Ardour on the plug-in: the newest
# installed Ardour, an LV2 search path that holds the bundle under test and no
# other bundle of its URI, and Ardour's VST3 cache for a bundle. Source it
# from a bash test script that defines fail, after pointing HOME,
# XDG_CONFIG_HOME and XDG_CACHE_HOME at a scratch folder.
#
#   ardour_find                 sets ardour (ardourN: its command prefix and
#                               the name of its library, configuration and
#                               cache folders), ardour_major, ardour_lib
#   ardour_lv2_path BUNDLE WORK exports LV2_PATH; sets lv2_bundle (its real
#                               path) and lv2_module
#   ardour_scan_vst3 BUNDLE...  writes Ardour's VST3 cache for each bundle

lv2_uri="urn:ostrevan:morovin-midi"

ardour_find() {
  # Each major version has its own command, library folder and configuration
  # and cache folders, all named ardourN.
  ardour=$(compgen -c ardour | grep -E '^ardour[0-9]+-lua$' | sort -V | tail -n 1 | sed 's/-lua$//' || true)
  [ -n "$ardour" ] || fail "no ardourN-lua found: Ardour is not installed (scripts/setup.sh installs it)"
  ardour_major=${ardour#ardour}
  ardour_lib="/usr/lib/$ardour"
}

ardour_lv2_path() {
  local bundle=$1 work=$2 binary dir b system_lv2
  [ -f "$bundle/manifest.ttl" ] || fail "no LV2 bundle at $bundle"
  lv2_bundle=$(realpath "$bundle")
  binary=$(sed -n 's/^[[:space:]]*lv2:binary <\([^>]*\)> ;$/\1/p' "$lv2_bundle/manifest.ttl" | head -n 1)
  if [ -z "$binary" ] || [ ! -f "$lv2_bundle/$binary" ]; then
    fail "$lv2_bundle/manifest.ttl names no module that exists"
  fi
  lv2_module="$lv2_bundle/$binary"
  # Every other LV2 bundle the system has, through links in the scratch
  # folder, but none that describes this plug-in: a copy installed elsewhere
  # would otherwise stand beside the one under test.
  system_lv2="$work/lv2"
  mkdir -p "$system_lv2"
  for dir in /usr/local/lib/lv2 /usr/lib/lv2; do
    if [ ! -d "$dir" ] || [ "$(realpath "$dir")" = "$(dirname "$lv2_bundle")" ]; then continue; fi
    for b in "$dir"/*.lv2; do
      if [ ! -d "$b" ] || [ -e "$system_lv2/$(basename "$b")" ]; then continue; fi
      if grep -qsF "<$lv2_uri>" "$b"/*.ttl; then
        echo "leaving out $b: another bundle of $lv2_uri"
        continue
      fi
      ln -s "$b" "$system_lv2/"
    done
  done
  LV2_PATH="$(dirname "$lv2_bundle"):$system_lv2"
  export LV2_PATH
  echo "LV2_PATH=$LV2_PATH"
}

ardour_scan_vst3() {
  local scanner="$ardour_lib/ardour-vst3-scanner" b log
  [ -x "$scanner" ] || fail "Ardour's VST3 scanner is missing at $scanner"
  log=$(mktemp)
  for b in "$@"; do
    [ -d "$b/Contents" ] || fail "no bundle at $b"
    # The cache is keyed by the path it is given, and Ardour looks it up by
    # the absolute path it finds on its search path.
    case "$b" in /*) ;; *) b="$PWD/$b" ;; esac
    if ! LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$scanner" -f "$b" >"$log" 2>&1; then
      cat "$log"
      rm -f "$log"
      fail "Ardour's VST3 scanner could not read $b"
    fi
  done
  rm -f "$log"
  ls "$XDG_CACHE_HOME/$ardour"/vst/*.v3i >/dev/null 2>&1 || fail "the scanner wrote no cache entry"
}
