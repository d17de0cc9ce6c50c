// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "LinkRegion.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::int64_t nowMillis() noexcept { return morovin_link_now_ms(); }

namespace
{
// Owner read/write only: every instance and the receiving synth run as the
// same user; other users must not be able to write into the link.
constexpr mode_t regionMode = 0600;

bool holdsWholeRegion (int fd) noexcept
{
    struct stat info
    {
    };
    return fstat (fd, &info) == 0 && info.st_size >= static_cast<off_t> (linkRegionSize);
}

// Maps the object, closes the descriptor and marks the region; an object
// that is shorter than the region before or after mapping is never used,
// since touching a mapping beyond the object's end faults.
LinkRegion* mapRegion (int fd) noexcept
{
    LinkRegion* region = nullptr;
    if (holdsWholeRegion (fd))
    {
        void* mapped = mmap (nullptr, linkRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED)
        {
            if (holdsWholeRegion (fd))
                region = static_cast<LinkRegion*> (mapped);
            else
                munmap (mapped, linkRegionSize);
        }
    }
    close (fd);

    if (region != nullptr)
        linkfield::store (region->header.magic, linkMagic);
    return region;
}
} // namespace

LinkRegion* openLinkRegion (const char* name) noexcept
{
    if (name == nullptr)
        return nullptr;

    int fd = shm_open (name, O_RDWR | O_CREAT | O_EXCL, regionMode);
    if (fd >= 0)
    {
        if (ftruncate (fd, static_cast<off_t> (linkRegionSize)) != 0)
        {
            close (fd);
            return nullptr;
        }
        return mapRegion (fd);
    }

    fd = shm_open (name, O_RDWR, regionMode);
    if (fd < 0)
        return nullptr;

    // Another instance may have just created it and not sized it yet.
    for (int round = 0; round < 200; ++round)
    {
        if (holdsWholeRegion (fd))
            break;
        usleep (1000);
    }
    return mapRegion (fd);
}

void closeLinkRegion (LinkRegion* region) noexcept
{
    if (region != nullptr)
        munmap (region, linkRegionSize);
}
