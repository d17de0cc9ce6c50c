// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "LinkRegion.h"

#include <atomic>
#include <cstdint>

// Per-block publishing into the link region and the lock-free settling of
// channels between instances: of two live instances on one slot the smaller
// identity keeps it, the other moves itself to the first free slot.
namespace linkpublisher
{
// A slot whose heartbeat is at most this old has a live owner.
constexpr std::int64_t livenessWindowMs = MOROVIN_LINK_LIVENESS_WINDOW_MS;

// How far a destroyed instance back-dates its own slot so that it is free at once.
constexpr std::int64_t releaseAgeMs = livenessWindowMs + 1;

struct Instance
{
    LinkRegion* region;
    std::uint32_t instanceId;
    std::int32_t& lastChannelIndex;
    std::atomic<std::int32_t>& pendingChannel;
};

// First slot, from 0, that is unused, this instance's own, or stale; -1 if none.
int findFreeSlot (const LinkRegion& region, std::uint32_t instanceId, std::int64_t now) noexcept;

// One block's publish on the given channel. Returns true when the instance
// lost its slot and has just asked to move: the caller then schedules the
// channel change on the message thread.
bool publish (const Instance& instance, int channel, std::int64_t now, std::int32_t note, float frequency) noexcept;

// Makes the slot of lastChannelIndex free at once if this instance still owns it.
void release (LinkRegion* region, std::uint32_t instanceId, std::int32_t lastChannelIndex, std::int64_t now) noexcept;
} // namespace linkpublisher
