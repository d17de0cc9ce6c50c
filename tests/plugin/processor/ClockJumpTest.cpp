// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The wall clock stepping an hour forward or back while instances run.
// Every time in the region comes from the wall clock, so a step moves all
// heartbeats' ages at once:
// - forward: every slot looks stale for the one block before its owner
//   publishes again; running instances keep their channels.
// - back: running instances keep publishing (each block rewrites its
//   heartbeat with the new time); a slot abandoned just before the step
//   looks live until the clock passes its heartbeat again plus 1500 ms, so a
//   newcomer on that channel goes elsewhere, and one that finds no free slot
//   at all waits that long, but never forever.
#include "ProcessorTestSupport.h"
#include "RozeDireradid.h"
#include "ScopedRegionName.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
std::atomic<std::int64_t> wallClock { 1'800'000'000'000 };
std::int64_t clock() noexcept { return wallClock.load(); }
constexpr std::int64_t hour = 3'600'000;

struct Region
{
    testcommon::ScopedRegionName name { "clock" };

    std::unique_ptr<RozeDireradidProcessor> instance (int channel)
    {
        auto p = std::make_unique<RozeDireradidProcessor> (RozeDireradidProcessor::LinkOptions { name.c_str(), clock });
        p->prepareToPlay (48000.0, 64);
        testcommon::setLinkChannel (*p, channel);
        return p;
    }
};

using testcommon::linkChannel;

// One block for each instance, 2 ms of wall clock apart, with moves applied.
void blocks (std::initializer_list<RozeDireradidProcessor*> instances, int count = 1)
{
    juce::AudioBuffer<float> audio (0, 64);
    juce::MidiBuffer midi;
    for (int i = 0; i < count; ++i)
    {
        for (auto* p : instances)
        {
            p->processBlock (audio, midi);
            p->handleUpdateNowIfNeeded();
        }
        wallClock += 2;
    }
}
} // namespace

TEST (ClockJump, RunningInstancesKeepTheirChannelsEitherWay)
{
    for (auto step : { hour, -hour })
    {
        Region region;
        auto a = region.instance (1);
        auto b = region.instance (2);
        blocks ({ a.get(), b.get() }, 5);
        const auto* r = a->getLinkRegion();
        const auto seqA = r->slots[0].sequence, seqB = r->slots[1].sequence;

        wallClock += step;
        blocks ({ a.get(), b.get() }, 5);

        EXPECT_EQ (linkChannel (*a), 1) << step;
        EXPECT_EQ (linkChannel (*b), 2) << step;
        EXPECT_EQ (r->slots[0].sequence, seqA + 5) << step;
        EXPECT_EQ (r->slots[1].sequence, seqB + 5) << step;
        EXPECT_EQ (r->slots[0].heartbeatMs, wallClock.load() - 2) << step;
        EXPECT_EQ (a->getPendingChannel(), 0);
        EXPECT_EQ (b->getPendingChannel(), 0);
    }
}

TEST (ClockJump, ContestedChannelStillSettlesAfterAStep)
{
    for (auto step : { hour, -hour })
    {
        Region region;
        auto a = region.instance (4);
        blocks ({ a.get() }, 3);
        wallClock += step;
        auto b = region.instance (4);
        blocks ({ a.get(), b.get() }, 4);
        EXPECT_NE (linkChannel (*a), linkChannel (*b)) << step;
        const auto smaller = a->getInstanceId() < b->getInstanceId() ? a.get() : b.get();
        EXPECT_EQ (linkChannel (*smaller), 4) << step;
    }
}

TEST (ClockJump, AbandonedSlotAfterABackwardStepIsFreeAfterTheStepHasPassed)
{
    Region region;
    // Every channel is held; the owner of channel 9 dies without clean-up
    // just before the clock steps back an hour.
    std::vector<std::unique_ptr<RozeDireradidProcessor>> held;
    for (int ch = 1; ch <= 32; ++ch)
        held.push_back (region.instance (ch));
    std::vector<RozeDireradidProcessor*> running;
    running.reserve (held.size());
    for (auto& p : held)
        running.push_back (p.get());
    for (auto* p : running)
        blocks ({ p });
    // Seen through a mapping that outlives the dead instance.
    auto* slot9 = const_cast<LinkRegion*> (held[0]->getLinkRegion())->slots + 8;
    const auto diedAt = slot9->heartbeatMs;
    // The dead owner had the smallest identity there is, so only age can free its slot.
    slot9->ownerId = 1;
    const auto deadOwner = slot9->ownerId;
    // A killed process frees nothing; keep its object but take it out of play.
    running.erase (running.begin() + 8);

    wallClock -= hour;
    auto late = region.instance (9);
    auto step = [&]
    {
        for (auto* p : running)
            blocks ({ p });
        blocks ({ late.get() });
    };

    // The newcomer is blocked while the dead heartbeat lies in the future...
    for (int i = 0; i < 5; ++i)
        step();
    EXPECT_EQ (slot9->ownerId, deadOwner);
    EXPECT_EQ (late->getPendingChannel(), 0);

    // ...and takes the slot once the clock has passed it by 1500 ms.
    wallClock = diedAt + 1500;
    step();
    EXPECT_EQ (slot9->ownerId, late->getInstanceId());
    EXPECT_EQ (linkChannel (*late), 9);

    // The dead instance's object is destroyed last: its slot is no longer its own, so nothing changes.
    const auto before = slot9->heartbeatMs;
    held[8].reset();
    EXPECT_EQ (slot9->heartbeatMs, before);
}
