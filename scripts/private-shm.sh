#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Runs a command with a private, empty /dev/shm, so that tests which load the
# real plug-in never see or write the machine's shared memory (a DAW running
# beside them would otherwise share the link region with the tests).
#
# The tmpfs is mounted in a mount namespace of its own and never propagates
# out of it. Where the root is a mount point every mount of that namespace is
# made private. In a chroot whose root is not one (a package builder's, for
# instance) that cannot be done, so there only the mount that holds /dev/shm,
# the nearest mount point at or above it, is made private; with none the
# script refuses rather than mount where the mount would show outside.
#
# The tmpfs holds 16 MiB; MOROVIN_PRIVATE_SHM_SIZE (a tmpfs size: 64m, 1g)
# gives more to a command that needs it, such as a JACK server, whose own
# segments take some 40 MiB and which dies of SIGBUS when they do not fit.
set -euo pipefail
if [ "${MOROVIN_PRIVATE_SHM:-}" = 1 ]; then
  exec "$@"
fi
size="${MOROVIN_PRIVATE_SHM_SIZE:-16m}"
if ! [[ "$size" =~ ^[0-9]+[kmg]?$ ]]; then
  echo "private-shm: MOROVIN_PRIVATE_SHM_SIZE must be a number of bytes with k, m or g, not '$size'" >&2
  exit 64
fi
ns=(--mount)
if [ "$(id -u)" != 0 ]; then
  ns=(--user --map-root-user "${ns[@]}")
fi
mount_shm='mount -t tmpfs -o mode=1777,size='"$size"' tmpfs /dev/shm && MOROVIN_PRIVATE_SHM=1 exec "$@"'
if mountpoint -q /; then
  exec unshare "${ns[@]}" --propagation private -- /bin/sh -c "$mount_shm" sh "$@"
fi
exec unshare "${ns[@]}" --propagation unchanged -- /bin/sh -c '
  holder=/dev/shm
  until mountpoint -q "$holder"; do
    if [ "$holder" = / ]; then
      echo "private-shm: neither /dev/shm nor any folder above it is a mount point here, so a tmpfs" \
           "mounted on it would show outside this root; mount a tmpfs on /dev/shm first" >&2
      exit 1
    fi
    holder=$(dirname "$holder")
  done
  mount --make-rprivate "$holder" && '"$mount_shm" sh "$@"
