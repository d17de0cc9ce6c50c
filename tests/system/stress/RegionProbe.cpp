// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "RegionProbe.h"

#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stress
{
Micros steadyNow()
{
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - start).count();
}

namespace
{
using linkfield::load;

LinkSlot loadSlot (const LinkSlot& slot)
{
    LinkSlot copy {};
    copy.sequence = load (slot.sequence);
    // A publisher stores its fields before it counts the sequence up, so
    // whatever is read after a changed sequence is from that publish or later.
    __atomic_thread_fence (__ATOMIC_ACQUIRE);
    copy.frequency = load (slot.frequency);
    copy.note = load (slot.note);
    copy.ownerId = load (slot.ownerId);
    copy.heartbeatMs = load (slot.heartbeatMs);
    copy.redirectSlot = load (slot.redirectSlot);
    copy.reserved = load (slot.reserved);
    copy.redirectTimeMs = load (slot.redirectTimeMs);
    return copy;
}

// Bit for bit on purpose: a slot has no padding, and a frequency that
// changed from 0.0 to -0.0 or between NaNs has still changed.
bool sameSlot (const LinkSlot& a, const LinkSlot& b)
{
    return std::memcmp (&a, &b, sizeof (LinkSlot)) == 0; // NOLINT(bugprone-suspicious-memory-comparison)
}
} // namespace

RegionProbe::~RegionProbe()
{
    if (region != nullptr)
        munmap (const_cast<LinkRegion*> (region), linkRegionSize);
}

bool RegionProbe::attach()
{
    if (region != nullptr)
        return true;
    const int fd = shm_open (linkRegionName, O_RDONLY, 0);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    if (fstat (fd, &info) != 0 || info.st_size < static_cast<off_t> (linkRegionSize))
    {
        close (fd); // its creator has not sized it yet
        return false;
    }
    void* mapped = mmap (nullptr, linkRegionSize, PROT_READ, MAP_SHARED, fd, 0);
    close (fd);
    if (mapped == MAP_FAILED)
        return false;
    region = static_cast<const LinkRegion*> (mapped);
    return true;
}

void RegionProbe::read (Sample& sample) const
{
    sample.t = steadyNow();
    sample.wallMsBefore = nowMillis();
    sample.magic = load (region->header.magic);
    sample.latestSlot = load (region->header.latestSlot);
    sample.latestSlotTimeMs = load (region->header.latestSlotTimeMs);
    for (int i = 0; i < linkSlotCount; ++i)
    {
        auto copy = loadSlot (region->slots[i]);
        for (int round = 0; round < 8; ++round)
        {
            const auto again = loadSlot (region->slots[i]);
            const bool settled = sameSlot (copy, again);
            copy = again;
            if (settled)
                break;
        }
        sample.slots[i] = copy;
    }
    sample.wallMs = nowMillis();
}

void RegionProbe::removeRegion()
{
    if (region != nullptr)
        munmap (const_cast<LinkRegion*> (region), linkRegionSize);
    region = nullptr;
    shm_unlink (linkRegionName);
}
} // namespace stress
