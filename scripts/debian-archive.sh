#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Prints the address of the Debian archive this machine already uses, read
# from its own apt sources, so that the set-up fetches from the same place
# (a user behind their own mirror gets the same result).
#
#   MOROVIN_DEBIAN_MIRROR=URI   print URI instead of looking it up
#   APT_ETC=/etc/apt            where the sources are (tests point it elsewhere)
#   OS_RELEASE=/etc/os-release  where the release codename is read from
#
# The entry taken is an enabled binary or source entry whose suite is the
# machine's release and that is signed by the Debian archive keyring; failing
# that, an entry for the release's "main" component that names no keyring of
# its own (apt then trusts the keyrings it has, the Debian archive's among
# them). Deb822 files (sources.list.d/*.sources) and one-line files
# (sources.list, sources.list.d/*.list) are both read. Exits 1 with a message
# when nothing fits.
set -euo pipefail

if [ -n "${MOROVIN_DEBIAN_MIRROR:-}" ]; then
  echo "${MOROVIN_DEBIAN_MIRROR%/}"
  exit 0
fi

APT_ETC="${APT_ETC:-/etc/apt}"
OS_RELEASE="${OS_RELEASE:-/etc/os-release}"

release=$({ sed -n 's/^VERSION_CODENAME=//p' "$OS_RELEASE" 2>/dev/null || true; } | tr -d '"' | head -n 1)
if [ -z "$release" ]; then
  echo "debian-archive: no VERSION_CODENAME in $OS_RELEASE; set MOROVIN_DEBIAN_MIRROR" >&2
  exit 1
fi

# One candidate per line: "<rank> <uri>", rank 0 for an entry signed by the
# Debian archive keyring, 1 for one that names no keyring.
candidates() {
  local f
  for f in "$APT_ETC"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Stanzas are separated by blank lines; continuation lines (a leading
    # space, as in an inline key) belong to the field above and are skipped.
    awk -v release="$release" '
      function flush() {
        if (types != "" && uris != "" && enabled != "no" &&
            has(types, "deb", "deb-src") && has(suites, release, "")) {
          split(uris, u, /[ \t]+/)
          if (u[1] !~ /^cdrom:/) {
            if (signed ~ /(^|\/)debian-archive-[^\/ ]*$/) print 0, u[1]
            else if (signed == "" && has(components, "main", "")) print 1, u[1]
          }
        }
        types = uris = suites = components = signed = enabled = ""
      }
      function has(list, a, b,   n, i, w) {
        n = split(list, w, /[ \t]+/)
        for (i = 1; i <= n; ++i) if (w[i] == a || (b != "" && w[i] == b)) return 1
        return 0
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { next }
      {
        key = tolower($0); sub(/:.*/, "", key)
        value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
        if (key == "types") types = value
        else if (key == "uris") uris = value
        else if (key == "suites") suites = value
        else if (key == "components") components = value
        else if (key == "signed-by") signed = (value == "" ? "inline key" : value)
        else if (key == "enabled") enabled = tolower(value)
      }
      END { flush() }' "$f"
  done
  for f in "$APT_ETC"/sources.list "$APT_ETC"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [option=value ...] URI suite component...
    awk -v release="$release" '
      /^[ \t]*(deb|deb-src)[ \t]/ {
        line = $0; sub(/#.*/, "", line)
        signed = ""
        if (match(line, /\[[^]]*\]/)) {
          options = substr(line, RSTART + 1, RLENGTH - 2)
          line = substr(line, 1, RSTART - 1) " " substr(line, RSTART + RLENGTH)
          n = split(options, o, /[ \t]+/)
          for (i = 1; i <= n; ++i) if (o[i] ~ /^signed-by=/) { signed = o[i]; sub(/^signed-by=/, "", signed) }
        }
        n = split(line, w, /[ \t]+/)
        k = (w[1] == "") ? 2 : 1  # a leading blank gives an empty first word
        uri = w[k + 1]; suite = w[k + 2]
        main = 0
        for (i = k + 3; i <= n; ++i) if (w[i] == "main") main = 1
        if (suite != release || uri ~ /^cdrom:/) next
        if (signed ~ /(^|\/)debian-archive-[^\/ ]*$/) print 0, uri
        else if (signed == "" && main) print 1, uri
      }' "$f"
  done
}

best=$(candidates | sort -s -k1,1n | head -n 1 | cut -d' ' -f2-)
if [ -z "$best" ]; then
  echo "debian-archive: no entry for the Debian archive's $release suite in $APT_ETC;" \
       "set MOROVIN_DEBIAN_MIRROR to the archive's address" >&2
  exit 1
fi
echo "${best%/}"
