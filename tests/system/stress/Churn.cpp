// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// A minute of peers on random channels with random notes starting, stopping
// (SIGTERM) and dying (SIGKILL), with the region checked on every sample.
// Some start on a live peer's slot, some on a killed peer's, some in pairs
// on one channel at one moment.

#include "Churn.h"

#include "Harness.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace stress
{
// Returns true only when the run raised no problem of its own and the checker found no violation.
bool runChurn (const Config& cfg, Random& random, PeerPool& pool)
{
    std::printf (
        "\nchurn: %d peers over %.0f s, at most %d at once\n", cfg.churnPeers, cfg.churnSeconds, cfg.maxRunning);
    RegionProbe probe;
    // Removes any region before the checker and harness are created, so the run does not begin on
    // a region already present.
    probe.removeRegion();
    Checker checker (nowMillis());
    Harness harness (pool, checker, probe);

    const auto t0 = steadyNow();
    const auto end = t0 + static_cast<Micros> (cfg.churnSeconds * 1e6);
    // No wave is planned in the last 1.5 s, so the starts and stops already planned can play out
    // before the end.
    const auto lastWave = end - millis (1500);
    // A time far in the future marks a note as taken. The note becomes free only once its peer's
    // end sets a real time.
    constexpr Micros noteInUse = Micros (1) << 62;
    // A note is used again only a while after its peer ended, so every
    // publishing slot names its peer by note.
    const Micros noteRest = millis (3000);

    enum class Kind
    {
        start,
        terminate,
        kill
    };
    struct Action
    {
        Micros at;
        Kind kind;
        int peer;
        int channel;
        int note;
    };
    std::vector<Action> pending;
    // Unset notes read as 0, so every note is free at the start.
    std::map<int, Micros> noteFreeFrom;
    std::map<int, int> noteOfPeer;
    // Peers already given a stop or kill. They are never planned twice and do not count as running
    // when room is computed.
    std::set<int> ending;
    int startsLeft = cfg.churnPeers;
    int onLiveSlots = 0, onKilledSlots = 0, sameMoment = 0, maxRunningSeen = 0;
    std::vector<std::string> problems;

    auto freeNote = [&] (Micros now)
    {
        std::vector<int> candidates;
        // Notes 36 to 84, 49 in all. A note is a candidate once its rest has ended.
        for (int note = 36; note <= 84; ++note)
            if (noteFreeFrom[note] <= now)
                candidates.push_back (note);
        if (candidates.empty())
            return -1;
        return candidates[static_cast<std::size_t> (random.between (0, static_cast<int> (candidates.size()) - 1))];
    };

    auto planWave = [&] (Micros now)
    {
        const auto running = harness.runningPeers();
        int stillRunning = 0;
        for (const int peer : running)
        {
            if (ending.count (peer) != 0)
                continue;
            ++stillRunning;
            // Each peer that has run for at least 1.5 s has a 15% chance per wave to be ended
            // within 200 ms, by kill or by SIGTERM with equal odds.
            if (now - harness.startedAt (peer) >= millis (1500) && random.chance (0.15))
            {
                ending.insert (peer);
                pending.push_back ({ now + random.between (Micros (0), millis (200)),
                                     random.chance (0.5) ? Kind::kill : Kind::terminate,
                                     peer,
                                     0,
                                     0 });
            }
        }

        int pendingStarts = 0;
        for (const auto& a : pending)
            pendingStarts += a.kind == Kind::start ? 1 : 0;
        // Waves still to come at a mean spacing of 2900 ms, at least 1. For example, 10 s before
        // lastWave gives 10000 / 2900 = 3, plus 1, so 4 waves. With 10 starts left the quota is
        // 2.5, giving 2 starts, or 3 with a 50% chance.
        const auto wavesLeft = std::max<Micros> (1, (lastWave - now) / millis (2900) + 1);
        const double quota = static_cast<double> (startsLeft) / static_cast<double> (wavesLeft);
        int k = static_cast<int> (quota) + (random.chance (quota - static_cast<int> (quota)) ? 1 : 0);
        // Capped by the starts left and by the room under maxRunning after running and pending
        // starts. A negative result plans nothing.
        k = std::min ({ k, startsLeft, cfg.maxRunning - stillRunning - pendingStarts });

        int previousChannel = 0;
        Micros previousAt = 0;
        for (int j = 0; j < k; ++j)
        {
            const int note = freeNote (now);
            if (note < 0)
                break;
            auto at = now + random.between (Micros (0), millis (200));
            int channel = random.between (1, linkSlotCount);
            // r runs from 0.00 to 0.99. A killed slot is taken when r < 0.25; otherwise a live
            // slot (published within 100 ms) when r < 0.5, or the previous start's channel and
            // moment when r < 0.65 and this is not the first start. If a choice's list is empty, r
            // falls through to the next; failing all, the random channel stays.
            const double r = random.between (0, 99) / 100.0;
            const auto dead = checker.deadSlots();
            std::vector<int> liveSlots;
            for (const int peer : running)
                if (checker.slotOf (peer) >= 0 && checker.lastPublish (peer) >= now - millis (100))
                    liveSlots.push_back (checker.slotOf (peer));
            if (r < 0.25 && ! dead.empty())
            {
                channel =
                    dead[static_cast<std::size_t> (random.between (0, static_cast<int> (dead.size()) - 1))].slot + 1;
                ++onKilledSlots;
            }
            else if (r < 0.5 && ! liveSlots.empty())
            {
                channel =
                    liveSlots[static_cast<std::size_t> (random.between (0, static_cast<int> (liveSlots.size()) - 1))]
                    + 1;
                ++onLiveSlots;
            }
            else if (r < 0.65 && j > 0)
            {
                channel = previousChannel; // two instances starting on one channel together
                at = previousAt;
                ++sameMoment;
            }
            previousChannel = channel;
            previousAt = at;
            // The note is taken as soon as it is planned, so no other start in this wave gets it.
            noteFreeFrom[note] = noteInUse;
            pending.push_back ({ at, Kind::start, -1, channel, note });
            --startsLeft;
        }
    };

    // The first wave comes 0.3 to 0.8 s in; later ones come 2.2 to 3.6 s apart.
    Micros nextWave = t0 + random.between (millis (300), millis (800));
    while (steadyNow() < end)
    {
        harness.tick();
        const auto now = steadyNow();
        if (now >= nextWave && now < lastWave)
        {
            planWave (now);
            nextWave = now + random.between (millis (2200), millis (3600));
        }

        // Due actions are erased in place; `i` stays put after an erase, so the next element is
        // not skipped.
        for (std::size_t i = 0; i < pending.size();)
        {
            // Copied, because the erase below invalidates references into `pending`.
            const auto a = pending[i];
            if (a.at > now)
            {
                ++i;
                continue;
            }
            pending.erase (pending.begin() + static_cast<std::ptrdiff_t> (i));
            if (a.kind == Kind::start)
            {
                const int peer = harness.spawn (cfg.peerSeconds, a.channel, a.note);
                if (peer < 0)
                    problems.push_back ("could not start a peer");
                else
                    noteOfPeer[peer] = a.note;
            }
            else if (a.kind == Kind::terminate)
                harness.terminate (a.peer);
            else
                harness.kill (a.peer);
        }

        // Once a peer is no longer live, its note rests for noteRest before reuse. Setting it to 0
        // makes this happen once per peer.
        for (auto& [peer, note] : noteOfPeer)
            if (note > 0 && ! harness.isLive (peer))
            {
                noteFreeFrom[note] = now + noteRest;
                note = 0;
            }
        maxRunningSeen = std::max (maxRunningSeen, static_cast<int> (harness.livePeers().size()));
    }

    // Every peer is stopped before the final checks run, and the region is removed afterwards.
    harness.stopAll();
    checker.finish (steadyNow());
    probe.removeRegion();

    const auto& st = checker.stats();
    std::printf ("  peers started %d (on a live peer's slot %d, on a killed peer's slot %d, same channel at the same "
                 "moment %d), at most %d at once\n",
                 st.started,
                 onLiveSlots,
                 onKilledSlots,
                 sameMoment,
                 maxRunningSeen);
    std::printf ("  stopped (SIGTERM) %d, killed (SIGKILL) %d\n", st.terminated, st.killed);
    std::printf ("  moves seen %d (redirects written %d), owner changes %ld, max owner flips %d\n",
                 st.moves,
                 st.redirects,
                 st.ownerChanges,
                 st.maxOwnerFlips);
    std::printf ("  quiet stretches with the publisher count checked %d, clean releases checked %d\n",
                 st.quietStretches,
                 st.releasesChecked);
    std::printf ("  killed slots tracked %d, retaken %d (%d by a larger identity, earliest %" PRId64
                 " ms after the last publish), newcomers on stale killed slots %d\n",
                 st.deadSlotsTracked,
                 st.deadSlotsRetaken,
                 st.largerTakeovers,
                 st.earliestLargerTakeoverMs,
                 st.newcomersOnStaleSlots);
    std::printf ("  samples %ld, max gap %.1f ms (ending %.1f s into the run)\n",
                 st.samples,
                 ms (st.maxSampleGap),
                 static_cast<double> (st.maxSampleGapEnd - t0) / 1e6);
    // A run that never looked at the region, or saw nothing happen in it,
    // has checked no rule at all.
    if (st.samples == 0)
        problems.push_back ("the region was never sampled");
    // Without a start and an owner change, there was no slot activity for the rules to check.
    if (st.started == 0 || st.ownerChanges == 0)
        problems.push_back ("no peer ever took a slot");
    for (const auto& p : problems)
        std::printf ("  FAILED: %s\n", p.c_str());
    const int violations = printViolations (checker);
    std::printf ("  violations %d\n", violations);
    // Problems found here and checker violations each fail the run.
    return problems.empty() && violations == 0;
}
} // namespace stress
