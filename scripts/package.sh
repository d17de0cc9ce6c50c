#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Builds a Release tree of its own and makes the release in dist/:
#   morovin-midi-vst3_V_ARCH.deb   the VST3 plug-in in /usr/lib/vst3
#   morovin-midi-lv2_V_ARCH.deb    the LV2 plug-in in /usr/lib/lv2
#   morovin-midi-tools_V_ARCH.deb  morovin-linkmon and morovin-player, with
#                                  their manual pages
#   morovin-link-dev_V_all.deb     the reader header, morovin-link.pc and the
#                                  CMake package MorovinLink
#   morovin-midi-V-linux-ARCH.tar.gz  the same for other distributions
#   morovin-midi-V-source.tar.gz   the commit the binaries were built from,
#                                  and morovin-midi-V-source.txt naming the
#                                  framework and SDK sources the build used
# Each package comes from the CMake component of the same content, with
# DESTDIR and the prefix /usr. The build and the packages are reproducible:
# no build path (prefix maps) and no date (SOURCE_DATE_EPOCH, the date of
# the changelog's latest entry) gets into them.
#
#   MOROVIN_PACKAGE_BUILD_DIR   build folder (default: build-package)
#   MOROVIN_DIST_DIR            output folder (default: dist)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$(date +%s)
build=$(realpath -m "${MOROVIN_PACKAGE_BUILD_DIR:-build-package}")
dist=$(realpath -m "${MOROVIN_DIST_DIR:-dist}")
packaging="$root/packaging"

log() { printf '[package] %s\n' "$*" >&2; }

deps=$(scripts/setup.sh | tail -n 1)
juce=$(cat "$deps/juce-dir")
version=$(sed -n 's/^project(MorovinMidi VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { log "no version in CMakeLists.txt"; exit 1; }
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  log "warning: the work tree has changes that are not committed; the source archive is of $commit alone"
fi
# The release's date, as Debian dates a package: its changelog entry's.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$packaging/debian/changelog" -S Timestamp)}"

# Debian's hardening flags, and prefix maps so that no absolute path of this
# machine reaches a binary (the build folder is mapped after the clone it
# may sit in, since the last matching map wins).
prefix_maps="-ffile-prefix-map=$root=. -ffile-prefix-map=$build=build -ffile-prefix-map=$juce=juce"
hardening="-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection"
link_hardening="-Wl,-z,relro -Wl,-z,now -Wl,--as-needed"

log "building $version in $build"
# The framework's helper (built with debug information) shared with other clones.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DMOROVIN_DEPS_DIR="$deps" -DMOROVIN_BUILD_TESTS=OFF -DMOROVIN_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS="$hardening $prefix_maps" -DCMAKE_CXX_FLAGS="$hardening $prefix_maps" \
  -DCMAKE_SHARED_LINKER_FLAGS="$link_hardening" -DCMAKE_MODULE_LINKER_FLAGS="$link_hardening" \
  -DCMAKE_EXE_LINKER_FLAGS="$link_hardening" >/dev/null
cmake --build "$build" -j "$(nproc)"
built=$(date +%s)

# -- Staging: one tree per CMake component, as `cmake --install` lays it out.
stage="$build/stage"
rm -rf "$stage"
declare -A component=([morovin-midi-vst3]=plugin [morovin-midi-lv2]=lv2 [morovin-midi-tools]=tools [morovin-link-dev]=dev)
packages=(morovin-midi-vst3 morovin-midi-lv2 morovin-midi-tools morovin-link-dev)
for pkg in "${packages[@]}"; do
  # HOME outside the prefix, so the bundles' rule picks <prefix>/lib/vst3 and lib/lv2.
  HOME=/nonexistent DESTDIR="$stage/$pkg" cmake --install "$build" --component "${component[$pkg]}" --prefix /usr >/dev/null
done
[ -f "$stage/morovin-midi-vst3/usr/lib/vst3/Morovin MIDI.vst3/Contents/$(uname -m)-linux/Morovin MIDI.so" ] ||
  { log "the plugin component put no bundle in /usr/lib/vst3"; exit 1; }
[ -f "$stage/morovin-midi-lv2/usr/lib/lv2/morovin-midi.lv2/morovin-midi.so" ] ||
  { log "the lv2 component put no bundle in /usr/lib/lv2"; exit 1; }

# The notices the binaries must carry. The VST3 interface licence is read
# from the SDK copy the build compiled against, and checked to be the dual
# licence the copyright file describes.
vst3_sdk="$juce/modules/juce_audio_processors/format_types/VST3_SDK"
grep -q 'General Public License (GPL) Version 3' "$vst3_sdk/LICENSE.txt" ||
  { log "the VST3 SDK in $vst3_sdk is no longer under the Steinberg VST3 License or GPLv3: update packaging/debian/copyright.in"; exit 1; }
vst3_version=$(sed -n 's/^#define kVstVersionString[[:space:]]*"\(.*\)".*/\1/p' "$vst3_sdk/pluginterfaces/vst/vsttypes.h")
juce_package_version=${juce##*/juce-}
juce_version=${juce_package_version%%+*}
copyright="$build/copyright"
python3 - "$packaging/debian/copyright.in" "$copyright" "$root/LICENSES" "$vst3_sdk/LICENSE.txt" \
  "VERSION=$version" "JUCE_VERSION=$juce_version" "JUCE_PACKAGE_VERSION=$juce_package_version" \
  "VST3_VERSION=$vst3_version" <<'PY'
import re, sys
template, out, licences, vst3 = sys.argv[1:5]
values = dict(a.split("=", 1) for a in sys.argv[5:])

def paragraph(path):
    """A licence text as the body of a copyright-file paragraph."""
    lines = [l.rstrip() for l in open(path, encoding="utf-8").read().replace("\r", "").split("\n")]
    while lines and not lines[0]: lines.pop(0)
    while lines and not lines[-1]: lines.pop()
    squeezed = [l for i, l in enumerate(lines) if l or (i > 0 and lines[i - 1])]
    return "\n".join(" " + (l if l else ".") for l in squeezed)

text = open(template, encoding="utf-8").read()
text = re.sub(r"@LICENSE:([^@]+)@", lambda m: paragraph(f"{licences}/{m.group(1)}.txt"), text)
text = text.replace("@VST3_LICENSE@", paragraph(vst3))
text = re.sub(r"@([A-Z0-9_]+)@", lambda m: values[m.group(1)], text)
open(out, "w", encoding="utf-8").write(text)
PY

# -- Debian packages, from the staged trees.
changelog_version=$(dpkg-parsechangelog -l "$packaging/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
  { log "packaging/debian/changelog starts at $changelog_version, the project is $version: add an entry"; exit 1; }
debsrc="$build/debian-source"
rm -rf "$debsrc" && mkdir -p "$debsrc/debian"
cp "$packaging/debian/control" "$packaging/debian/changelog" "$debsrc/debian/"
rm -rf "$dist" && mkdir -p "$dist"
for pkg in "${packages[@]}"; do
  root_dir="$stage/$pkg"
  doc="$root_dir/usr/share/doc/$pkg"
  mkdir -p "$doc" "$root_dir/DEBIAN"
  install -m 0644 "$copyright" "$doc/copyright"
  gzip -9nc "$packaging/debian/changelog" > "$doc/changelog.gz"
  if [ -f "$packaging/debian/$pkg.lintian-overrides" ]; then
    install -D -m 0644 "$packaging/debian/$pkg.lintian-overrides" "$root_dir/usr/share/lintian/overrides/$pkg"
  fi
  if [ -d "$root_dir/usr/share/man" ]; then
    find "$root_dir/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
  fi
  # Stripped as dh_strip does; modes as dh_fixperms sets them.
  mapfile -t elves < <(find "$root_dir" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' sh {} \; -print)
  for f in "${elves[@]}"; do
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f"
  done
  find "$root_dir" -type d -exec chmod 0755 {} +
  find "$root_dir" -type f -exec chmod 0644 {} +
  [ ! -d "$root_dir/usr/bin" ] || chmod 0755 "$root_dir"/usr/bin/*
  substvars="$debsrc/debian/$pkg.substvars"
  echo "misc:Depends=" > "$substvars"
  if [ "${#elves[@]}" -gt 0 ]; then
    (cd "$debsrc" && dpkg-shlibdeps -T"$substvars" "${elves[@]}" 2>&1 | grep -v 'binaries to analyze should already be installed in their package' >&2 || true)
    grep -q '^shlibs:Depends=' "$substvars" || { log "dpkg-shlibdeps found no dependencies for $pkg"; exit 1; }
  fi
  # Files keep the times of the checkout they came from; the release's date instead.
  find "$root_dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$root_dir" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) > "$root_dir/DEBIAN/md5sums"
  chmod 0644 "$root_dir/DEBIAN/md5sums"
  (cd "$debsrc" && dpkg-gencontrol -p"$pkg" -P"$root_dir" -T"$substvars" -v"$version")
  dpkg-deb --root-owner-group -Zxz --build "$root_dir" "$dist" >/dev/null
done

# -- The archive for other distributions: the same files, in one folder.
name="morovin-midi-$version-linux-$(uname -m)"
tree="$build/tarball/$name"
rm -rf "$build/tarball" && mkdir -p "$tree/bin" "$tree/man/man1" "$tree/include/morovin" "$tree/LICENSES"
cp -a "$stage/morovin-midi-vst3/usr/lib/vst3/Morovin MIDI.vst3" "$tree/"
cp -a "$stage/morovin-midi-lv2/usr/lib/lv2/morovin-midi.lv2" "$tree/"
cp -a "$stage/morovin-midi-tools/usr/bin/." "$tree/bin/"
cp -a "$stage/morovin-midi-tools/usr/share/man/man1/." "$tree/man/man1/"
cp -a "$stage/morovin-link-dev/usr/include/morovin/link_reader.h" "$tree/include/morovin/"
install -m 0644 "$copyright" "$tree/COPYRIGHT"
install -m 0644 "$root"/LICENSES/*.txt "$tree/LICENSES/"
install -m 0644 /usr/share/common-licenses/GPL-3 "$tree/LICENSES/GPL-3.0-only.txt"
install -m 0644 /usr/share/common-licenses/Apache-2.0 "$tree/LICENSES/Apache-2.0.txt"
install -m 0644 "$vst3_sdk/LICENSE.txt" "$tree/LICENSES/VST3_SDK-LICENSE.txt"
install -m 0644 "$juce/LICENSE.md" "$tree/LICENSES/JUCE-LICENSE.md"
install -m 0644 "$root/assets/OFL-SpaceGrotesk.txt" "$root/assets/OFL-JetBrainsMono.txt" "$tree/LICENSES/"
sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$(uname -m)/g" "$packaging/INSTALL.txt.in" > "$tree/INSTALL.txt"
chmod 0644 "$tree/INSTALL.txt"
tar -C "$build/tarball" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime -cf - "$name" | gzip -9n > "$dist/$name.tar.gz"

# -- The corresponding source: the commit, and what else the binaries hold.
git archive --format=tar --prefix="morovin-midi-$version/" "$commit" | gzip -9n > "$dist/morovin-midi-$version-source.tar.gz"
{
  echo "Morovin MIDI $version: the sources of the binaries published beside this file"
  echo
  echo "morovin-midi-$version-source.tar.gz is the commit $commit"
  echo "of Morovin MIDI, from which the packages and the archive were built with"
  echo "scripts/package.sh on Debian $(cat /etc/debian_version) ($(g++ --version | head -n 1))."
  echo
  echo "The plug-ins and morovin-player also contain JUCE $juce_version and the VST3 SDK"
  echo "copy inside it ($vst3_version), the LV2 plug-in its copy of the LV2 headers:"
  echo "Debian source package juce, version"
  echo "$juce_package_version, from Debian trixie, as scripts/setup.sh fetches and checks it"
  echo "against the archive's signed index:"
  echo
  (cd "$deps/juce-src-$juce_package_version" 2>/dev/null && sha256sum -- * | sed 's/^/    /') ||
    echo "    (the downloaded files were not kept on the build machine)"
  echo
  echo "    apt-get source juce=$juce_package_version   (with a trixie deb-src entry)"
  echo
  echo "The Debian package is JUCE's upstream release without some bundled third-party"
  echo "code (see its debian/copyright); the build takes libpng, libjpeg, zlib,"
  echo "FreeType and fontconfig from the system, whose Debian packages carry their"
  echo "own sources. Steinberg's separate VST3 SDK (source package vst3sdk) is used"
  echo "only by the tests and is in no binary."
} > "$dist/morovin-midi-$version-source.txt"

finished=$(date +%s)
echo "== dist/ ($((built - started)) s building, $((finished - built)) s packaging)"
(cd "$dist" && for f in *; do printf '%10s  %s\n' "$(du -k --apparent-size "$f" | cut -f1) KiB" "$f"; done)
