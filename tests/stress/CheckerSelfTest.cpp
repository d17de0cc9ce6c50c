/*
 * Feeds a Checker hand-written region histories and confirms that each case's expected rule letter
 * shows up among its violations, or that none show up for the clean cases. Each Case gets a fresh
 * Story, whose Checker and Sample start from one wall-clock origin and advance together by one
 * millisecond per sample. The case's lambda reports peer events and writes slots, and then
 * runCheckerSelfTest calls finish and gathers the rule letters of the stored violations. A failing
 * case prints the expected rule, the letters seen and every violation text. The return value is
 * the number of failing cases.
 */
#include "CheckerSelfTest.h"

#include "Invariants.h"
#include "PitchTracker.h"

#include <cstdio>
#include <functional>
#include <string>

namespace stress
{
namespace
{
// A region written by hand, one millisecond per sample, so each rule of the
// checker can be shown to fire on the fault it exists for, and to stay
// quiet on a run without one.
struct Story
{
    // The Checker is built with the same wall-clock origin that the constructor gives s.wallMs, so
    // the two clocks agree from the first sample.
    static constexpr std::int64_t wall0 = 1'700'000'000'000;
    Checker checker { wall0 };
    Sample s;

    Story()
    {
        s.wallMs = wall0;
        s.magic = linkMagic;
    }

    // Reports the start and the mapping at the same sample time, so the peer counts as mapped at
    // once.
    void start (int peer, int note, int channel)
    {
        checker.peerStarted (peer, note, channel, s.t, s.wallMs);
        checker.peerMapped (peer, s.t);
    }

    // Writes a slot the way a running peer would. The frequency is exactly frequencyFor at the
    // centre bend, the heartbeat is the current wall time, and the sequence is bumped so the slot
    // reads as newly published.
    void publish (int slot, int note, std::uint32_t id)
    {
        auto& v = s.slots[slot];
        v.frequency = tracker::frequencyFor (note, tracker::bendCentre);
        v.note = note;
        v.ownerId = id;
        v.heartbeatMs = s.wallMs;
        ++v.sequence;
    }

    // Runs for a while; `each` writes the region before every sample.
    void run (int milliseconds, const std::function<void()>& each)
    {
        for (int i = 0; i < milliseconds; ++i)
        {
            // Sample time is in microseconds, so adding 1000 here while adding 1 to wallMs keeps
            // both clocks one millisecond per step.
            s.t += 1000;
            s.wallMs += 1;
            each();
            checker.sample (s);
        }
    }

    // Two peers that settled at once: #0 (note 60) on slot 0, #1 (note 64) on slot 1.
    void twoSettledPeers (int milliseconds)
    {
        start (0, 60, 1);
        start (1, 64, 2);
        run (milliseconds,
             [this]
             {
                 publish (0, 60, 0x11);
                 publish (1, 64, 0x23);
             });
    }

    void killPeerOne()
    {
        // After the kill, three samples write only slot 0, so slot 1's heartbeat stays at its last
        // value and is already 3 ms old when the exit is reported.
        checker.killSent (1, s.t, s.wallMs);
        run (3, [this] { publish (0, 60, 0x11); });
        checker.peerExited (1, s.t, s.wallMs, "");
    }
};

struct Case
{
    const char* name;
    char rule; // the rule that must fire, or '-' for none
    std::function<void (Story&)> story;
};

const Case cases[] = {
    { "clean run with a clean stop",
      '-',
      [] (Story& x)
      {
          x.twoSettledPeers (3000);
          // Peer 1 gets SIGTERM, and before its exit its slot heartbeat is set 1500 ms back. The
          // later case that leaves this step out is the one that must fire rule 'e'.
          x.checker.terminateSent (1, x.s.t);
          x.run (20, [&] { x.publish (0, 60, 0x11); });
          x.s.slots[1].heartbeatMs = x.s.wallMs - 1500; // its release
          x.checker.peerExited (1, x.s.t, x.s.wallMs, "");
          x.run (500, [&] { x.publish (0, 60, 0x11); });
      } },
    { "killed slot taken by a larger identity exactly when stale",
      '-',
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.killPeerOne();
          const auto lastBeat = x.s.slots[1].heartbeatMs;
          // Runs until the killed slot's heartbeat is exactly 1499 ms old. killPeerOne leaves it 3
          // ms old, so 1496 samples run here, and the newcomer's first write lands at exactly 1500
          // ms.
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
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          // A frequency that frequencyFor gives for no note, written without a new publish.
          x.s.slots[0].frequency = 261.6f;
          x.run (1, [] {});
      } },
    { "even owner id",
      'c',
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          // An even owner id, unlike the odd ids 0x11, 0x23 and 0x35 the clean cases use.
          x.run (1, [&] { x.publish (0, 60, 0x12); });
      } },
    { "larger identity keeps overwriting a live smaller owner",
      'a',
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.start (2, 67, 1);
          int n = 0;
          x.run (40,
                 [&]
                 {
                     // Slot 0 flips owner on every sample, between peer 0 and the newer peer 2.
                     if (n++ % 2 == 0)
                         x.publish (0, 60, 0x11);
                     else
                         x.publish (0, 67, 0x35);
                     x.publish (1, 64, 0x23);
                 });
      } },
    { "peer silent while slots are free",
      'b',
      [] (Story& x)
      {
          // Peer 2 starts first and never publishes, while the two other peers leave most slots
          // free for 3 s.
          x.start (2, 67, 1);
          x.twoSettledPeers (3000);
      } },
    { "killed peer's identity written again",
      'd',
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.killPeerOne();
          x.run (20,
                 [&]
                 {
                     x.publish (0, 60, 0x11);
                     x.publish (1, 64, 0x23);
                 });
      } },
    { "identity of a cleanly stopped peer written after its exit",
      'd',
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.checker.terminateSent (1, x.s.t);
          x.run (20, [&] { x.publish (0, 60, 0x11); });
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
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.killPeerOne();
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
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.killPeerOne();
          // After 1600 ms the killed slot is stale, yet the newcomer publishes in slot 2 rather
          // than slot 1.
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
      [] (Story& x)
      {
          x.twoSettledPeers (1000);
          x.checker.terminateSent (1, x.s.t);
          x.run (20, [&] { x.publish (0, 60, 0x11); });
          // The clean exit is reported without backdating slot 1's heartbeat.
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
        // finish is given the last sample time so that checks still open at the end are closed.
        story.checker.finish (story.s.t);

        std::string rules;
        for (const auto& v : story.checker.violations())
            rules += v.rule;
        // For an expected rule, other letters may appear as well; a clean case passes only with no
        // violation at all.
        const bool ok = c.rule == '-' ? rules.empty() : rules.find (c.rule) != std::string::npos;
        if (! ok)
        {
            ++failed;
            std::printf ("  checker self-test FAILED: %s: expected %s, got \"%s\"\n",
                         c.name,
                         c.rule == '-' ? "no violation" : std::string (1, c.rule).c_str(),
                         rules.c_str());
            for (const auto& v : story.checker.violations())
                std::printf ("    [%c] %s\n", v.rule, v.text.c_str());
        }
    }
    return failed;
}
} // namespace stress
