// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later
// The player beside a DAW. An instance live on channel 1 in another process
// (stress_peer) stays there through any number of player and install-demo
// runs; which of two instances on one channel keeps it depends on their
// random identities, so only many runs show it. And the player's choice of
// channel, its refusal and --take, on regions the test writes itself.

#include "LinkRegion.h"
#include "Peers.h"
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::string player = MOROVIN_PLAYER_BIN;
const std::string bundle = MOROVIN_BUNDLE_PATH;

// Every test here writes the machine's link region, so it must be a private one.
class PlayerChannel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* privateShm = std::getenv ("MOROVIN_PRIVATE_SHM");
        ASSERT_TRUE (privateShm != nullptr && std::string (privateShm) == "1")
            << "run under scripts/private-shm.sh: these tests write the link region";
        region = openLinkRegion();
        ASSERT_NE (region, nullptr);
        clear();
    }

    void TearDown() override
    {
        if (region == nullptr)
            return;
        clear();
        closeLinkRegion (region);
    }

    // No instance has ever been on any channel.
    void clear()
    {
        linkfield::store (region->header.latestSlot, 0);
        linkfield::store (region->header.latestSlotTimeMs, std::int64_t (0));
        for (auto& slot : region->slots)
        {
            linkfield::store (slot.ownerId, 0u);
            linkfield::store (slot.heartbeatMs, std::int64_t (0));
            linkfield::store (slot.note, -1);
            linkfield::store (slot.frequency, 0.0f);
            linkfield::store (slot.redirectSlot, 0);
            linkfield::store (slot.redirectTimeMs, std::int64_t (0));
        }
    }

    // An owner on the channel whose heartbeat is ageMs old.
    void hold (int channel, std::int64_t ageMs, std::uint32_t ownerId = 0xfffffff1u)
    {
        auto& slot = region->slots[channel - 1];
        linkfield::store (slot.ownerId, ownerId);
        linkfield::store (slot.heartbeatMs, nowMillis() - ageMs);
    }

    LinkRegion* region = nullptr;
};

std::string channelFile() { return "/tmp/morovin-player-channel-" + std::to_string (getpid()); }

// The channel the player wrote with --channel-file, 0 when it wrote none.
int channelWritten()
{
    int channel = 0;
    std::ifstream (channelFile()) >> channel;
    std::remove (channelFile().c_str());
    return channel;
}

// The channel at the end of every "publish TIME NOTE FREQUENCY CHANNEL" line.
std::set<int> publishedChannels (const std::string& out)
{
    std::set<int> channels;
    std::istringstream lines (out);
    for (std::string line; std::getline (lines, line);)
    {
        std::istringstream words (line);
        std::string word;
        double time = 0, frequency = 0;
        int note = 0, channel = 0;
        if (words >> word && word == "publish" && words >> time >> note >> frequency >> channel)
            channels.insert (channel);
    }
    return channels;
}

// Waits until the peer's own report shows the condition; false, with the
// peer's output in `why`, when it ended first (or after two minutes: hung).
bool waitForPeer (stress::PeerPool& pool,
                  int peer,
                  const std::function<bool (const stress::PeerReport&)>& condition,
                  std::string& why)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (2);
    while (! condition (pool.report (peer)))
    {
        for (const auto& ended : pool.reap())
            if (ended.index == peer)
            {
                why = "the peer ended: " + ended.out + ended.err;
                return false;
            }
        if (std::chrono::steady_clock::now() > deadline)
        {
            why = "the peer reported nothing for two minutes";
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// A few of the peer's blocks after now: the move a lost slot causes has
// reached its channel by then, since it moves between two blocks.
bool peerProcessedMore (stress::PeerPool& pool, int peer, std::string& why)
{
    const auto from = pool.report (peer).blocks.load();
    return waitForPeer (
        pool, peer, [from] (const stress::PeerReport& r) { return r.blocks.load() >= from + 4; }, why);
}
} // namespace

TEST_F (PlayerChannel, ALiveInstanceOnChannelOneStaysThere)
{
    stress::PeerPool pool (MOROVIN_STRESS_PEER);
    const int peer = pool.spawn (3600.0, 1, 50);
    ASSERT_GE (peer, 0);
    std::string why;
    ASSERT_TRUE (waitForPeer (
        pool, peer, [] (const stress::PeerReport& r) { return r.identity.load() != 0 && r.channel.load() == 1; }, why))
        << why;
    const auto& report = pool.report (peer);
    const auto identity = report.identity.load();

    // The plain player and the install demo in turn, each as often.
    ASSERT_EQ (setenv ("MOROVIN_DEMO_FAST", "1", 1), 0);
    for (int round = 0; round < 40; ++round)
    {
        const bool demo = round % 2 == 1;
        const auto run = demo ? testcommon::runProgram ({ MOROVIN_DEMO_SCRIPT, player, MOROVIN_LINKMON_BIN, bundle })
                              : testcommon::runProgram ({ player, "--bundle", bundle, "--fast", "--events" });
        ASSERT_EQ (run.status, 0) << "round " << round << ": " << run.out << run.err;
        EXPECT_NE (run.err.find ("playing on link channel 2, the first no live instance holds"), std::string::npos)
            << "round " << round << ": " << run.err;
        if (demo)
            EXPECT_NE (run.out.find ("Link channel 2 as the synth reads it"), std::string::npos)
                << "round " << round << ": " << run.out;
        else
            EXPECT_EQ (publishedChannels (run.out), std::set<int> { 2 }) << "round " << round << ": " << run.out;

        ASSERT_TRUE (peerProcessedMore (pool, peer, why)) << why;
        ASSERT_EQ (report.channel.load(), 1) << "round " << round << " moved the live instance";
        ASSERT_EQ (report.identity.load(), identity);
    }

    // Nobody ever left channel 1: a loser writes where it went into the slot.
    EXPECT_EQ (linkfield::load (region->slots[0].redirectTimeMs), 0);
    EXPECT_EQ (linkfield::load (region->slots[0].ownerId), identity);

    // Asked for the held channel, the player refuses before loading anything.
    const auto refused = testcommon::runProgram ({ player, "--bundle", bundle, "--fast", "--channel", "1" });
    EXPECT_EQ (refused.status, 4) << refused.err;
    EXPECT_EQ (refused.out, "");
    EXPECT_NE (refused.err.find ("link channel 1 is held by a live instance"), std::string::npos) << refused.err;
    EXPECT_NE (refused.err.find ("--take"), std::string::npos) << refused.err;
    ASSERT_TRUE (peerProcessedMore (pool, peer, why)) << why;
    EXPECT_EQ (report.channel.load(), 1);

    // With --take it plays there. Of the two instances the one with the
    // larger identity moves, if it saw the other publish before the player
    // ended; one of them is on channel 1 whichever it was.
    const auto taken = testcommon::runProgram ({ player,
                                                 "--bundle",
                                                 bundle,
                                                 "--fast",
                                                 "--events",
                                                 "--channel",
                                                 "1",
                                                 "--take",
                                                 "--channel-file",
                                                 channelFile() });
    ASSERT_EQ (taken.status, 0) << taken.err;
    EXPECT_NE (taken.err.find ("playing on link channel 1, which a live instance holds (--take)"), std::string::npos)
        << taken.err;
    const int playerEnded = channelWritten();
    ASSERT_TRUE (peerProcessedMore (pool, peer, why)) << why;
    const int peerEnded = report.channel.load();
    EXPECT_TRUE (playerEnded == 1 || peerEnded == 1) << "player on " << playerEnded << ", peer on " << peerEnded;

    // The peer's own last word agrees with its report.
    pool.terminate (peer);
    std::vector<stress::PeerPool::Exit> ended;
    while (ended.empty())
    {
        ended = pool.reap();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_EQ (ended.front().code, 0) << ended.front().err;
    EXPECT_NE (ended.front().out.find ("channel " + std::to_string (peerEnded) + "\n"), std::string::npos)
        << ended.front().out;
}

TEST_F (PlayerChannel, StartsOnTheFirstChannelNoLiveInstanceHolds)
{
    const struct
    {
        std::vector<int> live;
        std::vector<int> stale; // heartbeats 1500 ms old: their owners have let go
        int expected;
    } cases[] = {
        { {}, {}, 1 }, { { 1, 2, 3 }, {}, 4 }, { { 2, 5 }, {}, 1 }, { { 1 }, { 2 }, 2 }, { { 1, 2 }, { 3, 4 }, 3 },
    };
    for (const auto& c : cases)
    {
        clear();
        for (const int channel : c.live)
            hold (channel, 0);
        for (const int channel : c.stale)
            hold (channel, 1500);
        const auto run = testcommon::runProgram (
            { player, "--bundle", bundle, "--fast", "--events", "--channel-file", channelFile() });
        ASSERT_EQ (run.status, 0) << run.err;
        const auto says =
            "playing on link channel " + std::to_string (c.expected) + ", the first no live instance holds";
        EXPECT_NE (run.err.find (says), std::string::npos) << c.expected << ": " << run.err;
        EXPECT_EQ (publishedChannels (run.out), std::set<int> { c.expected }) << run.out;
        EXPECT_EQ (channelWritten(), c.expected);
    }
}

TEST_F (PlayerChannel, RefusesAHeldChannelUnlessTold)
{
    // Every channel held: nothing to start on without --take.
    for (int channel = 1; channel <= linkSlotCount; ++channel)
        hold (channel, 0);
    const auto full = testcommon::runProgram ({ player, "--bundle", bundle, "--fast" });
    EXPECT_EQ (full.status, 4);
    EXPECT_NE (full.err.find ("live instances hold all 32 link channels"), std::string::npos) << full.err;

    // One named channel held, the others free.
    clear();
    hold (7, 0);
    const auto refused = testcommon::runProgram ({ player, "--bundle", bundle, "--fast", "--channel=7" });
    EXPECT_EQ (refused.status, 4);
    EXPECT_NE (refused.err.find ("link channel 7 is held by a live instance"), std::string::npos) << refused.err;

    // A channel whose owner let go is free to name.
    clear();
    hold (7, 1500);
    const auto free = testcommon::runProgram ({ player, "--bundle", bundle, "--fast", "--events", "--channel", "7" });
    EXPECT_EQ (free.status, 0) << free.err;
    EXPECT_EQ (publishedChannels (free.out), std::set<int> { 7 }) << free.out;

    // --take plays there; the owner written here has the largest identity, so
    // the player's instance keeps the channel.
    clear();
    hold (7, 0, 0xffffffffu);
    const auto taken =
        testcommon::runProgram ({ player, "--bundle", bundle, "--fast", "--events", "--channel", "7", "--take" });
    EXPECT_EQ (taken.status, 0) << taken.err;
    EXPECT_EQ (publishedChannels (taken.out), std::set<int> { 7 }) << taken.out;
}
