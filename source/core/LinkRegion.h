// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include <cstddef>
#include <cstdint>

#include "morovin/link_reader.h"

// The shared-memory block through which every instance on the machine
// publishes its note and frequency, and from which the receiving synth reads
// them. Its bytes, the liveness window, the clock and the live/stale rule are
// declared once, in the reader header a synth includes; these are the names
// the plug-in's code uses for them.
using LinkHeader = morovin_link_header;
using LinkSlot = morovin_link_slot;
using LinkRegion = morovin_link_region;

constexpr int linkSlotCount = MOROVIN_LINK_SLOT_COUNT;
constexpr std::size_t linkRegionSize = MOROVIN_LINK_REGION_SIZE;
constexpr const char* linkRegionName = MOROVIN_LINK_REGION_NAME;
constexpr std::int32_t linkMagic = MOROVIN_LINK_MAGIC; // 'QVX2', first character in the top byte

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
