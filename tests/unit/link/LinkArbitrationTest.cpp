// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Publishing and channel settling, on a region in plain memory with a clock
// the test sets.
#include "LinkPublisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using linkpublisher::publish;

struct Node
{
    std::uint32_t id;
    std::int32_t lastChannelIndex = -1;
    std::atomic<linkpublisher::Move> pendingMove { 0 };
    std::atomic<float> parameter { 1.0f };

    explicit Node (std::uint32_t identity) : id (identity) {}

    // One block, with the channel parameter holding the given channel.
    bool block (LinkRegion* region, int channel, std::int64_t now, int note = 60, float frequency = 261.5f)
    {
        parameter = static_cast<float> (channel);
        return publish ({ region, id, lastChannelIndex, pendingMove, parameter }, now, note, frequency);
    }

    // One block, the parameter left as it is.
    bool block (LinkRegion* region, std::int64_t now) { return block (region, channelParameter(), now); }

    int channelParameter() const { return static_cast<int> (parameter.load()); }
    int pendingChannel() const
    {
        const auto move = pendingMove.load();
        return move != 0 ? linkpublisher::moveTarget (move) : 0;
    }

    // What the message thread does with a pending move: the parameter
    // follows, then the move is cleared.
    int takeMove()
    {
        auto move = pendingMove.load();
        if (const auto channel = linkpublisher::channelToFollow (move, channelParameter()); channel != 0)
            parameter = static_cast<float> (channel);
        pendingMove.compare_exchange_strong (move, 0);
        return move != 0 ? linkpublisher::moveTarget (move) : 0;
    }
};

struct Region
{
    std::unique_ptr<LinkRegion> memory { new LinkRegion {} };
    LinkRegion* get() { return memory.get(); }
    LinkSlot& slot (int channel) { return memory->slots[channel - 1]; }
    LinkHeader& header() { return memory->header; }

    void own (int channel, std::uint32_t owner, std::int64_t heartbeat)
    {
        slot (channel).ownerId = owner;
        slot (channel).heartbeatMs = heartbeat;
    }
};

constexpr std::int64_t t0 = 1'700'000'000'000;
} // namespace

TEST (LinkPublish, SingleInstanceInAFreshRegion)
{
    Region r;
    Node a (0x1001);
    EXPECT_FALSE (a.block (r.get(), 1, t0, 69, 440.0f));
    EXPECT_EQ (r.header().latestSlot, 0);
    EXPECT_EQ (r.header().latestSlotTimeMs, t0);
    EXPECT_EQ (r.slot (1).ownerId, 0x1001u);
    EXPECT_EQ (r.slot (1).note, 69);
    EXPECT_EQ (r.slot (1).frequency, 440.0f);
    EXPECT_EQ (r.slot (1).heartbeatMs, t0);
    EXPECT_EQ (r.slot (1).sequence, 1);
    EXPECT_EQ (r.slot (1).redirectTimeMs, 0);

    r.header().latestSlotTimeMs = 0; // a steady channel does not rewrite the header
    for (int b = 1; b < 5; ++b)
        a.block (r.get(), 1, t0 + b, -1, 0.0f);
    EXPECT_EQ (r.slot (1).sequence, 5);
    EXPECT_EQ (r.slot (1).note, -1);
    EXPECT_EQ (r.slot (1).frequency, 0.0f);
    EXPECT_EQ (r.slot (1).heartbeatMs, t0 + 4);
    EXPECT_EQ (r.header().latestSlotTimeMs, 0);

    // Another channel: the header follows, the old slot keeps its contents.
    a.block (r.get(), 7, t0 + 10);
    EXPECT_EQ (r.header().latestSlot, 6);
    EXPECT_EQ (r.header().latestSlotTimeMs, t0 + 10);
    EXPECT_EQ (r.slot (7).sequence, 1);
    EXPECT_EQ (r.slot (1).sequence, 5);
}

TEST (LinkPublish, SequenceWrapsAround)
{
    Region r;
    Node a (3);
    r.slot (2).sequence = 0x7FFFFFFF;
    a.block (r.get(), 2, t0);
    EXPECT_EQ (r.slot (2).sequence, (std::int32_t)0x80000000);
}

TEST (LinkArbitration, LargerIdentityMovesWhicheverCameFirst)
{
    for (bool smallerFirst : { true, false })
    {
        Region r;
        Node a (0x0101); // smaller
        Node b (0x9999); // larger
        auto& first = smallerFirst ? a : b;
        auto& second = smallerFirst ? b : a;

        EXPECT_FALSE (first.block (r.get(), 1, t0));
        const bool secondMoves = second.block (r.get(), 1, t0 + 5);

        // B loses slot 0 either at once or at its next block.
        bool moved = secondMoves;
        if (! smallerFirst)
        {
            EXPECT_FALSE (secondMoves);
            EXPECT_EQ (r.slot (1).ownerId, a.id) << "the smaller identity takes a live slot over";
            moved = b.block (r.get(), 1, t0 + 10);
        }
        ASSERT_TRUE (moved) << smallerFirst;
        EXPECT_EQ (b.pendingChannel(), 2);
        EXPECT_EQ (r.slot (1).ownerId, a.id);
        EXPECT_EQ (r.slot (1).redirectSlot, 1);
        EXPECT_NE (r.slot (1).redirectTimeMs, 0);
        EXPECT_EQ (r.header().latestSlot, 1);
        EXPECT_EQ (b.lastChannelIndex, 0);

        // The message thread applies it; B publishes on channel 2 from then on.
        const auto seqBefore = r.slot (1).sequence;
        EXPECT_EQ (b.takeMove(), 2);
        EXPECT_FALSE (b.block (r.get(), 2, t0 + 20));
        EXPECT_EQ (r.slot (2).ownerId, b.id);
        EXPECT_EQ (r.header().latestSlot, 1);
        EXPECT_EQ (r.header().latestSlotTimeMs, t0 + 20);
        EXPECT_FALSE (a.block (r.get(), 1, t0 + 21));
        EXPECT_EQ (r.slot (1).sequence, seqBefore + 1);
    }
}

TEST (LinkArbitration, LivenessWindowEdge)
{
    struct Case
    {
        std::int64_t age;
        bool takesOver;
    };
    for (const auto c : { Case { 0, false }, Case { 1499, false }, Case { 1500, true }, Case { 100000, true } })
    {
        Region r;
        r.own (1, 0x10, t0);
        Node b (0x20);
        const bool moved = b.block (r.get(), 1, t0 + c.age);
        EXPECT_EQ (r.slot (1).ownerId, c.takesOver ? 0x20u : 0x10u) << c.age;
        EXPECT_EQ (moved, ! c.takesOver) << c.age;
    }
}

TEST (LinkArbitration, WildHeartbeatsWrittenByAnotherProgram)
{
    struct Case
    {
        std::int64_t heartbeat;
        bool stale;
    };
    // Far in the future counts as live; long ago as stale; neither overflows.
    for (const auto c :
         { Case { INT64_MAX, false }, Case { -1'000'000'000'000'000, true }, Case { t0 + 3'600'000, false } })
    {
        Region r;
        r.own (1, 0x10, c.heartbeat);
        EXPECT_EQ (linkpublisher::findFreeSlot (*r.get(), 0x30, t0), c.stale ? 0 : 1) << c.heartbeat;
        Node b (0x20);
        b.block (r.get(), 1, t0);
        EXPECT_EQ (r.slot (1).ownerId, c.stale ? 0x20u : 0x10u) << c.heartbeat;
    }
}

TEST (LinkArbitration, MovesToTheFirstFreeSlot)
{
    Region r;
    for (int ch = 1; ch <= 5; ++ch)
        r.own (ch, 0x100u + (std::uint32_t)ch, t0);
    r.own (7, 0x50, t0); // live, after the first free one
    Node b (0xFFFF);
    EXPECT_TRUE (b.block (r.get(), 1, t0 + 100));
    EXPECT_EQ (b.pendingChannel(), 6);
    EXPECT_EQ (r.slot (1).redirectSlot, 5);
    EXPECT_EQ (r.header().latestSlot, 5);

    struct Case
    {
        const char* name;
        std::uint32_t owner;
        std::int64_t heartbeat;
        int expected; // slot index
    };
    const Case cases[] = {
        { "never used", 0, 0, 2 },
        { "its own from before a move", 0xFFFF, t0, 2 },
        { "stale owner", 0x77, t0 - 1500, 2 },
        { "live owner", 0x77, t0 - 1499, 5 },
    };
    for (const auto& c : cases)
    {
        Region q;
        for (int ch = 1; ch <= 5; ++ch)
            q.own (ch, 0x100u + (std::uint32_t)ch, t0);
        q.own (3, c.owner, c.heartbeat);
        EXPECT_EQ (linkpublisher::findFreeSlot (*q.get(), 0xFFFF, t0), c.expected) << c.name;
    }
}

TEST (LinkArbitration, LoserPublishesWhereItMovedBeforeTheParameterFollows)
{
    Region r;
    r.own (1, 0x1, t0);
    Node b (0x2);
    EXPECT_TRUE (b.block (r.get(), 1, t0 + 1));
    EXPECT_EQ (r.slot (2).ownerId, 0u) << "nothing on the block that lost";
    r.slot (1).redirectTimeMs = 0;

    // The parameter still says 1: B publishes on 2, and records the move once.
    EXPECT_FALSE (b.block (r.get(), 1, t0 + 2, 62, 293.66f));
    EXPECT_EQ (r.header().latestSlot, 1);
    r.header().latestSlotTimeMs = 0;
    for (int i = 3; i < 10; ++i)
    {
        r.slot (1).heartbeatMs = t0 + i; // the owner keeps publishing
        EXPECT_FALSE (b.block (r.get(), 1, t0 + i));
    }
    EXPECT_EQ (r.slot (2).ownerId, b.id);
    EXPECT_EQ (r.slot (2).sequence, 8);
    EXPECT_EQ (r.slot (2).heartbeatMs, t0 + 9);
    EXPECT_EQ (r.slot (1).ownerId, 0x1u);
    EXPECT_EQ (r.slot (1).redirectTimeMs, 0);
    EXPECT_EQ (r.header().latestSlotTimeMs, 0);
    EXPECT_EQ (b.pendingChannel(), 2);
    EXPECT_EQ (b.channelParameter(), 1);

    // The message thread sets the parameter and clears the move; nothing else
    // changes for the region's readers.
    EXPECT_EQ (b.takeMove(), 2);
    EXPECT_FALSE (b.block (r.get(), t0 + 10));
    EXPECT_EQ (r.slot (2).sequence, 9);
    EXPECT_EQ (r.slot (1).redirectTimeMs, 0);
    EXPECT_EQ (r.header().latestSlotTimeMs, 0);
}

TEST (LinkArbitration, WhatEndsAMoveThatWaitsForTheParameter)
{
    // B (0x20) lost channel 1 and moved to 2; the parameter still says 1.
    struct Case
    {
        const char* name;
        int parameter; // what a host, the user or the message thread set meanwhile
        bool clearedByMessageThread; // the message thread's clear came too
        int publishesOn;
        bool moveWaits;
    };
    const Case cases[] = {
        { "nothing yet", 1, false, 2, true },
        { "the message thread set the parameter and has yet to clear the move", 2, false, 2, true },
        { "the message thread set the parameter and cleared the move", 2, true, 2, false },
        { "a host chose channel 7", 7, false, 7, false },
        { "a host chose channel 7 and the message thread came after it", 7, true, 7, false },
    };
    for (const auto& c : cases)
    {
        Region r;
        r.own (1, 0x10, t0);
        Node b (0x20);
        ASSERT_TRUE (b.block (r.get(), 1, t0 + 1));
        const auto redirect = r.slot (1).redirectTimeMs;

        b.parameter = static_cast<float> (c.parameter);
        if (c.clearedByMessageThread)
            b.pendingMove = 0;
        for (int i = 2; i < 5; ++i)
            EXPECT_FALSE (b.block (r.get(), t0 + i)) << c.name;
        EXPECT_EQ (r.slot (c.publishesOn).ownerId, b.id) << c.name;
        EXPECT_EQ (r.slot (c.publishesOn).sequence, 3) << c.name;
        EXPECT_EQ (b.pendingChannel(), c.moveWaits ? 2 : 0) << c.name;
        EXPECT_EQ (r.slot (1).redirectTimeMs, redirect) << c.name << ": no second move";
        EXPECT_EQ (r.header().latestSlot, c.publishesOn - 1) << c.name;
    }
}

TEST (LinkArbitration, ChannelMovedToTakenBeforeTheParameterFollows)
{
    // B left channel 1 for 2; a smaller identity then takes 2.
    struct Case
    {
        const char* name;
        bool firstOwnerGone; // channel 1 free again by then
        int publishesOn;
        int pending;
        bool asksMessageThread;
    };
    const Case cases[] = {
        { "moves on to the next free channel", false, 3, 3, true },
        // It waits for the message thread, which may be setting the
        // parameter to 2 just then, and has nothing to set.
        { "back to the parameter's own channel", true, 1, 1, true },
    };
    for (const auto& c : cases)
    {
        Region r;
        r.own (1, 0x10, t0);
        Node b (0x20);
        ASSERT_TRUE (b.block (r.get(), 1, t0 + 1));
        EXPECT_FALSE (b.block (r.get(), t0 + 2));
        ASSERT_EQ (r.slot (2).ownerId, b.id);

        r.own (2, 0x11, t0 + 3);
        if (c.firstOwnerGone)
            r.slot (1).heartbeatMs = t0 - 5000;
        EXPECT_EQ (b.block (r.get(), t0 + 4), c.asksMessageThread) << c.name;
        EXPECT_EQ (r.slot (2).redirectSlot, c.publishesOn - 1) << c.name;
        EXPECT_EQ (r.header().latestSlot, c.publishesOn - 1) << c.name;
        EXPECT_EQ (b.pendingChannel(), c.pending) << c.name;

        EXPECT_FALSE (b.block (r.get(), t0 + 5)) << c.name;
        EXPECT_EQ (r.slot (c.publishesOn).ownerId, b.id) << c.name;
        EXPECT_EQ (b.channelParameter(), 1) << c.name;
        if (c.asksMessageThread)
        {
            EXPECT_EQ (b.takeMove(), c.pending) << c.name;
            EXPECT_EQ (b.channelParameter(), c.pending) << c.name;
        }
    }
}

TEST (LinkArbitration, AMoveMadeWhileTheMessageThreadAppliesAnotherIsKept)
{
    // B (0x20) has lost channel 1 to A (0x10) and moved to 2; the message
    // thread is due to apply that move in three steps: it reads the move
    // (r), sets the parameter (s) and clears the move if it is still the
    // one it read (c). Blocks (b) fall between its steps, and a smaller
    // identity takes the channel B publishes on (x), or A leaves channel 1
    // (f). Whatever the order, each takeover moves B once, only the block
    // that lost goes unpublished, and the parameter ends on the channel B
    // publishes on.
    struct Case
    {
        const char* name;
        const char* steps;
        int endsOn;
    };
    const Case cases[] = {
        { "the second move before the message thread reads the first", "bxbrsc", 3 },
        { "the second move after the message thread read the first", "brxbsc", 3 },
        { "the second move after the parameter followed the first", "brsxbc", 3 },
        { "the second move after the first was cleared", "brscxb", 3 },
        { "two more moves while the message thread applies the first", "brxbxbsc", 4 },
        { "back to channel 1 while the parameter is set to 2", "brxfbsc", 1 },
        { "back to channel 1 after the parameter followed to 2", "brsxfbc", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Region r;
        Node b (0x20);
        std::int64_t now = t0;
        std::uint32_t nextTaker = 0x11;
        std::vector<std::pair<int, std::uint32_t>> owners { { 1, 0x10 } }; // they keep publishing

        int takeovers = 1, moves = 0, unpublished = 0;
        bool updateDue = false;
        auto block = [&]
        {
            ++now;
            for (auto [channel, owner] : owners)
                r.own (channel, owner, now);
            updateDue = b.block (r.get(), now) || updateDue;
            bool published = false, moved = false;
            for (int channel = 1; channel <= 32; ++channel)
            {
                published = published || (r.slot (channel).ownerId == b.id && r.slot (channel).heartbeatMs == now);
                moved = moved || r.slot (channel).redirectTimeMs == now;
            }
            moves += moved ? 1 : 0;
            unpublished += published ? 0 : 1;
        };

        linkpublisher::Move read = 0;
        int toSet = 0;
        auto messageThread = [&] (char step)
        {
            if (step == 'r')
            {
                updateDue = false;
                read = b.pendingMove.load();
                toSet = linkpublisher::channelToFollow (read, b.channelParameter());
            }
            else if (step == 's' && toSet != 0)
                b.parameter = static_cast<float> (toSet);
            else if (step == 'c')
                b.pendingMove.compare_exchange_strong (read, 0);
        };

        block(); // loses channel 1
        for (const char* step = c.steps; *step != '\0'; ++step)
        {
            if (*step == 'b')
                block();
            else if (*step == 'x')
            {
                owners.emplace_back (linkpublisher::channelToPublish (b.pendingMove.load(), b.channelParameter()),
                                     nextTaker++);
                ++takeovers;
            }
            else if (*step == 'f')
            {
                owners.erase (owners.begin());
                r.slot (1).heartbeatMs = now - 5000;
            }
            else
                messageThread (*step);
        }
        // The message thread catches up; the host's blocks go on.
        for (int i = 0; i < 4; ++i)
        {
            if (std::exchange (updateDue, false))
                for (char step : { 'r', 's', 'c' })
                    messageThread (step);
            block();
        }

        EXPECT_EQ (moves, takeovers);
        EXPECT_EQ (unpublished, takeovers) << "only the blocks that lost";
        EXPECT_EQ (b.pendingMove.load(), 0u);
        EXPECT_EQ (b.channelParameter(), c.endsOn);
        EXPECT_EQ (r.slot (c.endsOn).ownerId, b.id);
        EXPECT_EQ (r.slot (c.endsOn).heartbeatMs, now);
    }
}

TEST (LinkArbitration, AllSlotsLiveBlocksUntilOneFrees)
{
    Region r;
    for (int ch = 1; ch <= 32; ++ch)
        r.own (ch, 0x10u + (std::uint32_t)ch, t0);
    Node b (0xFFFFFFFF);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE (b.block (r.get(), 4, t0 + i));
    EXPECT_EQ (b.pendingChannel(), 0);
    EXPECT_EQ (r.slot (4).ownerId, 0x14u);
    EXPECT_EQ (r.slot (4).redirectTimeMs, 0);
    for (int ch = 1; ch <= 32; ++ch)
        EXPECT_EQ (r.slot (ch).sequence, 0);

    // Slot 20 goes stale: the next block moves there.
    r.slot (20).heartbeatMs = t0 - 1600;
    EXPECT_TRUE (b.block (r.get(), 4, t0 + 10));
    EXPECT_EQ (b.pendingChannel(), 20);
}

TEST (LinkArbitration, ChannelOutsideTheRangeOnlyWritesTheHeader)
{
    // (Channel 0 is slot -1, the "no channel yet" index, so its first block writes nothing at all.)
    for (int channel : { -3, 33, 1000 })
    {
        Region r;
        Node a (0x5);
        EXPECT_FALSE (a.block (r.get(), channel, t0));
        EXPECT_EQ (r.header().latestSlot, channel - 1);
        EXPECT_EQ (r.header().latestSlotTimeMs, t0);
        for (int ch = 1; ch <= 32; ++ch)
            EXPECT_EQ (r.slot (ch).sequence, 0) << channel;
    }
}

TEST (LinkArbitration, NoRegionPublishesNothingButTracksTheChannel)
{
    Node a (0x5);
    EXPECT_FALSE (a.block (nullptr, 3, t0));
    EXPECT_EQ (a.lastChannelIndex, 2);
    EXPECT_EQ (a.pendingChannel(), 0);
}

TEST (LinkRelease, FreesOnlyItsOwnLiveSlot)
{
    Region r;
    Node a (0x11);
    a.block (r.get(), 3, t0);
    linkpublisher::release (r.get(), a.id, a.lastChannelIndex, t0 + 10);
    EXPECT_EQ (r.slot (3).heartbeatMs, t0 + 10 - 1500);
    EXPECT_EQ (r.slot (3).ownerId, a.id);
    EXPECT_EQ (linkpublisher::findFreeSlot (*r.get(), 0x99, t0 + 10), 0);

    // Someone else's slot stays untouched.
    r.own (5, 0x22, t0);
    linkpublisher::release (r.get(), a.id, 4, t0 + 10);
    EXPECT_EQ (r.slot (5).heartbeatMs, t0);

    // A newcomer takes a released slot at once and keeps its channel.
    Node c (0x99);
    EXPECT_FALSE (c.block (r.get(), 3, t0 + 11));
    EXPECT_EQ (r.slot (3).ownerId, 0x99u);
    EXPECT_EQ (c.pendingChannel(), 0);
}

TEST (LinkRelease, NeverBackDatesTheHeartbeatOfAnInstanceThatTookTheSlot)
{
    // A smaller identity takes the slot while its old owner is being
    // destroyed. Whatever the interleaving, once the newcomer owns the slot
    // its heartbeat is the one it wrote, or the slot would look free to a
    // third instance for up to a block. Many rounds on two threads, each
    // started from the same state, let the interleavings happen.
    Region r;
    constexpr std::uint32_t leaving = 0x8001, newcomer = 0x11;
    constexpr int rounds = 20000;
    std::atomic<int> round { -1 }, arrived { 0 };
    int backDated = 0;

    const auto waitForRound = [&] (int k)
    {
        while (round.load() != k)
            std::this_thread::yield(); // a busy machine may run both threads on one core
    };

    std::thread taker (
        [&]
        {
            for (int k = 0; k < rounds; ++k)
            {
                waitForRound (k);
                Node b (newcomer);
                b.block (r.get(), 3, t0 + 20);
                arrived.fetch_add (1);
            }
        });

    for (int k = 0; k < rounds; ++k)
    {
        r.slot (3) = {};
        r.own (3, leaving, t0);
        arrived.store (0);
        round.store (k);
        linkpublisher::release (r.get(), leaving, 2, t0 + 10);
        while (arrived.load() != 1)
            std::this_thread::yield();
        if (r.slot (3).ownerId == newcomer && r.slot (3).heartbeatMs != t0 + 20)
            ++backDated;
    }
    taker.join();
    EXPECT_EQ (backDated, 0) << "of " << rounds << " rounds";
}
