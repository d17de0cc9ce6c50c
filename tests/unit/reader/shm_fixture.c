// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#define _POSIX_C_SOURCE 200809L // NOLINT(bugprone-reserved-identifier): selects POSIX in strict C11

#include "shm_fixture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

int createObject (const char* name, long long size)
{
    const int fd = shm_open (name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return 0;
    const int sized = ftruncate (fd, (off_t)size) == 0;
    close (fd);
    return sized;
}
