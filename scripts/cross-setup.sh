#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Prepares a Debian machine to cross-build for arm64 and to run what it built
# under qemu (scripts/cross-arm64.sh calls it; the native set-up,
# scripts/setup.sh, stays as it is): arm64 as a foreign architecture of dpkg,
# Debian's cross compiler, qemu's user-mode emulator and the :arm64
# development packages the build links, every one of them Multi-Arch: same,
# so that they install beside the build machine's own.
# Safe to run again: it installs only what is missing.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
log() { printf '[cross-setup] %s\n' "$*" >&2; }
arch=arm64

packages=(
  "crossbuild-essential-$arch" qemu-user-static
  # the C++ runtime where qemu's arm64 loader and dpkg-shlibdeps find it (not
  # the cross compiler's copy, another build of glibc beside it)
  libstdc++6:"$arch" libgcc-s1:"$arch"
  libx11-dev:"$arch" libxrandr-dev:"$arch" libxinerama-dev:"$arch" libxext-dev:"$arch" libxcursor-dev:"$arch"
  libfreetype-dev:"$arch" libfontconfig-dev:"$arch" libpng-dev:"$arch" libjpeg-dev:"$arch" zlib1g-dev:"$arch"
  libgtest-dev:"$arch" libgmock-dev:"$arch"
  # the LV2 test host reads bundles and states with lilv
  liblilv-dev:"$arch"
)

update=0
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  log "adding $arch to dpkg's architectures"
  $SUDO dpkg --add-architecture "$arch"
  update=1
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  log "installing: ${missing[*]}"
  if [ "$update" = 1 ] || ! apt-cache show "libc6:$arch" >/dev/null 2>&1; then
    $SUDO apt-get update -qq
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The kernel runs arm64 programs through qemu, as qemu-user-static's own
# set-up does on a machine that runs systemd-binfmt: the suites that start
# the player, the monitor or a peer host by path need it.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  log "mounting $binfmt"
  $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  log "registering qemu-aarch64 with the kernel"
  $SUDO sh -c "cat /usr/lib/binfmt.d/qemu-aarch64.conf >$binfmt/register"
fi
