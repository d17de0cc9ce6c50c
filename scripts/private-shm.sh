#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Runs a command with a private, empty /dev/shm, so that tests which load the
# real plug-in never see or write the machine's shared memory (a DAW running
# beside them would otherwise share the link region with the tests).
set -euo pipefail
if [ "${MOROVIN_PRIVATE_SHM:-}" = 1 ]; then
  exec "$@"
fi
ns=(--mount --propagation private)
if [ "$(id -u)" != 0 ]; then
  ns=(--user --map-root-user "${ns[@]}")
fi
exec unshare "${ns[@]}" -- /bin/sh -c \
  'mount -t tmpfs -o mode=1777,size=16m tmpfs /dev/shm && MOROVIN_PRIVATE_SHM=1 exec "$@"' sh "$@"
