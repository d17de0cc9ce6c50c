// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "Invariants.h"

#include "PitchTracker.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace stress
{
namespace
{
// A time far in the past. A slot that never advanced therefore never counts as publishing within
// activeWindow, and subtracting from it leaves ample room before any overflow.
constexpr Micros never = -(Micros (1) << 60);

// Floats are compared by exact bit pattern, so a value passes only if it is bit-identical to an
// allowed one. For example, -0.0f does not match 0.0f.
std::uint32_t bitsOf (float f)
{
    std::uint32_t b;
    std::memcpy (&b, &f, sizeof b);
    return b;
}

std::string format (const char* pattern, ...) __attribute__ ((format (printf, 1, 2)));
// Output longer than 511 characters is cut off by vsnprintf.
std::string format (const char* pattern, ...)
{
    char buffer[512];
    va_list args;
    va_start (args, pattern);
    std::vsnprintf (buffer, sizeof buffer, pattern, args);
    va_end (args);
    return buffer;
}

double ms (Micros us) { return static_cast<double> (us) / 1000.0; }
} // namespace

Checker::Checker (std::int64_t startWallMs) : Checker (startWallMs, Limits {}) {}

// Every slot starts as never having advanced. Frequency 0 is allowed before any note is.
Checker::Checker (std::int64_t startWallMs, Limits l) : limits (l), startWall (startWallMs)
{
    std::fill (std::begin (lastAdvance), std::end (lastAdvance), never);
    frequencyBits.insert (bitsOf (0.0f));
}

// total counts every fault. Only the first per rule and key is recorded, with the rule letter
// prefixed so equal keys under different rules stay distinct, and at most 100 are kept.
void Checker::fail (char rule, Micros t, const std::string& key, const std::string& text)
{
    ++total;
    if (! reportedKeys.insert (std::string (1, rule) + ":" + key).second)
        return; // the same fault again: counted, not repeated
    if (recorded.size() < 100)
        recorded.push_back ({ rule, t, text });
}

const Checker::Peer* Checker::find (int peer) const
{
    const auto it = peers.find (peer);
    return it == peers.end() ? nullptr : &it->second;
}

std::string Checker::describe (int peer) const
{
    const auto* p = find (peer);
    if (p == nullptr)
        return format ("peer #%d", peer);
    // Unknown peers are named by index alone.
    return format ("peer #%d (note %d, started on ch %d, id %08" PRIx32 ")", peer, p->note, p->channel, p->id);
}

std::string Checker::describeId (std::uint32_t id) const
{
    // Identities are learned through peerReport, so an identity no peer has reported is printed
    // raw.
    const auto it = peerOfId.find (id);
    if (it != peerOfId.end())
        return describe (it->second);
    return format ("id %08" PRIx32, id);
}

void Checker::peerStarted (int peer, int note, int channel, Micros t, std::int64_t wallMs)
{
    auto& p = peers[peer];
    p.note = note;
    p.channel = channel;
    p.started = t;
    p.startWall = wallMs;
    // The newest peer on a note replaces any earlier holder, so later publishes of that note are
    // attributed to it.
    holderOfNote[note] = peer;
    notesUsed.insert (note);
    frequencyBits.insert (bitsOf (tracker::frequencyFor (note, tracker::bendCentre)));
    // A start is an event and resets the quiet-count baselines.
    startOrStop (t);
    ++counters.started;

    // Started on the slot of a killed peer that has already gone stale: its
    // first block must take that slot, whatever the two identities.
    for (auto& [index, dead] : peers)
        if (dead.phase == Phase::killed && dead.deadSlot == channel - 1 && ! dead.deadSlotRetaken
            && wallMs >= dead.finalHeartbeat + limits.livenessMs + 21)
        {
            // Only the first qualifying killed peer in index order is linked. Stale means wall
            // time at least livenessMs + 21 ms past its final heartbeat, e.g. liveness 1000 gives
            // 1021 ms.
            p.newcomerAfter = index;
            ++counters.newcomersOnStaleSlots;
            break;
        }
}

// Unlike the other handlers, this one ignores peers not yet started. The block count never goes
// down, and only the first nonzero identity is kept.
void Checker::peerReport (int peer, std::uint64_t blocks, std::uint32_t identity)
{
    const auto it = peers.find (peer);
    if (it == peers.end())
        return;
    auto& p = it->second;
    p.blocks = std::max (p.blocks, blocks);
    if (p.id == 0 && identity != 0)
    {
        p.id = identity;
        peerOfId[identity] = peer;
    }
}

// Snapshots every peer's blocks so checkPublisherCount can require quietBlocks more before a
// stretch counts as quiet.
void Checker::startOrStop (Micros t)
{
    lastEvent = t;
    for (auto& [index, p] : peers)
        p.blocksAtEvent = p.blocks;
}

void Checker::terminateSent (int peer, Micros t)
{
    auto& p = peers[peer];
    // Only a running peer can enter stopping. blocksAtStop is the baseline checkStopping counts
    // from.
    if (p.phase != Phase::running)
        return;
    p.phase = Phase::stopping;
    p.blocksAtStop = p.blocks;
    startOrStop (t);
    ++counters.terminated;
}

void Checker::killSent (int peer, Micros t, std::int64_t wallMs)
{
    auto& p = peers[peer];
    // goneAt is the kill time, so dead-write checks count from the kill rather than the later
    // reap. The note is freed only if this peer still holds it.
    if (p.phase == Phase::killed || p.phase == Phase::gone)
        return;
    p.phase = Phase::killed;
    p.killedAt = t;
    p.goneAt = t;
    p.goneWall = wallMs;
    if (auto it = holderOfNote.find (p.note); it != holderOfNote.end() && it->second == peer)
        holderOfNote.erase (it);
    startOrStop (t);
    ++counters.killed;
}

void Checker::peerExited (int peer, Micros t, std::int64_t wallMs, const std::string& problem)
{
    auto& p = peers[peer];
    startOrStop (t);
    p.exitedAt = t;
    // A killed peer keeps its kill time as goneAt.
    if (p.goneAt < 0)
    {
        p.goneAt = t;
        p.goneWall = wallMs;
    }
    if (! problem.empty())
        fail ('p', t, format ("exit %d", peer), describe (peer) + ": " + problem);
    if (auto it = holderOfNote.find (p.note); it != holderOfNote.end() && it->second == peer)
        holderOfNote.erase (it);
    // A release is expected only after SIGTERM, and only from a peer that had both a slot and an
    // identity.
    if (p.phase == Phase::stopping && p.slot >= 0 && p.id != 0)
    {
        p.releaseSlot = p.slot;
        p.releasePending = true;
    }
    // Killed peers stay killed so checkKilled goes on tracking their slot after the reap.
    if (p.phase != Phase::killed)
        p.phase = Phase::gone;
}

void Checker::peerProblem (int peer, Micros t, const std::string& problem)
{
    fail ('p', t, format ("problem %d", peer), describe (peer) + ": " + problem);
}

// Each sample is first checked field by field and compared with the previous one, then judged by
// the rule checks, and only then becomes last. The very first sample only sets the baseline.
void Checker::sample (const Sample& s)
{
    ++counters.samples;
    if (haveLast)
        if (s.t - last.t > counters.maxSampleGap)
        {
            counters.maxSampleGap = s.t - last.t;
            counters.maxSampleGapEnd = s.t;
        }

    checkHeader (s);
    bool freeSlotNow = false;
    for (int i = 0; i < linkSlotCount; ++i)
    {
        const auto& v = s.slots[i];
        checkFields (i, v, s);
        // Free only if it was so before the reading began.
        if (v.ownerId == 0 || s.wallMsBefore - v.heartbeatMs > limits.livenessMs + 20)
            freeSlotNow = true;
        if (! haveLast)
            continue;
        const auto& before = last.slots[i];
        // Sequence changes under the holder's identity are neither timed as publishing nor
        // attributed.
        if (v.sequence != before.sequence && (holder == 0 || v.ownerId != holder))
        {
            lastAdvance[i] = s.t;
            attribute (i, v, s);
        }
        if (v.ownerId != before.ownerId)
            ownerChanged (i, before, v, s);
        if (v.redirectTimeMs != before.redirectTimeMs)
            ++counters.redirects;
    }

    checkGone (s);
    checkKilled (s);
    checkReleases (s);
    checkStopping (s);
    checkBlocked (s, freeSlotNow);
    checkPublisherCount (s, freeSlotNow);
    last = s;
    haveLast = true;
}

void Checker::checkHeader (const Sample& s)
{
    // A magic of 0 is accepted. Any other value must equal linkMagic.
    if (s.magic != 0 && s.magic != linkMagic)
        fail ('c', s.t, "magic", format ("header magic is %08" PRIx32, static_cast<std::uint32_t> (s.magic)));
    if (s.latestSlot < 0 || s.latestSlot >= linkSlotCount)
        fail ('c', s.t, "latestSlot", format ("header latestSlot is %d", s.latestSlot));
    // A zero time is accepted. Otherwise it must lie between one second before the run began and
    // one second after this sample.
    if (s.latestSlotTimeMs != 0 && (s.latestSlotTimeMs < startWall - 1000 || s.latestSlotTimeMs > s.wallMs + 1000))
        fail ('c',
              s.t,
              "latestSlotTimeMs",
              format ("header latestSlotTimeMs %" PRId64 " lies outside the run (%+" PRId64 " ms from now)",
                      s.latestSlotTimeMs,
                      s.latestSlotTimeMs - s.wallMs));
}

void Checker::checkFields (int slot, const LinkSlot& v, const Sample& s)
{
    const auto key = [slot] (const char* what) { return format ("%s slot %d", what, slot); };

    // Until its first publish is counted a slot may still show the zero it was created with.
    const bool untouched = v.sequence == 0 && v.note == 0;
    // Note -1 is accepted, and so is an untouched slot's 0. Any other note must have been started
    // in this run.
    if (v.note != -1 && ! untouched && notesUsed.count (v.note) == 0)
        fail ('c', s.t, key ("note"), format ("slot %d: note %d is no note in use", slot, v.note));

    if (frequencyBits.count (bitsOf (v.frequency)) == 0)
        fail ('c',
              s.t,
              key ("frequency"),
              format ("slot %d: frequency %.9g (bits %08" PRIx32 ") is not 0 and not the frequency of a note in use",
                      slot,
                      static_cast<double> (v.frequency),
                      bitsOf (v.frequency)));

    // A released slot is back-dated by the liveness window, hence the extra
    // 1.5 s below; the start gate's holder dates its heartbeats ahead.
    if (v.heartbeatMs != 0 && (holder == 0 || v.ownerId != holder)
        && (v.heartbeatMs < startWall - 1000 - (limits.livenessMs + 1) || v.heartbeatMs > s.wallMs + 1000))
        fail ('c',
              s.t,
              key ("heartbeat"),
              format ("slot %d: heartbeatMs %" PRId64 " lies outside the run (%+" PRId64 " ms from now)",
                      slot,
                      v.heartbeatMs,
                      v.heartbeatMs - s.wallMs));

    // Owner identities must be odd, and 0 means unowned.
    if (v.ownerId != 0 && (v.ownerId & 1u) == 0)
        fail ('c', s.t, key ("owner"), format ("slot %d: ownerId %08" PRIx32 " is even", slot, v.ownerId));

    // The sequence is read first and counted up after the owner is stored.
    if (v.ownerId == 0 && v.sequence != 0)
        fail ('c', s.t, key ("unowned"), format ("slot %d: sequence %d with no owner", slot, v.sequence));

    if (v.reserved != 0)
        fail ('c', s.t, key ("reserved"), format ("slot %d: reserved is %d", slot, v.reserved));

    if (v.redirectTimeMs != 0
        && (v.redirectTimeMs < startWall - 1000 || v.redirectTimeMs > s.wallMs + 1000 || v.redirectSlot < 0
            || v.redirectSlot >= linkSlotCount))
        fail ('c',
              s.t,
              key ("redirect"),
              format ("slot %d: redirect to %d at %+" PRId64 " ms from now",
                      slot,
                      v.redirectSlot,
                      v.redirectTimeMs - s.wallMs));

    if (haveLast)
    {
        // The difference is taken unsigned, then read signed, so a wrap from the largest to the
        // smallest value counts as one step forward, not back.
        const auto step = static_cast<std::int32_t> (static_cast<std::uint32_t> (v.sequence)
                                                     - static_cast<std::uint32_t> (last.slots[slot].sequence));
        if (step < 0)
            fail ('c',
                  s.t,
                  key ("sequence"),
                  format ("slot %d: sequence stepped back from %d to %d", slot, last.slots[slot].sequence, v.sequence));
    }
}

// The publisher is found by the note's current holder, and a note with no holder is not
// attributed. A move is counted only when the peer already had a slot, and firstActive is set just
// once.
void Checker::attribute (int slot, const LinkSlot& v, const Sample& s)
{
    const auto it = holderOfNote.find (v.note);
    if (it == holderOfNote.end())
        return;
    auto& p = peers[it->second];
    if (p.slot != slot)
    {
        if (p.slot >= 0)
            ++counters.moves;
        p.slot = slot;
    }
    if (p.firstActive < 0)
    {
        p.firstActive = s.t;
        p.blocksAtFirstActive = p.blocks;
    }
    p.lastActive = s.t;
    p.blocksAtActive = p.blocks;
}

void Checker::ownerChanged (int slot, const LinkSlot& before, const LinkSlot& after, const Sample& s)
{
    ++counters.ownerChanges;
    const auto smaller = before.ownerId;
    const auto larger = after.ownerId;
    // The new owner wrote before this sample; if the old owner's heartbeat is
    // within the window even now, it was live when it was overwritten.
    if (smaller == 0 || smaller == holder || larger <= smaller || s.wallMs - before.heartbeatMs > limits.livenessMs)
        return;

    // Counts are kept per slot and ordered pair of identities.
    auto& n = overwrites[{ slot, larger, smaller }];
    ++n;
    counters.maxOwnerFlips = std::max (counters.maxOwnerFlips, n);
    // Equality makes this fire once per pair. With racesPerPair 1, the second overwrite is the
    // fault.
    if (n == limits.racesPerPair + 1)
        fail ('a',
              s.t,
              format ("slot %d %08" PRIx32 " %08" PRIx32, slot, larger, smaller),
              format ("slot %d: %s overwrote the live smaller owner %s %d times; only a start-up race may do so",
                      slot,
                      describeId (larger).c_str(),
                      describeId (smaller).c_str(),
                      n));
}

void Checker::checkGone (const Sample& s)
{
    for (auto& [index, p] : peers)
    {
        // Judging starts killSlack after the peer went. Each peer is reported at most once.
        if (p.goneAt < 0 || p.id == 0 || p.reportedDeadWrite || s.t < p.goneAt + limits.killSlack)
            continue;
        // A sequence change is blamed only if the previous sample was also past the slack, so an
        // increment made before the deadline is not counted.
        const bool bothAfter = haveLast && last.t >= p.goneAt + limits.killSlack;
        for (int i = 0; i < linkSlotCount && ! p.reportedDeadWrite; ++i)
        {
            const auto& v = s.slots[i];
            if (v.ownerId != p.id)
                continue;
            // A release back-dates the heartbeat and does not count the sequence.
            const bool lateBeat = v.heartbeatMs > p.goneWall + limits.killSlack / 1000;
            const bool counted = bothAfter && v.sequence != last.slots[i].sequence;
            if (! lateBeat && ! counted)
                continue;
            p.reportedDeadWrite = true;
            fail ('d',
                  s.t,
                  format ("dead write %d", index),
                  format ("slot %d written with the identity of %s %.1f ms after it was %s "
                          "(heartbeat %+" PRId64 " ms from then, sequence %d -> %d)",
                          i,
                          describe (index).c_str(),
                          ms (s.t - p.goneAt),
                          p.phase == Phase::killed ? "killed" : "reaped",
                          v.heartbeatMs - p.goneWall,
                          haveLast ? last.slots[i].sequence : v.sequence,
                          v.sequence));
        }
    }
}

void Checker::checkKilled (const Sample& s)
{
    for (auto& [index, p] : peers)
    {
        if (p.phase != Phase::killed || s.t < p.killedAt + limits.killSlack)
            continue;

        // Once killSlack has passed, the slot is tracked as dead only if it still names the killed
        // peer at that first look.
        if (! p.deathSeen)
        {
            p.deathSeen = true;
            if (p.id != 0 && p.slot >= 0 && s.slots[p.slot].ownerId == p.id)
            {
                p.deadSlot = p.slot;
                p.finalHeartbeat = s.slots[p.slot].heartbeatMs;
                ++counters.deadSlotsTracked;
            }
        }
        if (p.deadSlot < 0 || p.deadSlotRetaken)
            continue;
        const auto& v = s.slots[p.deadSlot];
        // The first change of owner ends tracking for this slot. Only a larger owner's takeover is
        // judged.
        if (v.ownerId != p.id)
        {
            p.deadSlotRetaken = true;
            ++counters.deadSlotsRetaken;
            if (v.ownerId > p.id)
            {
                const auto sinceLastBeat = s.wallMs - p.finalHeartbeat;
                ++counters.largerTakeovers;
                if (counters.earliestLargerTakeoverMs < 0 || sinceLastBeat < counters.earliestLargerTakeoverMs)
                    counters.earliestLargerTakeoverMs = sinceLastBeat;
                // Taken while the dead owner's heartbeat was still live, and
                // clearly after its last publish (so no start-up race).
                if (haveLast && sinceLastBeat <= limits.livenessMs && last.wallMs - p.finalHeartbeat >= 3)
                    fail ('d',
                          s.t,
                          format ("early %d", index),
                          format ("slot %d of killed %s was taken by the larger %s only %" PRId64
                                  " ms after its last publish",
                                  p.deadSlot,
                                  describe (index).c_str(),
                                  describeId (v.ownerId).c_str(),
                                  sinceLastBeat));
            }
            continue;
        }

        // While the dead owner still holds the slot, a linked newcomer that has published and
        // processed newcomerBlocks since is a fault. This repeats each sample, but the key lets
        // fail report it once.
        for (const auto& [newIndex, newcomer] : peers)
            if (newcomer.newcomerAfter == index && newcomer.firstActive >= 0
                && newcomer.blocks >= newcomer.blocksAtFirstActive + limits.newcomerBlocks)
                fail ('d',
                      s.t,
                      format ("newcomer %d", newIndex),
                      format ("%s started on ch %d %" PRId64 " ms after the killed %s last published, "
                              "yet the slot still names the dead owner",
                              describe (newIndex).c_str(),
                              newcomer.channel,
                              newcomer.startWall - p.finalHeartbeat,
                              describe (index).c_str()));
    }
}

void Checker::checkReleases (const Sample& s)
{
    for (auto& [index, p] : peers)
    {
        if (! p.releasePending)
            continue;
        // A release counts as seen once another owner holds the slot or its heartbeat is at least
        // releasedAgeMs old. Otherwise it fails after releaseWithin, and either outcome ends the
        // check.
        const auto& v = s.slots[p.releaseSlot];
        const auto age = s.wallMs - v.heartbeatMs;
        if (v.ownerId != p.id || age >= limits.releasedAgeMs)
        {
            p.releasePending = false;
            ++counters.releasesChecked;
        }
        else if (s.t > p.exitedAt + limits.releaseWithin)
        {
            p.releasePending = false;
            fail ('e',
                  s.t,
                  format ("release %d", index),
                  format ("slot %d still names %s %.0f ms after it exited cleanly, heartbeat only %" PRId64 " ms old",
                          p.releaseSlot,
                          describe (index).c_str(),
                          ms (s.t - p.exitedAt),
                          age));
        }
    }
}

void Checker::checkStopping (const Sample& s)
{
    for (auto& [index, p] : peers)
    {
        // Measured in the peer's own blocks since SIGTERM, and reported once.
        if (p.phase != Phase::stopping || p.reportedNoStop || p.blocks < p.blocksAtStop + limits.stopBlocks)
            continue;
        p.reportedNoStop = true;
        fail ('p',
              s.t,
              format ("no stop %d", index),
              format ("%s processed %" PRIu64 " blocks after SIGTERM without stopping",
                      describe (index).c_str(),
                      p.blocks - p.blocksAtStop));
    }
}

void Checker::checkBlocked (const Sample& s, bool freeSlotNow)
{
    // freeSince marks the start of an unbroken run of samples with a free slot. Per-peer baselines
    // are taken when the run starts.
    if (! freeSlotNow)
        freeSince = -1;
    else if (freeSince < 0)
    {
        freeSince = s.t;
        for (auto& [index, p] : peers)
            p.blocksAtFree = p.blocks;
    }
    if (freeSince < 0)
        return;

    for (auto& [index, p] : peers)
    {
        if (p.phase != Phase::running || p.reportedBlocked)
            continue;
        // Counted in the peer's own blocks, from the later of its last
        // publish and the moment a slot turned free; a peer still loading
        // has processed none.
        const auto silentFrom = std::max (p.blocksAtActive, p.blocksAtFree);
        if (p.blocks < silentFrom + limits.blockedBlocks)
            continue;
        p.reportedBlocked = true;
        fail ('b',
              s.t,
              format ("blocked %d", index),
              format ("%s has processed %" PRIu64 " blocks without publishing (last in slot %d) although a slot has "
                      "been free for %.0f ms",
                      describe (index).c_str(),
                      p.blocks - silentFrom,
                      p.slot,
                      ms (s.t - freeSince)));
    }
}

void Checker::checkPublisherCount (const Sample& s, bool freeSlotNow)
{
    // Quiet: nobody stopping, and every running peer has processed enough
    // blocks since the last start or stop to have settled. The publisher
    // count looks back activeWindow, so that much time must pass as well.
    int running = 0;
    bool settledPeers = s.t - lastEvent >= limits.activeWindow;
    for (const auto& [index, p] : peers)
    {
        if (p.phase == Phase::stopping)
            settledPeers = false;
        if (p.phase != Phase::running)
            continue;
        ++running;
        if (p.blocks < p.blocksAtEvent + limits.quietBlocks)
            settledPeers = false;
    }
    // Any stopping peer, a recent event, an unsettled peer, or no running peer ends the quiet
    // stretch and any shortfall.
    if (! settledPeers || running == 0)
    {
        inQuiet = false;
        shortfallSince = -1;
        return;
    }
    if (! inQuiet)
    {
        inQuiet = true;
        quietStart = s.t;
        quietCounted = false;
        quietReported = false;
    }

    int publishing = 0;
    for (int i = 0; i < linkSlotCount; ++i)
        publishing += lastAdvance[i] >= s.t - limits.activeWindow ? 1 : 0;
    // More peers than slots can fill at most every slot.
    const int expected = std::min (running, linkSlotCount);
    // Fewer publishers than peers is a fault only while one could publish.
    const bool wrong = publishing > expected || (publishing < expected && freeSlotNow);
    if (! wrong)
    {
        shortfallSince = -1;
        if (! quietCounted && s.t - quietStart >= limits.activeWindow)
        {
            quietCounted = true;
            ++counters.quietStretches;
        }
        return;
    }
    // The shortfall's start and per-peer baselines are set once, until it clears.
    if (shortfallSince < 0)
    {
        shortfallSince = s.t;
        for (auto& [index, p] : peers)
            p.blocksAtShortfall = p.blocks;
    }
    // A fault needs both activeWindow of time and shortfallBlocks from every running peer. It is
    // reported once per quiet stretch, keyed by its start.
    if (s.t - shortfallSince < limits.activeWindow || quietReported)
        return;
    for (const auto& [index, p] : peers)
        if (p.phase == Phase::running && p.blocks < p.blocksAtShortfall + limits.shortfallBlocks)
            return;

    quietReported = true;
    // Lists running peers with no recent publish. With none, every peer published recently yet
    // fewer slots advanced.
    std::string silent;
    for (const auto& [index, p] : peers)
        if (p.phase == Phase::running && p.lastActive < s.t - limits.activeWindow)
            silent += " " + describe (index) + ";";
    fail ('b',
          s.t,
          format ("count %" PRId64, quietStart),
          format ("%d slots publishing for %.0f ms, while each of the %d running peers processed %" PRIu64
                  " blocks; silent:%s",
                  publishing,
                  ms (s.t - shortfallSince),
                  running,
                  limits.shortfallBlocks,
                  silent.empty() ? " none (two peers share a slot)" : silent.c_str()));
}

// Releases still pending when the run ends are faults.
void Checker::finish (Micros t)
{
    for (auto& [index, p] : peers)
        if (p.releasePending)
        {
            p.releasePending = false;
            fail ('e',
                  t,
                  format ("release %d", index),
                  format ("slot %d of %s was never seen freed after its clean exit",
                          p.releaseSlot,
                          describe (index).c_str()));
        }
}

// Each accessor answers -1, or 0 for counts and identities, for a peer never started.
Micros Checker::firstPublish (int peer) const
{
    const auto* p = find (peer);
    return p == nullptr ? -1 : p->firstActive;
}

Micros Checker::lastPublish (int peer) const
{
    const auto* p = find (peer);
    return p == nullptr ? -1 : p->lastActive;
}

int Checker::slotOf (int peer) const
{
    const auto* p = find (peer);
    return p == nullptr ? -1 : p->slot;
}

std::uint32_t Checker::idOf (int peer) const
{
    const auto* p = find (peer);
    return p == nullptr ? 0 : p->id;
}

std::uint64_t Checker::blocksAtLastPublish (int peer) const
{
    const auto* p = find (peer);
    return p == nullptr ? 0 : p->blocksAtActive;
}

// Slots whose killed owner is still named there and has not been replaced.
std::vector<Checker::DeadSlot> Checker::deadSlots() const
{
    std::vector<DeadSlot> result;
    for (const auto& [index, p] : peers)
        if (p.phase == Phase::killed && p.deadSlot >= 0 && ! p.deadSlotRetaken)
            result.push_back ({ p.deadSlot, p.finalHeartbeat });
    return result;
}
} // namespace stress
