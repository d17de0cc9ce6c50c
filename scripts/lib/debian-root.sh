# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later
# shellcheck shell=bash

# Minimal Debian roots made with debootstrap, cached as tarballs and entered
# with chroot: what scripts/release-roots.sh and scripts/trixie-ci.sh share.
# Sourced, not run. The caller runs as root under `set -euo pipefail` and
# defines log (one line to standard error, with its own prefix).

debian_root_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Installs debootstrap and zstd where they are missing: a CI machine or a
# user's may have neither, and both come from the archive apt already uses.
debian_root_tools() {
  local tool need=()
  for tool in debootstrap zstd; do command -v "$tool" >/dev/null || need+=("$tool"); done
  [ "${#need[@]}" -gt 0 ] || return 0
  log "installing ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}

# debian_root_private_mounts VAR COMMAND...
# Runs COMMAND again in a mount namespace of its own, with VAR=1 to say it is
# there, unless VAR is 1 already. Every mount made afterwards goes with the
# namespace, also when the script fails or is killed half way.
debian_root_private_mounts() {
  local var=$1
  shift
  [ "${!var:-}" = 1 ] || exec unshare --mount --propagation private -- env "$var=1" "$@"
}

# The Debian archive this machine's apt sources name (scripts/debian-archive.sh).
debian_root_archive() {
  "$debian_root_lib/../debian-archive.sh"
}

# debian_root_make ROOT SUITE ARCHIVE INCLUDE TARBALL_PREFIX LOG [FINISH...]
# Lays a fresh root of SUITE at ROOT: from PREFIX-HASH.tar.zst where that is
# under a week old (HASH names the archive and the package list, so that a
# change of either makes a new one), else with debootstrap (minbase and
# INCLUDE, its output in LOG), then FINISH ROOT (with the root mounted) for
# what debootstrap cannot add, then cached as that tarball. The machine's
# resolver goes in either way: the root fetches from the same archive.
debian_root_make() {
  local root=$1 suite=$2 archive=$3 include=$4 prefix=$5 debootstrap_log=$6 tarball
  shift 6
  tarball="$prefix-$(printf '%s %s' "$archive" "$include" | sha256sum | cut -c1-12).tar.zst"
  debian_root_remove "$root" || return 1
  mkdir -p "$root"
  if [ -f "$tarball" ] && [ -z "$(find "$tarball" -mtime +7)" ]; then
    log "$suite: unpacking the cached root $(basename "$tarball")"
    tar -I zstd -xpf "$tarball" -C "$root" || return 1
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    return
  fi
  log "$suite: debootstrap from $archive"
  rm -f "$prefix"-*.tar.zst
  DEBIAN_FRONTEND=noninteractive debootstrap --variant=minbase --include="$include" "$suite" "$root" "$archive" \
    >"$debootstrap_log" 2>&1 || { tail -n 30 "$debootstrap_log" >&2; return 1; }
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  if [ "$#" -gt 0 ]; then
    debian_root_mount "$root" || return 1
    "$@" "$root" || { debian_root_unmount "$root"; return 1; }
    debian_root_unmount "$root"
  fi
  tar -I 'zstd -T0 -3' -cpf "$tarball.tmp" -C "$root" . && mv "$tarball.tmp" "$tarball"
}

# Mounts what programs in the root expect of a running system: proc, sys,
# the machine's devices, and a /dev/shm of the root's own, so that shared
# memory made inside neither sees nor leaves anything in the machine's.
debian_root_mount() {
  local root=$1
  mount -t proc proc "$root/proc" &&
    mount --rbind /sys "$root/sys" &&
    mount --rbind /dev "$root/dev" &&
    mount -t tmpfs -o mode=1777,size=256m tmpfs "$root/dev/shm"
}

# Mounts under PATH (a root, or a folder of roots), deepest first. The
# namespace would drop them anyway; this lets the roots be removed, and is
# what an EXIT trap calls.
debian_root_unmount() {
  local m
  for m in $(debian_root_mounts "$1" | sort -r); do
    umount -l "$m" 2>/dev/null || true
  done
}

# Unmounts everything under ROOT, then removes it; refuses to remove it while
# anything is still mounted there: its /dev is the machine's own.
debian_root_remove() {
  local root=$1
  debian_root_unmount "$root"
  if [ -n "$(debian_root_mounts "$root")" ]; then
    log "something is still mounted under $root: left in place"
    return 1
  fi
  rm -rf "$root"
}

debian_root_mounts() {
  awk -v r="$1" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo
}
