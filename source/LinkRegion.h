#pragma once

#include <cstddef>
#include <cstdint>

// The shared-memory block through which every instance on the machine
// publishes its note and frequency, and from which the receiving synth reads
// them: a 16-byte header and 32 slots of 40 bytes, one per link channel, in
// the machine's native byte order. Every field is naturally aligned and is
// written with one store of its own width; no lock guards any of it.

struct LinkHeader
{
    std::int32_t magic; // 'QVX2'
    std::int32_t latestSlot; // slot an instance most recently took up or moved to
    std::int64_t latestSlotTimeMs; // when latestSlot was written
};

struct LinkSlot
{
    float frequency; // Hz; 0 when the publisher has no note
    std::int32_t note; // MIDI note; -1 when the publisher has no note
    std::int32_t sequence; // +1 per publish, after the fields above; wraps
    std::uint32_t ownerId; // identity of the last publisher; 0 = never used
    std::int64_t heartbeatMs; // time of the last publish
    std::int32_t redirectSlot; // where an instance that lost this slot went
    std::int32_t reserved; // never written
    std::int64_t redirectTimeMs; // when redirectSlot was written; 0 = never
};

constexpr int linkSlotCount = 32;

struct LinkRegion
{
    LinkHeader header;
    LinkSlot slots[linkSlotCount];
};

static_assert (sizeof (LinkHeader) == 16);
static_assert (offsetof (LinkHeader, magic) == 0);
static_assert (offsetof (LinkHeader, latestSlot) == 4);
static_assert (offsetof (LinkHeader, latestSlotTimeMs) == 8);
static_assert (sizeof (LinkSlot) == 40);
static_assert (offsetof (LinkSlot, frequency) == 0);
static_assert (offsetof (LinkSlot, note) == 4);
static_assert (offsetof (LinkSlot, sequence) == 8);
static_assert (offsetof (LinkSlot, ownerId) == 12);
static_assert (offsetof (LinkSlot, heartbeatMs) == 16);
static_assert (offsetof (LinkSlot, redirectSlot) == 24);
static_assert (offsetof (LinkSlot, reserved) == 28);
static_assert (offsetof (LinkSlot, redirectTimeMs) == 32);
static_assert (offsetof (LinkRegion, slots) == 16);
static_assert (sizeof (LinkRegion) == 1296);
static_assert (sizeof (float) == 4);

constexpr std::size_t linkRegionSize = sizeof (LinkRegion);
constexpr const char* linkRegionName = "/QuorvialXLink2";
constexpr std::int32_t linkMagic = 0x51565832; // 'QVX2', first character in the top byte

// Wall-clock milliseconds since the Unix epoch (seconds * 1000 + microseconds / 1000).
std::int64_t nowMillis() noexcept;

// Creates or opens the named object and maps its 1296 bytes; null when the
// region cannot be had, or when the object stays shorter than the region.
LinkRegion* openLinkRegion (const char* name = linkRegionName) noexcept;

// Unmaps a region from openLinkRegion; the object itself stays.
void closeLinkRegion (LinkRegion* region) noexcept;

// Single-store access to fields that other threads and processes touch.
namespace linkfield
{
template<typename T>
inline void store (T& field, T value) noexcept
{
    __atomic_store (&field, &value, __ATOMIC_RELAXED);
}

template<typename T>
inline T load (const T& field) noexcept
{
    T value;
    __atomic_load (&field, &value, __ATOMIC_RELAXED);
    return value;
}
} // namespace linkfield
