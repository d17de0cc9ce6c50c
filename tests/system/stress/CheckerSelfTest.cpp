// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "CheckerSelfTest.h"

#include "Invariants.h"
#include "PitchTracker.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace stress
{
namespace
{
// A region written by hand, one millisecond per sample, so each rule of the
// checker can be shown to fire on the fault it exists for, and to stay
// quiet on a run without one. Each running peer processes one block per
// millisecond unless the story holds it up, as a busy machine would.
struct Story
{
    // Wall-clock start in milliseconds. The checker and the region's clock begin at the same
    // value, so only elapsed milliseconds matter.
    static constexpr std::int64_t wall0 = 1'700'000'000'000;
    Checker checker { wall0 };
    // The region as the checker sees it. Its contents persist between samples unless the story
    // writes them.
    Sample s;

    // The story's view of one peer process, which it reports to the checker on every sample.
    struct Peer
    {
        int note = 0;
        // Grows by one for each millisecond the peer is processing, and is reported as the peer's
        // block count.
        std::uint64_t blocks = 0;
        bool processing = true; // false while loading, held up, stopped or dead
        std::uint32_t id = 0; // reported once its slot has shown it
    };
    // Peers keyed by the peer index given to the checker.
    std::map<int, Peer> peers;

    Story()
    {
        // Both wall-clock readings start equal, so the first sample shows no gap.
        s.wallMsBefore = s.wallMs = wall0;
        // The region carries linkMagic from the very first sample.
        s.magic = linkMagic;
    }

    // Registers the peer with the checker at the current time. A new Peer starts out processing.
    void start (int peer, int note, int channel)
    {
        peers[peer].note = note;
        checker.peerStarted (peer, note, channel, s.t, s.wallMs);
    }

    // A peer that takes long to load: it processes no block until resumed.
    void startLoading (int peer, int note, int channel)
    {
        start (peer, note, channel);
        peers[peer].processing = false;
    }

    void hold (int peer) { peers[peer].processing = false; }
    void resume (int peer) { peers[peer].processing = true; }

    // Writes a slot the way a publishing peer would: the note's frequency at centre bend, a
    // heartbeat of now, and a sequence number one higher. Every peer with this note then reports
    // `id`, so note numbers tie peers to slots. Stories call this inside `each` to keep heartbeats
    // fresh.
    void publish (int slot, int note, std::uint32_t id)
    {
        auto& v = s.slots[slot];
        v.frequency = tracker::frequencyFor (note, tracker::bendCentre);
        v.note = note;
        v.ownerId = id;
        v.heartbeatMs = s.wallMs;
        ++v.sequence;
        for (auto& [index, p] : peers)
            if (p.note == note)
                p.id = id;
    }

    // Records SIGTERM and stops the peer's block count. A later resume models a peer that keeps
    // running anyway.
    void terminate (int peer)
    {
        checker.terminateSent (peer, s.t);
        hold (peer);
    }

    // Records SIGKILL at both clocks and stops the peer's block count.
    void kill (int peer)
    {
        checker.killSent (peer, s.t, s.wallMs);
        hold (peer);
    }

    // Runs for a while; `each` writes the region before every sample.
    void run (int milliseconds, const std::function<void()>& each)
    {
        // Each step is one millisecond: t advances by 1000 µs and the wall clock by 1 ms. Then
        // come block counts, the story's writes, the peer reports and finally the sample, in that
        // order.
        for (int i = 0; i < milliseconds; ++i)
        {
            s.t += 1000;
            s.wallMsBefore = s.wallMs += 1;
            for (auto& [index, p] : peers)
                p.blocks += p.processing ? 1 : 0;
            each();
            for (const auto& [index, p] : peers)
                checker.peerReport (index, p.blocks, p.id);
            checker.sample (s);
        }
    }

    // Two peers that settled at once: #0 (note 60) on slot 0, #1 (note 64) on slot 1.
    void twoSettledPeers (int milliseconds)
    {
        // Peer 0 goes on channel 1 and peer 1 on channel 2; each publishes on slot channel - 1.
        start (0, 60, 1);
        start (1, 64, 2);
        run (milliseconds,
             [this]
             {
                 publish (0, 60, 0x11);
                 publish (1, 64, 0x23);
             });
    }

    // After the kill, only slot 0 is refreshed for 3 ms, so slot 1 keeps the heartbeat of its last
    // publish. Then the peer is reported as exited with empty text.
    void killPeerOne()
    {
        kill (1);
        run (3, [this] { publish (0, 60, 0x11); });
        checker.peerExited (1, s.t, s.wallMs, "");
    }
};

struct Case
{
    const char* name;
    // `rule` is the one-letter rule name the checker reports.
    char rule; // the rule that must fire, or '-' for none
    // What that rule's report must say: the check the story is about, not
    // another check of the same rule.
    const char* says;
    // The story runs on a fresh Story; the self-test then finishes the checker.
    std::function<void (Story&)> story;
};

const Case cases[] = {
    { "clean run with a clean stop",
      '-',
      nullptr,
      [] (Story& x)
      {
          x.twoSettledPeers (3000);
          x.terminate (1);
          x.run (20, [&] { x.publish (0, 60, 0x11); });
          // Ages slot 1's heartbeat to 1500 ms, as a release leaves it, before the exit is
          // reported.
          x.s.slots[1].heartbeatMs = x.s.wallMs - 1500; // its release
          x.checker.peerExited (1, x.s.t, x.s.wallMs, "");
          x.run (500, [&] { x.publish (0, 60, 0x11); });
      } },
    { "killed slot taken by a larger identity exactly when stale",
      '-',
      nullptr,
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.killPeerOne();
          const auto lastBeat = x.s.slots[1].heartbeatMs;
          // Slot 1 last beat at wall W, and killPeerOne left the clock at W + 3, so this runs to W
          // + 1499. The first write by the newcomer then lands at W + 1500, exactly 1500 ms after
          // the last beat.
          x.run (1499 - static_cast<int> (x.s.wallMs - lastBeat), [&] { x.publish (0, 60, 0x11); });
          x.start (2, 67, 2);
          x.run (500,
                 [&]
                 {
                     x.publish (0, 60, 0x11);
                     x.publish (1, 67, 0x35);
                 });
      } },
    { "frequency that no note has",
      'c',
      "is not 0 and not the frequency of a note",
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          // A frequency that must not match any note's. Run with an empty `each` below, nothing
          // overwrites it.
          x.s.slots[0].frequency = 261.6f;
          x.run (1, [] {});
      } },
    { "even owner id",
      'c',
      "is even",
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          // Every other story uses odd ids (0x11, 0x23, 0x35).
          x.run (1, [&] { x.publish (0, 60, 0x12); });
      } },
    { "larger identity keeps overwriting a live smaller owner",
      'a',
      "overwrote the live smaller owner",
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          // Peer 2 is also on channel 1, and for 40 ms slot 0 alternates each millisecond between
          // owner 0x11 and the larger 0x35.
          x.start (2, 67, 1);
          int n = 0;
          x.run (40,
                 [&]
                 {
                     if (n++ % 2 == 0)
                         x.publish (0, 60, 0x11);
                     else
                         x.publish (0, 67, 0x35);
                     x.publish (1, 64, 0x23);
                 });
      } },
    { "peer processing blocks without publishing while slots are free",
      'b',
      "without publishing",
      [] (Story& x)
      {
          // Peer 2 processes blocks for 3000 ms but never publishes, though only slots 0 and 1 are
          // in use.
          x.start (2, 67, 1);
          x.twoSettledPeers (3000);
      } },
    { "peer loading for 5 s while slots are free, then publishing at once",
      '-',
      nullptr,
      [] (Story& x)
      {
          // Unlike the case above, peer 2 processes no blocks while loading, so its 5 s of silence
          // must not count against it.
          x.startLoading (2, 67, 3);
          x.twoSettledPeers (5000);
          x.resume (2);
          x.run (2000,
                 [&]
                 {
                     x.publish (0, 60, 0x11);
                     x.publish (1, 64, 0x23);
                     x.publish (2, 67, 0x35);
                 });
      } },
    { "every peer held up for 3 s by a busy machine, slots free",
      '-',
      nullptr,
      [] (Story& x)
      {
          x.twoSettledPeers (2000);
          x.hold (0);
          x.hold (1);
          // No one publishes for 3 s, so every heartbeat ages while no peer counts blocks.
          x.run (3000, [] {});
          x.resume (0);
          x.resume (1);
          x.run (2000,
                 [&]
                 {
                     x.publish (0, 60, 0x11);
                     x.publish (1, 64, 0x23);
                 });
      } },
    { "one peer publishing into two slots",
      'b',
      "two peers share a slot",
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.run (1000,
                 [&]
                 {
                     x.publish (0, 60, 0x11);
                     x.publish (1, 64, 0x23);
                     // Slot 2 gets peer 0's note and id as well as slot 0.
                     x.publish (2, 60, 0x11);
                 });
      } },
    { "peer processing blocks after SIGTERM",
      'p',
      "after SIGTERM without stopping",
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.terminate (1);
          // Block counting resumes after SIGTERM, as if the signal had been ignored.
          x.resume (1);
          x.run (200,
                 [&]
                 {
                     x.publish (0, 60, 0x11);
                     x.publish (1, 64, 0x23);
                 });
      } },
    { "killed peer's identity written again",
      'd',
      "after it was killed",
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.killPeerOne();
          x.run (20,
                 [&]
                 {
                     x.publish (0, 60, 0x11);
                     // Note 64 still belongs to peer 1, so the dead peer's id reappears in slot 1.
                     x.publish (1, 64, 0x23);
                 });
      } },
    { "identity of a cleanly stopped peer written after its exit",
      'd',
      "after it was reaped",
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.terminate (1);
          x.run (20, [&] { x.publish (0, 60, 0x11); });
          // The release is aged correctly this time; the fault is slot 1 being rewritten after the
          // exit.
          x.s.slots[1].heartbeatMs = x.s.wallMs - 1500;
          x.checker.peerExited (1, x.s.t, x.s.wallMs, "");
          x.run (20,
                 [&]
                 {
                     x.publish (0, 60, 0x11);
                     x.publish (1, 64, 0x23);
                 });
      } },
    { "killed slot taken early by a larger identity",
      'd',
      "was taken by the larger",
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.killPeerOne();
          // The larger identity takes slot 1 only 504 ms after its last beat (3 + 500 + 1), well
          // short of the 1500 ms in the case above.
          x.run (500, [&] { x.publish (0, 60, 0x11); });
          x.start (2, 67, 2);
          x.run (100,
                 [&]
                 {
                     x.publish (0, 60, 0x11);
                     x.publish (1, 67, 0x35);
                 });
      } },
    { "newcomer on a stale killed slot publishes elsewhere",
      'd',
      "yet the slot still names the dead owner",
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.killPeerOne();
          // 1600 ms lets slot 1 go stale. The newcomer starts on channel 2, but it writes slot 2
          // and leaves slot 1 naming the dead peer.
          x.run (1600, [&] { x.publish (0, 60, 0x11); });
          x.start (2, 67, 2);
          x.run (800,
                 [&]
                 {
                     x.publish (0, 60, 0x11);
                     x.publish (2, 67, 0x35);
                 });
      } },
    { "cleanly stopped peer leaves its slot live",
      'e',
      "after it exited cleanly",
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.terminate (1);
          x.run (20, [&] { x.publish (0, 60, 0x11); });
          // Unlike the clean run, the heartbeat is not aged before the exit, so slot 1 still looks
          // live afterwards.
          x.checker.peerExited (1, x.s.t, x.s.wallMs, "");
          x.run (400, [&] { x.publish (0, 60, 0x11); });
      } },
};
} // namespace

int runCheckerSelfTest()
{
    int failed = 0;
    for (const auto& c : cases)
    {
        Story story;
        c.story (story);
        // Lets the checks that look at the run as a whole report before the violations are read.
        story.checker.finish (story.s.t);

        std::string rules;
        for (const auto& v : story.checker.violations())
            rules += v.rule;
        // A case expecting no rule passes only with no violation at all. A case naming a rule
        // passes when any violation of that rule contains `says`; other violations are then
        // ignored.
        bool ok = rules.empty();
        if (c.rule != '-')
        {
            ok = false;
            for (const auto& v : story.checker.violations())
                ok = ok || (v.rule == c.rule && v.text.find (c.says) != std::string::npos);
        }
        if (! ok)
        {
            ++failed;
            std::printf ("  checker self-test FAILED: %s: expected %s, got \"%s\"\n",
                         c.name,
                         c.rule == '-' ? "no violation"
                                       : (std::string (1, c.rule) + " saying \"" + c.says + "\"").c_str(),
                         rules.c_str());
            for (const auto& v : story.checker.violations())
                std::printf ("    [%c] %s\n", v.rule, v.text.c_str());
        }
    }
    // The count of cases that came out wrong; 0 means every rule behaved as its case demands.
    return failed;
}
} // namespace stress
