// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// A shared-memory object of the test's own, named after the process so that
// the machine's real link region is never touched, removed again on
// destruction.

#include "LinkRegion.h"
#include "ScopedRegionName.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linkmontest
{
// True when an object of that name exists (opened read-only, never created).
inline bool objectExists (const std::string& name)
{
    const int fd = shm_open (name.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    close (fd);
    return true;
}

// Size of the named object, or -1 when there is none.
inline long long objectSize (const std::string& name)
{
    const int fd = shm_open (name.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return -1;
    struct stat info
    {
    };
    const long long size = fstat (fd, &info) == 0 ? static_cast<long long> (info.st_size) : -1;
    close (fd);
    return size;
}

class PrivateRegion
{
public:
    // Creates the object with `size` bytes, all zero. A whole region is also
    // mapped writable for the test to fill in.
    explicit PrivateRegion (const char* what, std::size_t size = linkRegionSize)
        : scopedName (what), name (scopedName.str())
    {
        const int fd = shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return;
        created = true;
        if (ftruncate (fd, static_cast<off_t> (size)) == 0 && size >= linkRegionSize)
        {
            void* mapped = mmap (nullptr, linkRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED)
                region = static_cast<LinkRegion*> (mapped);
        }
        close (fd);
    }

    ~PrivateRegion()
    {
        if (region != nullptr)
            munmap (region, linkRegionSize);
    }

    PrivateRegion (const PrivateRegion&) = delete;
    PrivateRegion& operator= (const PrivateRegion&) = delete;

    bool isCreated() const { return created; }
    LinkRegion& operator*() const { return *region; }
    LinkRegion* operator->() const { return region; }
    LinkRegion* get() const { return region; }

private:
    testcommon::ScopedRegionName scopedName;

public:
    const std::string& name;

private:
    bool created = false;
    LinkRegion* region = nullptr;
};

// Writes one slot field by field, as a publisher would.
inline void publish (LinkSlot& slot,
                     std::uint32_t ownerId,
                     std::int32_t note,
                     float frequency,
                     std::int64_t heartbeatMs,
                     std::int32_t sequence)
{
    linkfield::store (slot.frequency, frequency);
    linkfield::store (slot.note, note);
    linkfield::store (slot.ownerId, ownerId);
    linkfield::store (slot.heartbeatMs, heartbeatMs);
    linkfield::store (slot.sequence, sequence);
}

inline void redirect (LinkSlot& slot, std::int32_t toSlot, std::int64_t timeMs)
{
    linkfield::store (slot.redirectSlot, toSlot);
    linkfield::store (slot.redirectTimeMs, timeMs);
}

inline void setHeader (LinkRegion& region, std::int32_t magic, std::int32_t latestSlot, std::int64_t latestTimeMs)
{
    linkfield::store (region.header.magic, magic);
    linkfield::store (region.header.latestSlot, latestSlot);
    linkfield::store (region.header.latestSlotTimeMs, latestTimeMs);
}
} // namespace linkmontest
