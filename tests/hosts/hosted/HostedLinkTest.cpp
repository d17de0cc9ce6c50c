// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The real bundle publishing into the link region (a private /dev/shm):
// the tracker follows the host's bend, bypass stops it, instances settle.
#include "hosts/hosted/HostedPlugin.h"

#include "LinkRegion.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
// The region as the receiving synth sees it: mapped read-only.
struct ReadOnlyRegion
{
    const LinkRegion* region = nullptr;

    ReadOnlyRegion()
    {
        const int fd = shm_open (linkRegionName, O_RDONLY, 0);
        if (fd < 0)
            return;
        void* p = mmap (nullptr, linkRegionSize, PROT_READ, MAP_SHARED, fd, 0);
        close (fd);
        if (p != MAP_FAILED)
            region = static_cast<const LinkRegion*> (p);
    }
    ~ReadOnlyRegion()
    {
        if (region != nullptr)
            munmap (const_cast<LinkRegion*> (region), linkRegionSize);
    }
    const LinkSlot& slot (int channel) const { return region->slots[channel - 1]; }
};

juce::MidiBuffer noteOn (int note)
{
    juce::MidiBuffer b;
    b.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8)100), 0);
    return b;
}

// Pumps the message loop until done() holds. The bound only keeps a broken
// build from hanging the run: a busy machine makes the wait longer, never a
// failure.
template<typename Predicate>
bool waitFor (Predicate done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes (2);
    while (std::chrono::steady_clock::now() < end)
    {
        if (done())
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return done();
}

bool isLive (const LinkSlot& slot)
{
    return nowMillis() - linkfield::load (slot.heartbeatMs) <= MOROVIN_LINK_LIVENESS_WINDOW_MS;
}
} // namespace

TEST (HostedLink, HostBendMovesThePublishedFrequency)
{
    auto plugin = hosted::load (48000.0, 128);
    ASSERT_NE (plugin, nullptr);
    ReadOnlyRegion link;
    ASSERT_NE (link.region, nullptr);
    EXPECT_EQ (link.region->header.magic, linkMagic);

    hosted::process (*plugin, noteOn (69), 128);
    EXPECT_EQ (link.slot (1).note, 69);
    EXPECT_EQ (link.slot (1).frequency, 440.0f);

    auto* bend = vst3hosting::parameterById (*plugin, hosted::midiCcId (0, 129));
    ASSERT_NE (bend, nullptr);
    bend->setValueNotifyingHost (0.0f);
    hosted::process (*plugin, {}, 128);
    EXPECT_NEAR (link.slot (1).frequency, 391.995f, 0.001f);
    bend->setValueNotifyingHost (1.0f);
    hosted::process (*plugin, {}, 128);
    EXPECT_NEAR (link.slot (1).frequency, 493.8765f, 0.001f);
    EXPECT_EQ (link.slot (1).note, 69);
}

TEST (HostedLink, BypassStopsTrackerAndPublisherButNotTheMidi)
{
    auto plugin = hosted::load (48000.0, 128);
    ASSERT_NE (plugin, nullptr);
    ReadOnlyRegion link;
    ASSERT_NE (link.region, nullptr);
    auto* bypass = vst3hosting::parameterById (*plugin, hosted::bypassId);
    ASSERT_NE (bypass, nullptr);

    hosted::process (*plugin, noteOn (64), 128);
    ASSERT_EQ (link.slot (1).note, 64);

    bypass->setValueNotifyingHost (1.0f);
    hosted::process (*plugin, {}, 128);
    const auto sequence = link.slot (1).sequence;
    for (int i = 0; i < 5; ++i)
    {
        const auto in = noteOn (50 - i);
        const auto out = hosted::process (*plugin, in, 128);
        ASSERT_EQ (out.getNumEvents(), 1);
        EXPECT_EQ ((*out.begin()).getMessage().getNoteNumber(), 50 - i);
    }
    EXPECT_EQ (link.slot (1).sequence, sequence);
    EXPECT_EQ (link.slot (1).note, 64);

    // Back on: nothing of the bypassed blocks was seen.
    bypass->setValueNotifyingHost (0.0f);
    hosted::process (*plugin, {}, 128);
    hosted::process (*plugin, {}, 128);
    EXPECT_GT (link.slot (1).sequence, sequence);
    EXPECT_EQ (link.slot (1).note, 64);
}

TEST (HostedLink, TwoInstancesInOneHostSettleAndTheHostSeesTheMove)
{
    auto a = hosted::load (48000.0, 64);
    auto b = hosted::load (48000.0, 64);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    ReadOnlyRegion link;
    ASSERT_NE (link.region, nullptr);
    auto* aCh = vst3hosting::parameterById (*a, linkparameter::vst3Id);
    auto* bCh = vst3hosting::parameterById (*b, linkparameter::vst3Id);

    hosted::process (*a, noteOn (40), 64);
    hosted::process (*b, noteOn (80), 64);
    const bool moved = waitFor (
        [&]
        {
            hosted::process (*a, {}, 64);
            hosted::process (*b, {}, 64);
            return aCh->getCurrentValueAsText() != bCh->getCurrentValueAsText();
        });
    ASSERT_TRUE (moved);

    hosted::process (*a, {}, 64);
    hosted::process (*b, {}, 64);
    const auto one = link.slot (1).ownerId;
    const auto two = link.slot (2).ownerId;
    EXPECT_LT (one, two) << "the smaller identity keeps channel 1";
    EXPECT_EQ (link.slot (1).redirectSlot, 1);
    const bool aMoved = aCh->getCurrentValueAsText() == "2";
    EXPECT_EQ (link.slot (aMoved ? 2 : 1).note, 40);
    EXPECT_EQ (link.slot (aMoved ? 1 : 2).note, 80);

    juce::MemoryBlock state;
    (aMoved ? a : b)->getStateInformation (state);
    const auto component = hosted::componentState (state);
    EXPECT_TRUE (
        juce::String::fromUTF8 (static_cast<const char*> (component.getData()) + 8, 80).contains ("value=\"2.0\""));
}

namespace
{
struct Peer
{
    pid_t pid = -1;
    int out = -1;

    Peer (double seconds, int channel, int note)
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            dup2 (fds[1], 1);
            close (fds[0]);
            const auto s = std::to_string (seconds), c = std::to_string (channel), n = std::to_string (note);
            execl (MOROVIN_STRESS_PEER, "stress_peer", s.c_str(), c.c_str(), n.c_str(), (char*)nullptr);
            _exit (127);
        }
        close (fds[1]);
        out = fds[0];
    }

    ~Peer()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        if (out >= 0)
            close (out);
    }

    // Asks the peer to stop (it prints its channel and releases its slot as
    // a host would), waits for it and returns what it printed.
    std::string stop()
    {
        kill (pid, SIGTERM);
        return finish();
    }

    // Waits for a clean exit and returns what it printed.
    std::string finish()
    {
        int status = 0;
        waitpid (pid, &status, 0);
        pid = -1;
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read (out, buffer, sizeof buffer)) > 0)
            text.append (buffer, (size_t)n);
        return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? text : "exit " + std::to_string (status) + ": " + text;
    }

    void killHard()
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
    }
};
} // namespace

TEST (HostedLink, TwoHostProcessesSettleAndAKilledOneFreesItsSlot)
{
    // The region must exist before the peers race to create it.
    auto local = hosted::load();
    ASSERT_NE (local, nullptr);
    ReadOnlyRegion link;
    ASSERT_NE (link.region, nullptr);
    local.reset();

    // The first two peers run until the test stops them, however long the
    // other takes to load; each wait is for what the peers publish.
    Peer first (600.0, 1, 50);
    ASSERT_TRUE (waitFor ([&] { return link.slot (1).note == 50 && isLive (link.slot (1)); }));
    const auto firstId = link.slot (1).ownerId;

    Peer second (600.0, 1, 70);
    ASSERT_TRUE (waitFor (
        [&]
        {
            return isLive (link.slot (1)) && isLive (link.slot (2)) && link.slot (1).ownerId != link.slot (2).ownerId
                   && link.slot (1).ownerId != 0 && link.slot (2).ownerId != 0;
        }));
    // Settled: both go on publishing on their own channels.
    const auto seq1 = link.slot (1).sequence, seq2 = link.slot (2).sequence;
    ASSERT_TRUE (waitFor ([&] { return link.slot (1).sequence - seq1 > 50 && link.slot (2).sequence - seq2 > 50; }));
    EXPECT_LT (link.slot (1).ownerId, link.slot (2).ownerId);
    const bool secondKeptOne = link.slot (1).ownerId != firstId;
    EXPECT_EQ (link.slot (secondKeptOne ? 1 : 2).note, 70);
    EXPECT_EQ (link.slot (secondKeptOne ? 2 : 1).note, 50);

    // SIGKILL the second host: its slot stops and is free once its last publish is older than the liveness window.
    const int deadChannel = secondKeptOne ? 1 : 2;
    second.killHard();
    const auto lastBeat = link.slot (deadChannel).heartbeatMs;
    const auto deadSeq = link.slot (deadChannel).sequence;
    // While the survivor publishes 50 more times, the dead slot stays as it was.
    const int liveChannel = secondKeptOne ? 2 : 1;
    const auto liveSeq = link.slot (liveChannel).sequence;
    ASSERT_TRUE (waitFor ([&] { return link.slot (liveChannel).sequence - liveSeq > 50; }));
    EXPECT_EQ (link.slot (deadChannel).sequence, deadSeq);
    EXPECT_EQ (link.slot (deadChannel).heartbeatMs, lastBeat);

    const auto freeAt = lastBeat + MOROVIN_LINK_LIVENESS_WINDOW_MS + 1;
    while (nowMillis() < freeAt)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    // A newcomer on that channel now takes it whatever its identity.
    Peer third (1.0, deadChannel, 90);
    EXPECT_EQ (third.finish(), "channel " + std::to_string (deadChannel) + "\n");
    EXPECT_EQ (link.slot (deadChannel).note, 90);

    // The survivor never left its channel... unless it was the one that moved.
    EXPECT_EQ (first.stop(), "channel " + std::to_string (secondKeptOne ? 2 : 1) + "\n");
}
