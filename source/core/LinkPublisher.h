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

// A move that waits for the channel parameter to follow: the channel the
// parameter held when the instance lost its slot and the channel it went to,
// in one word so that both are read together; 0 when none waits.
constexpr std::int32_t makeMove (int from, int to) noexcept { return (from << 8) | to; }
constexpr int moveSource (std::int32_t move) noexcept { return move >> 8; }
constexpr int moveTarget (std::int32_t move) noexcept { return move & 0xff; }

struct Instance
{
    LinkRegion* region;
    std::uint32_t instanceId;
    std::int32_t& lastChannelIndex;
    // Set by publish, cleared by publish or, once it has set the parameter,
    // by the message thread.
    std::atomic<std::int32_t>& pendingMove;
    // The channel parameter's value, which hosts and the message thread set.
    const std::atomic<float>& channelParameter;
};

// First slot, from 0, that is unused, this instance's own, or stale; -1 if none.
int findFreeSlot (const LinkRegion& region, std::uint32_t instanceId, std::int64_t now) noexcept;

// One block's publish: on the channel the parameter holds, or, while a move
// waits for the parameter, on the channel moved to. Returns true when the
// instance lost its slot and has just moved: the caller then schedules the
// parameter change on the message thread, which sets the parameter before it
// clears the move.
bool publish (const Instance& instance, std::int64_t now, std::int32_t note, float frequency) noexcept;

// The channel a block publishes on: the one moved to while the parameter
// still holds the one left; the parameter's own once it has reached the move
// or a host or user has set it to any other channel, which ends the move.
int channelToPublish (std::int32_t move, int parameterChannel) noexcept;

// Makes the slot of lastChannelIndex free at once if this instance still owns it.
void release (LinkRegion* region, std::uint32_t instanceId, std::int32_t lastChannelIndex, std::int64_t now) noexcept;
} // namespace linkpublisher
