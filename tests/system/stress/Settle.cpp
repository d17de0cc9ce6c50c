// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Instances started together on one channel, released together from a
// start gate: how long until they hold distinct slots, and with one more
// instance than slots, the one left over waiting and then taking a slot that
// a killed or a stopped instance leaves.

#include "Settle.h"

#include "Harness.h"
#include "StartGate.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <string>

namespace stress
{
namespace
{
// The settled moment: min(n, 32) slots publishing with distinct owners, and
// no slot changing owner for 100 ms after it. Measured from the moment every
// instance that gets a slot has published (and, with more instances than
// slots, every instance has processed its first block).
class SettleMeter
{
public:
    // With 33 instances and 32 slots the target is 32 slots; with 8 instances it is 8, so fewer
    // instances than slots never wait for slots that nobody will fill.
    SettleMeter (int instances, std::vector<int> peerList)
        : n (instances), target (std::min (instances, linkSlotCount)), peers (std::move (peerList))
    {
    }

    // Takes one sample at a time. It tracks the last owner change, recomputes the reference moment
    // from the checker's first publishes, and declares the run settled once the slots have been
    // quiet and distinct for 100 ms.
    void update (const Sample& s, const Checker& checker, Micros allProcessingAt)
    {
        // The first sample always counts as a change, so lastChange starts at its time and the
        // owner and sequence baselines get seeded.
        bool changed = ! haveLast;
        for (int i = 0; i < linkSlotCount; ++i)
            changed = changed || s.slots[i].ownerId != owners[i];
        // The sequences are snapshotted only on an owner change. A slot then counts as publishing
        // below only if its sequence moved since the owners last changed.
        if (changed)
        {
            lastChange = s.t;
            for (int i = 0; i < linkSlotCount; ++i)
            {
                owners[i] = s.slots[i].ownerId;
                sequences[i] = s.slots[i].sequence;
            }
        }
        haveLast = true;

        // Counts the group's peers that have published at least once, and keeps the latest of
        // their first publishes.
        int seen = 0;
        Micros latest = -1;
        for (const int peer : peers)
            if (const auto first = checker.firstPublish (peer); first >= 0)
            {
                ++seen;
                latest = std::max (latest, first);
            }
        // Not ready yet, so the reference is cleared again. With more instances than slots, the
        // extra instance never publishes, so the moment every instance processed a block stands in
        // for it.
        if (seen < target || (n > linkSlotCount && allProcessingAt < 0))
        {
            reference = -1;
            return;
        }
        // Example with 33 instances: the last first publish is at 2.04 s and all are processing at
        // 2.10 s, so the reference is 2.10 s.
        reference = n > linkSlotCount ? std::max (latest, allProcessingAt) : latest;
        // Once settled, the reference still tracks the samples, but settledAt stays fixed until
        // resume().
        if (settled)
            return;

        // The quiet window starts at the later of the last owner change and the reference. A
        // change at 2.00 s, a reference at 2.05 s and a sample at 2.16 s give 110 ms, so the slots
        // are checked.
        const auto from = std::max (lastChange, reference);
        if (s.t - from < millis (100))
            return;
        std::set<std::uint32_t> distinct;
        int publishing = 0;
        for (int i = 0; i < linkSlotCount; ++i)
            if (s.slots[i].sequence != sequences[i])
            {
                ++publishing;
                distinct.insert (s.slots[i].ownerId);
            }
        // Both counts must equal the target. With 8 instances, a ninth slot publishing or two
        // slots sharing one owner keeps it unsettled.
        if (publishing == target && static_cast<int> (distinct.size()) == target)
        {
            settled = true;
            // Settled at the start of the quiet window, not at the sample that confirmed it.
            settledAt = from;
            slots = publishing;
        }
    }

    // Lets a later owner change be measured as a fresh settle; the owner and sequence baselines
    // are kept.
    void resume() { settled = false; }

    bool settled = false;
    Micros settledAt = -1;
    // -1 until enough instances have published; read by runSettle as the start of the settle time.
    Micros reference = -1;
    Micros lastChange = -1;
    int slots = 0;

private:
    int n;
    int target;
    std::vector<int> peers;
    bool haveLast = false;
    // Owners and sequences as of the last owner change.
    std::uint32_t owners[linkSlotCount] {};
    std::int32_t sequences[linkSlotCount] {};
};
} // namespace

// Appends its row unless it returns early for lack of notes; true only with no problem and no
// checker violation.
bool runSettle (int n, const Config& cfg, Random& random, PeerPool& pool, std::vector<SettleRow>& rows)
{
    std::printf ("\nsettle: %d instances started together on channel 1%s\n",
                 n,
                 cfg.gated ? ", released together from the gate" : "");
    RegionProbe probe;
    // StartGate::close creates the region exclusively, so a leftover region must be gone first.
    probe.removeRegion(); // a fresh region; no peer is running
    Checker checker (nowMillis());
    Harness harness (pool, checker, probe);
    std::vector<std::string> problems;
    SettleRow row;
    row.n = n;

    // Notes 36 to 84 give 49 distinct notes. Instance i gets notes[i] and the extra instance gets
    // notes[n], so n may be at most 48.
    std::vector<int> notes;
    for (int note = 36; note <= 84; ++note)
        notes.push_back (note);
    random.shuffle (notes);
    if (n >= static_cast<int> (notes.size()))
    {
        std::printf ("  FAILED: at most %zu instances have notes of their own\n", notes.size());
        return false;
    }

    // The moment every instance had processed its first block.
    Micros allProcessingAt = -1;
    // Every wait in this function goes through tick, so allProcessingAt is recorded at the first
    // sample after all instances have processed a block. The sample pointer may be null.
    auto tick = [&]
    {
        const auto* s = harness.tick();
        if (allProcessingAt < 0 && harness.allProcessing())
            allProcessingAt = steadyNow();
        return s;
    };
    // One deadline for the whole run. Once it passes, every hung() call adds a problem and returns
    // true, so each remaining loop ends at once.
    const auto hangGuard = steadyNow() + cfg.hangGuard;
    auto hung = [&] (const std::string& what)
    {
        if (steadyNow() < hangGuard)
            return false;
        problems.push_back ("hung: " + what + " after " + std::to_string (cfg.hangGuard / 1000000) + " s");
        return true;
    };

    StartGate gate;
    if (cfg.gated)
    {
        if (! gate.close())
            problems.push_back ("could not create the region");
        // The holder owns every slot while the gate is closed.
        checker.ignoreHolder (StartGate::holderId);
    }

    auto t0 = steadyNow();
    std::vector<int> group;
    // Spawning stops at the first failure, and group holds only the peers that started, all on
    // channel 1.
    for (int i = 0; i < n && problems.empty(); ++i)
    {
        const int peer = harness.spawn (cfg.peerSeconds, 1, notes[static_cast<std::size_t> (i)]);
        if (peer < 0)
            problems.push_back ("could not start peer " + std::to_string (i));
        else
            group.push_back (peer);
    }

    // Waits until all instances are processing, one of them ends, or the deadline passes.
    if (cfg.gated && problems.empty())
    {
        // Every instance loads and queues behind the holder, publishing
        // nothing, until each has processed its first block.
        while (problems.empty() && allProcessingAt < 0 && harness.livePeers().size() == group.size()
               && ! hung ("the instances loading"))
            tick();
        if (harness.livePeers().size() != group.size())
            problems.push_back ("an instance ended while loading");
        // While the holder owns every slot, any publish is a problem.
        for (const int peer : group)
            if (checker.firstPublish (peer) >= 0)
                problems.push_back (checker.describe (peer)
                                    + " published although every slot had a live owner with a smaller identity");
        std::printf ("  all processing %.0f ms after the start; opening the gate\n", ms (steadyNow() - t0));
        // From here on, times are measured from the gate's opening rather than from the first
        // spawn.
        t0 = steadyNow();
        gate.open();
        harness.sampleNow();
    }

    SettleMeter meter (n, group);
    // Bounded by settleBlocks of every instance's blocks since the mark; returns whether the meter
    // settled.
    auto waitForSettle = [&]
    {
        const auto mark = harness.markBlocks();
        while (! meter.settled && ! harness.allProcessedSince (mark, cfg.settleBlocks) && ! hung ("settling"))
            if (const auto* s = tick())
                meter.update (*s, checker, allProcessingAt);
        return meter.settled;
    };

    if (problems.empty() && ! waitForSettle())
        problems.push_back ("never settled while each instance processed "
                            + std::to_string (cfg.settleBlocks / blocksPerSecond) + " s of blocks");

    // A peer that has published nothing in its last few blocks; one that a
    // busy machine holds up has processed none and is not silent.
    auto isSilent = [&] (int peer)
    { return harness.blocksOf (peer) >= checker.blocksAtLastPublish (peer) + cfg.silentBlocks; };
    // Running peers that have gone cfg.silentBlocks of their own blocks without publishing.
    auto silentPeers = [&]
    {
        std::vector<int> silent;
        for (const int peer : harness.runningPeers())
            if (isSilent (peer))
                silent.push_back (peer);
        return silent;
    };
    // The running peer that the checker places in the slot and that has published and is not
    // silent; -1 if there is none.
    auto publisherOf = [&] (int slot)
    {
        for (const int peer : harness.runningPeers())
            if (checker.slotOf (peer) == slot && checker.firstPublish (peer) >= 0 && ! isSilent (peer))
                return peer;
        return -1;
    };

    // The instance without a slot, once it has been identified; -1 otherwise.
    int blocked = -1;
    if (problems.empty() && n > linkSlotCount)
    {
        // Every slot is taken; the extra instance must publish nothing while
        // every instance runs a while. A late first block may still reshuffle
        // the slots: settle again then.
        for (;;)
        {
            // The window's start time, block mark and region snapshot are taken together, so both
            // the silence and the slot advances are judged over the same window.
            const auto start = steadyNow();
            const auto mark = harness.markBlocks();
            Sample at;
            probe.read (at);

            const Sample* s = nullptr;
            // Runs until every instance has processed observeBlocks since the mark, or until any
            // owner changes inside the window.
            while (! harness.allProcessedSince (mark, cfg.observeBlocks) && meter.lastChange < start
                   && ! hung ("observing the extra instance"))
                if (const auto* next = tick())
                    meter.update (*(s = next), checker, allProcessingAt);

            if (meter.lastChange >= start)
            {
                // The comma operator resumes the meter before settling again. A fourth change
                // inside a window fails the run, as does a settle that never comes.
                if (++row.resettles > 3 || (meter.resume(), ! waitForSettle()))
                {
                    problems.push_back ("the slots kept changing owner after settling");
                    break;
                }
                continue;
            }
            // Every instance has run the whole window: the ones that published
            // nothing in it are the ones without a slot.
            std::vector<int> silent;
            // Peers whose last publish came before the window started published nothing in it.
            for (const int peer : harness.runningPeers())
                if (checker.lastPublish (peer) < start)
                    silent.push_back (peer);
            int advanced = 0;
            // With no sample in the window, s stays null, advanced stays 0, and a problem is
            // reported.
            for (int i = 0; s != nullptr && i < linkSlotCount; ++i)
                advanced += s->slots[i].sequence != at.slots[i].sequence ? 1 : 0;
            // For 33 instances exactly one should be silent.
            if (static_cast<int> (silent.size()) != n - linkSlotCount)
                problems.push_back (std::to_string (silent.size()) + " instances published nothing while each ran "
                                    + std::to_string (cfg.observeBlocks) + " blocks after settling, expected "
                                    + std::to_string (n - linkSlotCount));
            if (advanced != linkSlotCount)
                problems.push_back (std::to_string (advanced) + " of 32 slots publishing while all are taken");
            if (problems.empty())
                blocked = silent[0];
            break;
        }
    }

    if (blocked >= 0)
    {
        // Kill the owner of one slot: the waiting instance may take it only
        // once the dead owner's last heartbeat is 1500 ms old, and then
        // within a few of its own blocks.
        const int slot = random.between (0, linkSlotCount - 1);
        // The slot's owner is found before the kill, while it still publishes.
        const int victim = publisherOf (slot);
        if (victim < 0)
            problems.push_back ("no instance found publishing in slot " + std::to_string (slot));
        else
        {
            harness.kill (victim);
            const auto killed = steadyNow();
            // About 10 ms of sampling before the region is read, so the snapshot shows the killed
            // owner's final slot state.
            while (steadyNow() < killed + millis (10))
                tick();
            Sample at;
            probe.read (at);
            const auto deadId = at.slots[slot].ownerId;
            const auto lastBeat = at.slots[slot].heartbeatMs;
            std::int64_t takenBeat = 0;
            bool stale = false;
            std::uint64_t blocksWhenStale = 0;
            // Ends when the slot's owner and heartbeat both differ from the snapshot. Once the
            // dead heartbeat is older than the checker's liveness limit, the waiting instance gets
            // takeoverBlocks more of its own blocks before the wait gives up.
            while (takenBeat == 0 && ! hung ("waiting for a killed owner's slot"))
            {
                if (const auto* s = tick())
                {
                    if (s->slots[slot].ownerId != deadId && s->slots[slot].heartbeatMs != lastBeat)
                        takenBeat = s->slots[slot].heartbeatMs;
                    else if (! stale && s->wallMsBefore - lastBeat > checker.livenessMs())
                    {
                        stale = true;
                        blocksWhenStale = harness.blocksOf (blocked);
                    }
                }
                if (stale && harness.blocksOf (blocked) >= blocksWhenStale + cfg.takeoverBlocks)
                    break;
            }

            // If the slot did not name the victim, there is nothing valid to time.
            if (deadId != checker.idOf (victim))
                problems.push_back ("slot " + std::to_string (slot) + " did not name its killed owner");
            else if (takenBeat == 0)
                problems.push_back ("the waiting " + checker.describe (blocked) + " did not take slot "
                                    + std::to_string (slot) + " of its SIGKILLed owner within "
                                    + std::to_string (cfg.takeoverBlocks) + " of its blocks after the slot went stale");
            else
            {
                // Both values are wall-clock milliseconds. A last beat at 10000 and a new owner's
                // beat at 11540 give 1540 ms, which passes the 1500 ms check below.
                row.killedRetake = takenBeat - lastBeat;
                std::printf ("  slot %d of a SIGKILLed owner taken %" PRId64 " ms after its last publish\n",
                             slot,
                             row.killedRetake);
                if (row.killedRetake < 1500)
                    problems.push_back ("slot " + std::to_string (slot) + " was taken "
                                        + std::to_string (row.killedRetake)
                                        + " ms after its killed owner's last publish, before it went stale");
                // Samples for 20 ms so the new owner's note is in the slot before it is read.
                const auto settleFor = steadyNow() + millis (20);
                while (steadyNow() < settleFor)
                    tick();
                probe.read (at);
                if (at.slots[slot].note != harness.noteOf (blocked))
                    problems.push_back ("slot " + std::to_string (slot) + " went to note "
                                        + std::to_string (at.slots[slot].note) + ", not to the waiting "
                                        + checker.describe (blocked));
            }
        }

        // One instance more than slots again: one of them must wait.
        blocked = -1;
        // notes[n] is the one note that no earlier instance was given.
        const int extra =
            problems.empty() ? harness.spawn (cfg.peerSeconds, 1, notes[static_cast<std::size_t> (n)]) : -1;
        if (extra < 0 && problems.empty())
            problems.push_back ("could not start the extra instance");
        if (extra >= 0)
        {
            // First waits for the extra instance's first block, then for 2 × silentBlocks of every
            // instance's blocks, so whoever lacks a slot has had time to fall silent.
            while (harness.blocksOf (extra) == 0 && harness.isLive (extra) && ! hung ("the extra instance loading"))
                tick();
            const auto mark = harness.markBlocks();
            while (! harness.allProcessedSince (mark, 2 * cfg.silentBlocks) && ! hung ("the extra instance settling"))
                tick();
            const auto silent = silentPeers();
            if (silent.size() == 1)
                blocked = silent[0];
            else
                problems.push_back (std::to_string (silent.size())
                                    + " instances silent after one more started, expected 1");
        }
    }

    if (blocked >= 0)
    {
        // Stop the owner of one slot: it frees the slot as it ends, and the
        // waiting instance must take it within a few of its own blocks.
        const int freedSlot = random.between (0, linkSlotCount - 1);
        const int victim = publisherOf (freedSlot);
        if (victim < 0)
            problems.push_back ("no instance found publishing in slot " + std::to_string (freedSlot));
        else
        {
            // Timed from just before the SIGTERM, so the takeover includes the victim's exit.
            const auto stopped = steadyNow();
            harness.terminate (victim);
            while (harness.isLive (victim) && ! hung ("a stopped instance ending"))
                tick();
            // The waiting instance gets takeoverBlocks of its own blocks, counted from the
            // victim's exit, to publish after the stop.
            const auto blocksAtExit = harness.blocksOf (blocked);
            while (checker.lastPublish (blocked) <= stopped
                   && harness.blocksOf (blocked) < blocksAtExit + cfg.takeoverBlocks && ! hung ("the freed slot"))
                tick();
            if (checker.lastPublish (blocked) <= stopped)
                problems.push_back ("the waiting " + checker.describe (blocked) + " did not take slot "
                                    + std::to_string (freedSlot) + " within " + std::to_string (cfg.takeoverBlocks)
                                    + " of its blocks after its owner ended");
            else
            {
                // The publish the wait stopped on is its first publish after the stop.
                row.takeover = checker.lastPublish (blocked) - stopped;
                if (checker.slotOf (blocked) != freedSlot)
                    problems.push_back ("the waiting instance took slot " + std::to_string (checker.slotOf (blocked))
                                        + " instead of the freed slot " + std::to_string (freedSlot));
                std::printf ("  slot %d freed by SIGTERM; the waiting instance published there after %.1f ms\n",
                             freedSlot,
                             ms (row.takeover));
            }
        }
    }

    row.settled = meter.settled;
    row.slots = meter.slots;
    // startToAll stays -1 if the reference was never reached. The settle time is never negative,
    // because settledAt is at or after the reference.
    if (meter.reference >= 0)
        row.startToAll = meter.reference - t0;
    if (meter.settled)
    {
        row.settle = meter.settledAt - meter.reference;
        row.startToSettled = meter.settledAt - t0;
    }

    // The region is removed after every scenario, so the next run's gate can create it afresh.
    harness.stopAll();
    checker.finish (steadyNow());
    probe.removeRegion();

    for (const auto& p : problems)
        std::printf ("  FAILED: %s\n", p.c_str());
    const int violations = printViolations (checker);
    const auto& st = checker.stats();
    std::printf ("  owner changes %ld, moves %d (redirects %d), max owner flips %d, releases checked %d, samples %ld"
                 " (max gap %.1f ms)\n",
                 st.ownerChanges,
                 st.moves,
                 st.redirects,
                 st.maxOwnerFlips,
                 st.releasesChecked,
                 st.samples,
                 ms (st.maxSampleGap));
    rows.push_back (row);
    return problems.empty() && violations == 0;
}

// Block columns are the millisecond values divided by blockMs.
void printSettleTable (const std::vector<SettleRow>& rows, bool gated)
{
    if (rows.empty())
        return;
    std::printf ("\nsettle times (1 block = 64 samples at 48 kHz = %.3f ms); start = %s\n",
                 blockMs,
                 gated ? "gate opened" : "first peer spawned");
    std::printf ("  instances  slots  all published      settled after start   settle after all published"
                 "  takeover\n");
    std::printf ("                     after start (ms)   (blocks)       (ms)   (blocks)       (ms)        (ms)\n");
    for (const auto& r : rows)
    {
        // A dash where no takeover was measured.
        char takeover[32] = "-";
        if (r.takeover >= 0)
            std::snprintf (takeover, sizeof takeover, "%.1f", ms (r.takeover));
        if (r.settled)
            std::printf ("  %9d  %5d  %16.1f  %9.1f  %9.1f  %9.1f  %9.1f  %10s%s\n",
                         r.n,
                         r.slots,
                         ms (r.startToAll),
                         ms (r.startToSettled) / blockMs,
                         ms (r.startToSettled),
                         ms (r.settle) / blockMs,
                         ms (r.settle),
                         takeover,
                         r.resettles > 0 ? "  (settled again after a late start)" : "");
        else
            std::printf ("  %9d  never settled\n", r.n);
    }
    // A second pass lists the kill and stop timings of each row that measured them.
    for (const auto& r : rows)
    {
        if (r.killedRetake >= 0)
            std::printf ("  %d instances: the waiting one took a SIGKILLed owner's slot %" PRId64
                         " ms after that owner's last publish\n",
                         r.n,
                         r.killedRetake);
        if (r.takeover >= 0)
            std::printf ("  %d instances: the waiting one published in a slot freed by SIGTERM %.1f ms after it\n",
                         r.n,
                         ms (r.takeover));
    }
}
} // namespace stress
