// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "StartGate.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace stress
{
using linkfield::store;

StartGate::~StartGate()
{
    if (region != nullptr)
        munmap (region, linkRegionSize);
}

bool StartGate::close()
{
    const int fd = shm_open (linkRegionName, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    // Sized right after creation, as every creator of the region must.
    void* mapped = ftruncate (fd, static_cast<off_t> (linkRegionSize)) == 0
                       ? mmap (nullptr, linkRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    ::close (fd);
    if (mapped == MAP_FAILED)
        return false;
    region = static_cast<LinkRegion*> (mapped);
    store (region->header.magic, linkMagic);
    hold();
    return true;
}

void StartGate::hold()
{
    if (region == nullptr)
        return;
    // Dated ahead, which every instance takes as live: a test held up by a
    // busy machine cannot let the gate lapse while the instances load.
    const auto now = nowMillis() + heldAheadMs;
    for (auto& slot : region->slots)
    {
        // The same stores, in the same order, as a publisher without a note.
        store (slot.frequency, 0.0f);
        store (slot.note, std::int32_t { -1 });
        store (slot.ownerId, holderId);
        store (slot.heartbeatMs, now);
        __atomic_fetch_add (&slot.sequence, 1, __ATOMIC_SEQ_CST);
    }
}

void StartGate::open()
{
    if (region == nullptr)
        return;
    const auto released = nowMillis() - 1500;
    for (auto& slot : region->slots)
        store (slot.heartbeatMs, released);
    munmap (region, linkRegionSize);
    region = nullptr;
}
} // namespace stress
