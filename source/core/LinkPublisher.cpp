// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "LinkPublisher.h"

namespace linkpublisher
{
using linkfield::load;
using linkfield::store;

// The receiving synth's own rule, so the two can never disagree; it also
// takes an owner of 0 (never used) as free.
static bool isFree (std::uint32_t owner, const LinkSlot& slot, std::int64_t now) noexcept
{
    return ! morovin_link_is_live (owner, load (slot.heartbeatMs), now);
}

int findFreeSlot (const LinkRegion& region, std::uint32_t instanceId, std::int64_t now) noexcept
{
    for (int i = 0; i < linkSlotCount; ++i)
    {
        const auto& slot = region.slots[i];
        const auto owner = load (slot.ownerId);
        if (owner == instanceId || isFree (owner, slot, now))
            return i;
    }
    return -1;
}

int channelToFollow (Move move, int parameterChannel) noexcept
{
    return waitsOn (move, parameterChannel) ? moveTarget (move) : 0;
}

int channelToPublish (Move move, int parameterChannel) noexcept
{
    const auto moved = channelToFollow (move, parameterChannel);
    return moved != 0 ? moved : parameterChannel;
}

bool publish (const Instance& instance, std::int64_t now, std::int32_t note, float frequency) noexcept
{
    auto* region = instance.region;

    // The move before the parameter: the message thread sets the parameter
    // and only then clears the move, so a block that finds no move reads the
    // channel the move was cleared for, never the one left behind.
    auto move = instance.pendingMove.load();
    const auto parameter = static_cast<int> (instance.channelParameter.load());
    const int channel = channelToPublish (move, parameter);
    // A channel chosen since the move ends it. One the parameter reached by
    // the move is the message thread's to clear: until it has, it may still
    // be setting the parameter for an earlier move.
    if (move != 0 && channel == parameter && parameter != moveTarget (move))
        instance.pendingMove.compare_exchange_strong (move, 0); // fails only if the message thread cleared it

    const std::int32_t h = channel - 1;

    if (h != instance.lastChannelIndex)
    {
        instance.lastChannelIndex = h;
        if (region != nullptr)
        {
            store (region->header.latestSlot, h);
            store (region->header.latestSlotTimeMs, now);
        }
    }

    if (region == nullptr || channel <= 0 || h >= linkSlotCount)
        return false;

    auto& slot = region->slots[h];
    const auto owner = load (slot.ownerId);
    const bool mayPublish = owner == instance.instanceId || instance.instanceId <= owner || isFree (owner, slot, now);

    if (mayPublish)
    {
        store (slot.frequency, frequency);
        store (slot.note, note);
        store (slot.ownerId, instance.instanceId);
        // After the owner (release), so whoever reads this heartbeat sees its owner.
        __atomic_store_n (&slot.heartbeatMs, now, __ATOMIC_RELEASE);
        __atomic_fetch_add (&slot.sequence, 1, __ATOMIC_SEQ_CST);
        return false;
    }

    // Lost to a live owner with a smaller identity (on the parameter's
    // channel or on one moved to before): move, once per request.
    const int j = findFreeSlot (*region, instance.instanceId, now);
    if (j < 0 || j == h)
        return false;

    // Lost on a move's channel: the message thread may be setting the
    // parameter to it or to any channel that move waited on, and none of
    // them is a host's choice. A move back to the parameter's own channel
    // waits too, for the same reason, and publishes there at once.
    auto waiting = channelBit (parameter);
    if (channel != parameter)
        waiting |= waitingChannels (move) | channelBit (channel);
    const auto next = makeMove (waiting, j + 1);
    if (instance.pendingMove.exchange (next) == next)
        return false;

    store (slot.redirectSlot, static_cast<std::int32_t> (j));
    store (slot.redirectTimeMs, now);
    store (region->header.latestSlot, static_cast<std::int32_t> (j));
    store (region->header.latestSlotTimeMs, now);
    return true;
}

void release (LinkRegion* region, std::uint32_t instanceId, std::int32_t lastChannelIndex, std::int64_t now) noexcept
{
    if (region == nullptr || lastChannelIndex < 0 || lastChannelIndex >= linkSlotCount)
        return;

    auto& slot = region->slots[lastChannelIndex];
    if (load (slot.ownerId) != instanceId)
        return;

    // Only back-date the heartbeat this instance wrote: if another instance
    // has published since, the exchange fails and its heartbeat stands.
    auto last = load (slot.heartbeatMs);
    auto released = now - releaseAgeMs;
    if (last <= released
        || ! __atomic_compare_exchange_n (
            &slot.heartbeatMs, &last, released, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
        return;

    // A smaller identity may have taken the slot between the owner check and
    // the exchange, and the heartbeat just back-dated may be its own: put it
    // back unless it has published again since. Publishers store the owner
    // before the heartbeat (release), so the exchange that read that
    // heartbeat makes the new owner visible here. Putting back the value that
    // was there can only make the slot look as live as its new owner is.
    if (load (slot.ownerId) != instanceId)
        __atomic_compare_exchange_n (&slot.heartbeatMs, &released, last, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}
} // namespace linkpublisher
