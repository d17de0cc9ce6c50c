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

// A move that waits for the channel parameter to follow, in one word so that
// it is read and replaced whole: the channel moved to (bits 32 and up), and
// the channels the parameter may hold meanwhile without anyone having chosen
// them (one bit each, channel 1 in bit 0). Those are the channel it held
// when the instance lost its slot and, for a move made while an earlier one
// still waited, that move's channels too: the message thread may be setting
// the parameter to the earlier one's channel just then. 0 when none waits.
using Move = std::uint64_t;
static_assert (std::atomic<Move>::is_always_lock_free, "the audio thread reads and replaces a move whole");
static_assert (linkSlotCount <= 32, "a move holds one bit per channel");

constexpr std::uint32_t channelBit (int channel) noexcept
{
    return channel >= 1 && channel <= linkSlotCount ? 1u << (channel - 1) : 0u;
}
constexpr Move makeMove (std::uint32_t waitingChannels, int to) noexcept
{
    return (static_cast<Move> (to) << 32) | (waitingChannels & ~channelBit (to));
}
constexpr int moveTarget (Move move) noexcept { return static_cast<int> (move >> 32); }
constexpr std::uint32_t waitingChannels (Move move) noexcept { return static_cast<std::uint32_t> (move); }
// Whether the parameter holding `channel` leaves the move waiting.
constexpr bool waitsOn (Move move, int channel) noexcept
{
    return (waitingChannels (move) & channelBit (channel)) != 0;
}

struct Instance
{
    LinkRegion* region;
    std::uint32_t instanceId;
    std::int32_t& lastChannelIndex;
    // Set by publish; cleared by publish once a host or the user has chosen
    // another channel, or by the message thread once it has set the parameter.
    std::atomic<Move>& pendingMove;
    // The channel parameter's value, which hosts and the message thread set.
    const std::atomic<float>& channelParameter;
};

// First slot, from 0, that is unused, this instance's own, or stale; -1 if none.
int findFreeSlot (const LinkRegion& region, std::uint32_t instanceId, std::int64_t now) noexcept;

// One block's publish: on the channel the parameter holds, or, while a move
// waits for the parameter, on the channel moved to. Returns true when the
// instance lost its slot and has just moved: the caller then schedules the
// message thread, which sets the parameter (channelToFollow) before it clears the
// move.
bool publish (const Instance& instance, std::int64_t now, std::int32_t note, float frequency) noexcept;

// The channel a block publishes on: the one moved to while the parameter
// holds a channel the move waits on; the parameter's own once it has reached
// the move or a host or user has set it to any other channel.
int channelToPublish (Move move, int parameterChannel) noexcept;

// The message thread's part of a move: the channel to set the parameter to,
// or 0 when there is none to set (it holds the move's channel already, or a
// host or user chose another one, which stands). Either way the message
// thread then clears the move it read, if it is still the one pending: a
// move made meanwhile already counts the channel set here as one it waits
// on, and its own update follows.
int channelToFollow (Move move, int parameterChannel) noexcept;

// Makes the slot of lastChannelIndex free at once if this instance still owns it.
void release (LinkRegion* region, std::uint32_t instanceId, std::int32_t lastChannelIndex, std::int64_t now) noexcept;
} // namespace linkpublisher
