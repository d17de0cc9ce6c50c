#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Prepares a Debian bookworm or trixie machine for building and testing the
# plug-in.
# Safe to run again: every step checks whether its work is already done.
#
#   scripts/setup.sh            system packages + JUCE + VST3 SDK
#   DEPS_DIR=/somewhere ...     where the third-party sources are kept
#   MOROVIN_DEBIAN_MIRROR=URI   the Debian archive to fetch sources from; by
#                               default the one the machine's apt sources name
#                               (scripts/debian-archive.sh)
#
# Prints the dependency folder's path on its last line.
set -euo pipefail

SCRIPTS_DIR=$(cd "$(dirname "$0")" && pwd)
DEPS_DIR="${DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/morovin-midi-deps}"
JUCE_VERSION="8.0.6+ds-2"
# The JUCE tree in use is named after the version actually unpacked; its path
# is written to this file for CMake (MOROVIN_JUCE_DIR).
JUCE_DIR_FILE="$DEPS_DIR/juce-dir"
VST3SDK_DIR="$DEPS_DIR/vst3sdk"
APT_DIR="$DEPS_DIR/apt"

log() { printf '[setup] %s\n' "$*" >&2; }

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# The LLVM tools come in the version the release provides (14 on bookworm, 19
# on trixie: scripts/llvm-version.sh); apt's lists must be there to tell.
if ! apt-cache show clang >/dev/null 2>&1; then
  log "reading the machine's package lists"
  $SUDO apt-get update -qq
fi
llvm=$("$SCRIPTS_DIR/llvm-version.sh")

packages=(
  g++ cmake ninja-build pkg-config dpkg-dev debhelper ccache
  debian-archive-keyring ca-certificates
  libx11-dev libxrandr-dev libxinerama-dev libxext-dev libxcursor-dev
  libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
  xvfb xauth valgrind util-linux locales
  reuse lintian man-db
  # clang is the release's default version, clang-$llvm, under the name the
  # sanitizer presets (CMakePresets.json) call it by
  clang "clang-$llvm" "libclang-rt-$llvm-dev" "clang-tidy-$llvm"
  ardour
  jalv lilv-utils liblilv-dev lv2-dev jackd2 libjack-jackd2-dev
  x11-apps x11-utils netpbm
  # the qtractor test: Qtractor, a window manager and a person's keys and
  # clicks on a virtual display, the ALSA headers for its sequencer
  # stand-in; trixie's Qt 6 needs libxcb-cursor0 for its X11 platform, which
  # Qtractor only recommends
  qtractor openbox xdotool libasound2-dev libxcb-cursor0
  # the Ardour GUI test reads the link monitor's JSON with jq
  jq
)
# The formatter whose verdict counts is clang-format 14, wherever the release
# still has it (scripts/check-style.sh says so when it cannot run).
if apt-cache show clang-format-14 >/dev/null 2>&1; then
  packages+=(clang-format-14)
else
  log "this release has no clang-format 14: the format check will not run here (scripts/check-style.sh)"
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  log "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# JACK's command-line clients (jack_lsp, jack_connect, jack_midiseq) come with
# jackd2 on bookworm and in a package of their own from trixie on.
if ! command -v jack_lsp >/dev/null; then
  log "installing: jack-example-tools"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends jack-example-tools >/dev/null
fi

mkdir -p "$DEPS_DIR" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"

# A private apt configuration that only knows trixie's source index; the
# machine's own sources list stays untouched.
SOURCES="$APT_DIR/sources.list"
apt_private=(-o "Dir::Etc::sourcelist=$SOURCES" -o Dir::Etc::sourceparts=/dev/null
             -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache"
             -o Debug::NoLocking=1)
indexed=0
apt_index() {
  if [ "$indexed" = 0 ]; then
    # The same Debian archive as the machine's own sources use.
    local archive
    archive=$("$SCRIPTS_DIR/debian-archive.sh")
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" > "$SOURCES"
    log "reading trixie's source index from $archive"
    apt-get "${apt_private[@]}" update -qq >&2
    indexed=1
  fi
}

# Checks every file of source package $1 at version $2 that lies in $3
# against the SHA-256 sums of trixie's signed index; prints the names of the
# files that were not there.
verify_source_files() {
  local pkg="$1" version="$2" work="$3" sum size name absent=()
  while read -r sum size name; do
    if [ -f "$work/$name" ]; then
      echo "$sum  $work/$name" | sha256sum --quiet -c - >&2 || { log "checksum mismatch: $name"; exit 1; }
    else
      absent+=("$name")
    fi
  done < <(apt-cache "${apt_private[@]}" showsrc "$pkg" \
             | awk -v v="$version" '/^Package:/{mine=0} $0 == "Version: " v {mine=1}
                                    mine && /^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0}
                                    on && NF==3 {print}')
  printf '%s\n' "${absent[@]}"
}

# Downloads source package $1 at version $2 into $3 and unpacks it into $4,
# with Debian's patches applied.  Some mirrors serve a package's upstream
# tarballs but not its .dsc; then the verified upstream tarballs are unpacked
# as dpkg-source would lay them out (main tarball at the top, each component
# in a folder of its name), without Debian's packaging patches.
fetch_source() {
  local pkg="$1" version="$2" work="$3" dest="$4" pkgver="$1=$2"
  mkdir -p "$work"
  apt_index
  (cd "$work" && apt-get "${apt_private[@]}" source --download-only -qq "$pkgver" >&2) ||
    log "apt-get source did not fetch every file of $pkgver"
  local absent
  absent=$(verify_source_files "$pkg" "$version" "$work")
  rm -rf "$dest.tmp"
  local dsc
  dsc=$(ls "$work"/*.dsc 2>/dev/null | head -n 1 || true)
  if [ -n "$dsc" ] && [ -z "$absent" ]; then
    dpkg-source --no-check -x "$dsc" "$dest.tmp" >&2
  else
    if echo "$absent" | grep -q 'orig'; then
      log "upstream sources of $pkgver are missing: $absent"; exit 1
    fi
    log "no .dsc for $pkgver on this mirror: unpacking its verified upstream tarballs"
    mkdir -p "$dest.tmp"
    local t comp
    for t in "$work"/*.orig.tar.* ; do tar -xf "$t" -C "$dest.tmp" --strip-components=1; done
    for t in "$work"/*.orig-*.tar.*; do
      comp=${t##*.orig-}; comp=${comp%%.tar.*}
      mkdir -p "$dest.tmp/$comp"
      tar -xf "$t" -C "$dest.tmp/$comp" --strip-components=1
    done
  fi
  # The SDK's own build expects this component under a dotted name.
  if [ -d "$dest.tmp/public-sdk" ] && [ ! -e "$dest.tmp/public.sdk" ]; then
    mv "$dest.tmp/public-sdk" "$dest.tmp/public.sdk"
  fi
  mv "$dest.tmp" "$dest"
}

# The pinned tree when it is there, else the tree an earlier fallback unpacked,
# else a fresh download.
JUCE_DIR="$DEPS_DIR/juce-$JUCE_VERSION"
if [ ! -f "$JUCE_DIR/CMakeLists.txt" ] && [ -f "$JUCE_DIR_FILE" ] &&
   [ -f "$(cat "$JUCE_DIR_FILE")/CMakeLists.txt" ]; then
  JUCE_DIR=$(cat "$JUCE_DIR_FILE")
fi
if [ ! -f "$JUCE_DIR/CMakeLists.txt" ]; then
  log "fetching JUCE $JUCE_VERSION"
  apt_index
  juce_version="$JUCE_VERSION"
  if ! apt-cache "${apt_private[@]}" showsrc juce 2>/dev/null | grep -qx "Version: $JUCE_VERSION"; then
    juce_version=$(apt-cache "${apt_private[@]}" showsrc juce | sed -n 's/^Version: //p' | grep '^8\.0\.' | sort -V | tail -n 1)
    [ -n "$juce_version" ] || { log "no JUCE 8.0.x in trixie's index"; exit 1; }
    log "!!! juce $JUCE_VERSION is no longer in trixie's index; falling back to $juce_version !!!"
  fi
  JUCE_DIR="$DEPS_DIR/juce-$juce_version"
  [ -f "$JUCE_DIR/CMakeLists.txt" ] ||
    fetch_source juce "$juce_version" "$DEPS_DIR/juce-src-$juce_version" "$JUCE_DIR"
fi
echo "$JUCE_DIR" > "$JUCE_DIR_FILE.tmp" && mv "$JUCE_DIR_FILE.tmp" "$JUCE_DIR_FILE"

if [ ! -f "$VST3SDK_DIR/CMakeLists.txt" ]; then
  log "fetching the VST3 SDK"
  apt_index
  vst3_version=$(apt-cache "${apt_private[@]}" showsrc vst3sdk | sed -n 's/^Version: //p' | sort -V | tail -n 1)
  fetch_source vst3sdk "$vst3_version" "$DEPS_DIR/vst3sdk-src" "$VST3SDK_DIR"
fi

# Steinberg's validator, built once per dependency folder.
VALIDATOR="$VST3SDK_DIR/build/bin/Release/validator"
if [ ! -x "$VALIDATOR" ]; then
  log "building Steinberg's validator"
  cmake -S "$VST3SDK_DIR" -B "$VST3SDK_DIR/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_ADD_VSTGUI=OFF -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF \
    -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF -DSMTG_RUN_VST_VALIDATOR=OFF \
    -DSMTG_CREATE_PLUGIN_LINK=OFF >&2
  cmake --build "$VST3SDK_DIR/build" --target validator >&2
fi

# A locale whose decimal separator is a comma, for the test that text never
# follows the locale a host sets. Added to the machine's locale archive: a
# locale read through LOCPATH makes glibc's newlocale leak its search path,
# which the leak sanitizer reports. Named in /etc/locale.gen too, where the
# machine has one, so that an upgrade of glibc, which builds the archive
# again from that list, keeps it.
if [ -f /etc/locale.gen ] && ! grep -qE '^[[:space:]]*de_DE\.UTF-8[[:space:]]+UTF-8' /etc/locale.gen; then
  echo "de_DE.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
fi
if ! locale -a 2>/dev/null | grep -qx 'de_DE.utf8'; then
  log "adding the de_DE.UTF-8 locale for the tests"
  # localedef exits with 1 on mere warnings; the locale list is what counts
  $SUDO localedef -c -i de_DE -f UTF-8 de_DE.UTF-8 >&2 || true
  locale -a 2>/dev/null | grep -qx 'de_DE.utf8' || { log "localedef could not add de_DE.UTF-8"; exit 1; }
fi

echo "$DEPS_DIR"
