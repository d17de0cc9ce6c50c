#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Makes the release in dist/:
#   morovin-midi-vst3_V_ARCH.deb   the VST3 plug-in in /usr/lib/vst3
#   morovin-midi-lv2_V_ARCH.deb    the LV2 plug-in in /usr/lib/lv2
#   morovin-midi-tools_V_ARCH.deb  morovin-linkmon and morovin-player, with
#                                  their manual pages
#   morovin-link-dev_V_all.deb     the reader header, morovin-link.pc and the
#                                  CMake package MorovinLink
#   morovin-midi_V.dsc, morovin-midi_V.tar.xz
#                                  the Debian source package they come from
#   morovin-midi-V-linux-ARCH.tar.gz  the same for other distributions
#   morovin-midi-V-source.tar.gz   the commit the binaries were built from,
#                                  and morovin-midi-V-source.txt naming the
#                                  framework and libraries the build used
# The packages come from dpkg-buildpackage on a Debian source tree: the work
# tree's files that git does not ignore, with packaging/debian as its
# debian/. Where Debian's JUCE 8 is installed (juce-modules-source, trixie
# on) it builds against that; elsewhere against the JUCE scripts/setup.sh
# fetched, with the build profile pkg.morovin-midi.fetched-juce. The build and the packages are
# reproducible: no build path (prefix maps) and no date (SOURCE_DATE_EPOCH,
# the date of the changelog's latest entry) gets into them.
#
#   MOROVIN_PACKAGE_BUILD_DIR   where the source tree is built (default:
#                               $XDG_CACHE_HOME or ~/.cache, then
#                               morovin-package-build: one fixed path for
#                               every clone, so that the compiler cache,
#                               whose keys hold the build path, serves the
#                               next build from any clone; the build folder
#                               itself is made anew each run)
#   MOROVIN_DIST_DIR            output folder (default: dist)
#
#   scripts/package.sh --arch arm64
#     the binary packages and the archive for another architecture, cross-
#     built (dpkg-buildpackage -a with the build profile cross, the
#     cross-built modules run under qemu: scripts/cross-setup.sh), added to
#     dist/ beside what is there; the build machine's are replaced whole by
#     a run without --arch
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s)
build_arch=$(dpkg --print-architecture)
arch=$build_arch
if [ "${1:-}" = --arch ]; then
  arch=${2:?--arch takes a Debian architecture: arm64}
  shift 2
fi
[ "$#" = 0 ] || { echo "usage: scripts/package.sh [--arch ARCH]" >&2; exit 64; }
build=$(realpath -m "${MOROVIN_PACKAGE_BUILD_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/morovin-package-build}")
dist=$(realpath -m "${MOROVIN_DIST_DIR:-dist}")
packaging="$root/packaging"

log() { printf '[package] %s\n' "$*" >&2; }

deps=$(scripts/setup.sh | tail -n 1)
cross=()
if [ "$arch" != "$build_arch" ]; then
  [ -f "cmake/toolchains/$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null).cmake" ] ||
    { log "no toolchain file in cmake/toolchains for $arch"; exit 64; }
  scripts/cross-setup.sh
  cross=(-a"$arch")
fi
# The archive is named after the machine name of the architecture (x86_64, aarch64).
machine=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)
cxx=g++
[ "${#cross[@]}" = 0 ] || cxx="$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-g++"
version=$(sed -n 's/^project(MorovinMidi VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { log "no version in CMakeLists.txt"; exit 1; }
changelog_version=$(dpkg-parsechangelog -l "$packaging/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
  { log "packaging/debian/changelog starts at $changelog_version, the project is $version: add an entry"; exit 1; }
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  log "warning: the work tree has changes that are not committed; the source archive is of $commit alone"
fi
# The release's date, as Debian dates a package: its changelog entry's.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$packaging/debian/changelog" -S Timestamp)}"

# Debian's JUCE where it is installed, else the fetched tree.
profile=()
if dpkg --compare-versions "$(dpkg-query -W -f='${Version}' juce-modules-source 2>/dev/null || echo 0)" ge 8.0.6; then
  juce=/usr/share/juce
  juce_from="Debian's juce-modules-source $(dpkg-query -W -f='${Version}' juce-modules-source)"
else
  juce=$(cat "$deps/juce-dir")
  juce_from="the tree scripts/setup.sh fetched, $juce"
  profile=(-Ppkg.morovin-midi.fetched-juce)
  export MOROVIN_DEPS="$deps"
fi

# -- The source tree, laid anew each run with its build folder: its files
# carry the changelog's date, older than any object a kept build folder
# holds, so that one would never see a changed source.
mkdir -p "$build"
exec 8>"$build/lock"
flock -n 8 || { log "another package build holds $build/lock"; exit 1; }
src="$build/morovin-midi-$version"
rm -rf "$src"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$src"
cp -a "$packaging/debian" "$src/debian"
find "$src" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
rm -f "$build"/morovin-midi_* "$build"/morovin-midi-vst3_* "$build"/morovin-midi-lv2_* \
  "$build"/morovin-midi-tools_* "$build"/morovin-link-dev_*

log "dpkg-buildpackage $version with $juce_from"
# The framework's helper (built with debug information) shared with other clones.
export CCACHE_BASEDIR="$src" CCACHE_NOHASHDIR=1
# The source package first, from the tree as laid out; then the binary
# packages, without a clean of the tree just laid out.
(cd "$build" && dpkg-source --tar-ignore='obj-*' -b "$(basename "$src")" >"$build/dpkg-source.log" 2>&1) ||
  { cat "$build/dpkg-source.log" >&2; log "dpkg-source failed"; exit 1; }
# One -P with every profile: dpkg-buildpackage keeps only the last -P given.
profiles=()
[ "${#profile[@]}" = 0 ] || profiles+=(pkg.morovin-midi.fetched-juce)
[ "${#cross[@]}" = 0 ] || profiles+=(cross nocheck)
profile_option=()
[ "${#profiles[@]}" = 0 ] || profile_option=("-P$(IFS=,; echo "${profiles[*]}")")
(cd "$src" && dpkg-buildpackage --no-sign --build=binary --no-pre-clean "${profile_option[@]}" "${cross[@]}" \
  >"$build/dpkg-buildpackage.log" 2>&1) ||
  { tail -n 60 "$build/dpkg-buildpackage.log" >&2; log "dpkg-buildpackage failed: $build/dpkg-buildpackage.log"; exit 1; }
built=$(date +%s)

packages=(morovin-midi-vst3 morovin-midi-lv2 morovin-midi-tools morovin-link-dev)
if [ "$arch" = "$build_arch" ]; then
  rm -rf "$dist"
else
  rm -f "$dist"/*_"$arch".deb "$dist/morovin-midi-$version-linux-$machine.tar.gz"
fi
mkdir -p "$dist"
for pkg in "${packages[@]}"; do
  deb=$(ls "$build/${pkg}_${version}_$arch.deb" "$build/${pkg}_${version}_all.deb" 2>/dev/null || true)
  cp "$deb" "$dist/"
done
cp "$build/morovin-midi_$version.dsc" "$build/morovin-midi_$version.tar.xz" "$dist/"

# -- The archive for other distributions: the packages' files, in one folder.
stage="$build/stage"
rm -rf "$stage" && mkdir -p "$stage"
for pkg in "${packages[@]}"; do
  dpkg-deb -x "$(ls "$dist/${pkg}_${version}_$arch.deb" "$dist/${pkg}_${version}_all.deb" 2>/dev/null || true)" "$stage/$pkg"
done
name="morovin-midi-$version-linux-$machine"
tree="$build/tarball/$name"
rm -rf "$build/tarball" && mkdir -p "$tree/bin" "$tree/man/man1" "$tree/include/morovin" "$tree/LICENSES"
cp -a "$stage/morovin-midi-vst3/usr/lib/vst3/Morovin MIDI.vst3" "$tree/"
cp -a "$stage/morovin-midi-lv2/usr/lib/lv2/morovin-midi.lv2" "$tree/"
cp -a "$stage/morovin-midi-tools/usr/bin/." "$tree/bin/"
cp -a "$stage/morovin-midi-tools/usr/share/man/man1/." "$tree/man/man1/"
cp -a "$stage/morovin-link-dev/usr/include/morovin/link_reader.h" "$tree/include/morovin/"
vst3_sdk="$juce/modules/juce_audio_processors/format_types/VST3_SDK"
install -m 0644 "$packaging/debian/copyright" "$tree/COPYRIGHT"
install -m 0644 "$root"/LICENSES/*.txt "$tree/LICENSES/"
install -m 0644 /usr/share/common-licenses/GPL-3 "$tree/LICENSES/GPL-3.0-only.txt"
install -m 0644 /usr/share/common-licenses/Apache-2.0 "$tree/LICENSES/Apache-2.0.txt"
install -m 0644 "$vst3_sdk/LICENSE.txt" "$tree/LICENSES/VST3_SDK-LICENSE.txt"
if [ -f "$juce/LICENSE.md" ]; then
  install -m 0644 "$juce/LICENSE.md" "$tree/LICENSES/JUCE-LICENSE.md"
else
  install -m 0644 /usr/share/doc/juce-modules-source/copyright "$tree/LICENSES/JUCE-copyright"
fi
install -m 0644 "$root/assets/OFL-SpaceGrotesk.txt" "$root/assets/OFL-JetBrainsMono.txt" "$tree/LICENSES/"
sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$machine/g" "$packaging/INSTALL.txt.in" > "$tree/INSTALL.txt"
find "$tree" -type d -exec chmod 0755 {} + && find "$tree" -type f -exec chmod go-w {} +
tar -C "$build/tarball" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --clamp-mtime --owner=0 --group=0 --numeric-owner \
  --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime -cf - "$name" | gzip -9n > "$dist/$name.tar.gz"

# -- The corresponding source: the commit, and what else the binaries hold.
git archive --format=tar --prefix="morovin-midi-$version/" "$commit" | gzip -9n > "$dist/morovin-midi-$version-source.tar.gz"
juce_package_version=$(dpkg-query -W -f='${Version}' juce-modules-source 2>/dev/null || echo "${juce##*/juce-}")
dev_version() { dpkg-query -W -f='${source:Package} ${source:Version}' "$1"; }
{
  echo "Morovin MIDI $version: the sources of the binaries published beside this file"
  echo
  echo "morovin-midi-$version-source.tar.gz is the commit $commit"
  echo "of Morovin MIDI, from which the packages and the archive were built with"
  echo "scripts/package.sh on Debian $(cat /etc/debian_version) ($($cxx --version | head -n 1));"
  echo "morovin-midi_$version.dsc and .tar.xz are the same as a Debian source package."
  echo
  echo "The plug-ins and morovin-player also contain JUCE $juce_package_version and the"
  echo "VST3 SDK copy inside it, the LV2 plug-in its copy of the LV2 headers:"
  echo "Debian source package juce, version $juce_package_version, from Debian trixie,"
  if [ "${#profile[@]}" -gt 0 ]; then
    echo "as scripts/setup.sh fetches and checks it against the archive's signed index:"
    echo
    (cd "$deps/juce-src-$juce_package_version" 2>/dev/null && sha256sum -- * | sed 's/^/    /') ||
      echo "    (the downloaded files were not kept on the build machine)"
  else
    echo "as Debian's juce-modules-source package of that version installs it."
  fi
  echo
  echo "    apt-get source juce=$juce_package_version   (with a trixie deb-src entry)"
  echo
  echo "The Debian package is JUCE's upstream release without some bundled third-party"
  echo "code (see its debian/copyright). libpng and libjpeg are linked in statically"
  echo "from Debian's own archives, whose sources are Debian's source packages:"
  echo
  echo "    $(dev_version libpng-dev)"
  echo "    $(dev_version libjpeg62-turbo-dev)"
  echo
  echo "zlib, FreeType and fontconfig come from the system the binaries run on."
  echo "Steinberg's separate VST3 SDK (source package vst3sdk) is used only by the"
  echo "tests and is in no binary."
} > "$dist/morovin-midi-$version-source.txt"

finished=$(date +%s)
echo "== dist/ ($((built - started)) s building, $((finished - built)) s packaging)"
(cd "$dist" && for f in *; do printf '%10s  %s\n' "$(du -k --apparent-size "$f" | cut -f1) KiB" "$f"; done)
