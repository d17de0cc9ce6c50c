// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// What must hold in the link region while instances come and go, checked on
// every sample the stress run takes, against what the run knows about its
// peers (each peer's note is unique among the running ones, so a slot whose
// sequence moves is attributed to a peer by its note). Rules:
//   a  no larger identity keeps overwriting a live smaller owner
//   b  no instance stays silent while a free slot exists
//   c  no field ever holds a value no publisher could have written
//   d  an instance that is gone never writes again, and a killed one's slot
//      turns free after exactly the liveness window
//   e  an instance stopped cleanly leaves its slot free at once
//   p  every peer ends the way it was told to
// Times are steady microseconds; heartbeats are compared in wall milliseconds.
// How long a peer may take for something is counted in the blocks it reports
// having processed (PeerReport.h), never in time, and its identity is the one
// it reports: a peer that a busy machine starves processes no blocks and
// cannot fail a rule, while one that processes blocks and does not publish
// fails it however fast or slow the machine.

#include "RegionProbe.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace stress
{
struct Violation
{
    char rule = '?';
    Micros t = 0;
    std::string text;
};

struct CheckStats
{
    int started = 0;
    int terminated = 0;
    int killed = 0;
    int moves = 0; // a peer seen publishing in a slot other than its previous one
    int redirects = 0; // redirect records seen written (one per move, at most one per sample and slot)
    long ownerChanges = 0;
    int maxOwnerFlips = 0; // most overwrites of one live smaller owner by one larger identity
    int quietStretches = 0; // periods in which the publisher count was checked
    int releasesChecked = 0;
    int deadSlotsTracked = 0;
    int deadSlotsRetaken = 0;
    int largerTakeovers = 0; // killed slots retaken by a larger identity
    std::int64_t earliestLargerTakeoverMs = -1; // after the killed owner's last publish
    int newcomersOnStaleSlots = 0;
    long samples = 0;
    Micros maxSampleGap = 0;
    Micros maxSampleGapEnd = 0; // when the longest gap ended
};

class Checker
{
public:
    struct Limits
    {
        std::int64_t livenessMs = 1499; // the plug-in's window
        Micros activeWindow = millis (100); // a slot whose sequence moved this recently is publishing
        // Blocks are the peers' own, 750 to a second at 48 kHz.
        std::uint64_t quietBlocks = 750; // every running peer processed this many since the last start or stop
        std::uint64_t shortfallBlocks = 375; // ...and this many more while too few publishers lasted
        std::uint64_t blockedBlocks = 750; // processed without a publish while a slot was free: blocked
        std::uint64_t newcomerBlocks = 375; // a newcomer on a stale killed slot has taken it by then
        std::uint64_t stopBlocks = 75; // a peer told to stop processes at most this many more
        Micros killSlack = millis (5);
        Micros releaseWithin = millis (300);
        std::int64_t releasedAgeMs = 1400; // how far behind a released heartbeat must be
        int racesPerPair = 2; // overwrites allowed when two instances start together
    };

    explicit Checker (std::int64_t startWallMs);
    Checker (std::int64_t startWallMs, Limits limits);

    void peerStarted (int peer, int note, int channel, Micros t, std::int64_t wallMs);
    // What the peer reports of itself: blocks processed so far, and its identity (0 until known).
    void peerReport (int peer, std::uint64_t blocks, std::uint32_t identity);
    void terminateSent (int peer, Micros t);
    void killSent (int peer, Micros t, std::int64_t wallMs);
    // problem is empty when the peer ended the way it was told to.
    void peerExited (int peer, Micros t, std::int64_t wallMs, const std::string& problem);
    // A peer misbehaved in a way only the caller can see.
    void peerProblem (int peer, Micros t, const std::string& problem);

    // An owner the test itself writes: neither a publisher nor a party to races.
    void ignoreHolder (std::uint32_t id) { holder = id; }

    void sample (const Sample& s);
    // Anything still waiting for its confirmation fails now.
    void finish (Micros t);

    // What the run has seen of one peer.
    Micros firstPublish (int peer) const;
    Micros lastPublish (int peer) const;
    int slotOf (int peer) const; // slot it last published into, or -1
    std::uint32_t idOf (int peer) const; // 0 until the peer has reported it
    std::uint64_t blocksAtLastPublish (int peer) const; // its block count when last seen publishing; 0 before
    std::string describe (int peer) const;

    struct DeadSlot
    {
        int slot;
        std::int64_t lastHeartbeatMs;
    };
    // Slots of killed peers that still name them.
    std::vector<DeadSlot> deadSlots() const;

    const std::vector<Violation>& violations() const { return recorded; }
    long violationCount() const { return total; }
    const CheckStats& stats() const { return counters; }
    std::int64_t livenessMs() const { return limits.livenessMs; }

private:
    enum class Phase
    {
        running,
        stopping,
        killed,
        gone
    };

    struct Peer
    {
        int note = 0;
        int channel = 0;
        Phase phase = Phase::running;
        Micros started = 0;
        std::int64_t startWall = 0;
        std::uint64_t blocks = 0; // as last reported
        std::uint64_t blocksAtEvent = 0; // at the last start or stop of any peer
        std::uint64_t blocksAtFree = 0; // when the current stretch with a free slot began
        std::uint64_t blocksAtShortfall = 0; // when the current shortfall of publishers began
        std::uint64_t blocksAtActive = 0; // when it was last seen publishing; 0 before
        std::uint64_t blocksAtFirstActive = 0;
        std::uint64_t blocksAtStop = 0; // when it was told to stop
        Micros firstActive = -1;
        Micros lastActive = -1;
        int slot = -1;
        std::uint32_t id = 0;
        Micros killedAt = -1;
        Micros goneAt = -1; // killed or reaped: from here on it cannot write
        std::int64_t goneWall = 0;
        Micros exitedAt = -1;
        bool deathSeen = false;
        int deadSlot = -1;
        std::int64_t finalHeartbeat = 0;
        bool deadSlotRetaken = false;
        bool reportedDeadWrite = false;
        int newcomerAfter = -1; // killed peer whose stale slot this one was started on
        int releaseSlot = -1;
        bool releasePending = false;
        bool reportedBlocked = false;
        bool reportedNoStop = false;
    };

    void fail (char rule, Micros t, const std::string& key, const std::string& text);
    void startOrStop (Micros t);
    void checkStopping (const Sample& s);
    void checkHeader (const Sample& s);
    void checkFields (int slot, const LinkSlot& v, const Sample& s);
    void attribute (int slot, const LinkSlot& v, const Sample& s);
    void ownerChanged (int slot, const LinkSlot& before, const LinkSlot& after, const Sample& s);
    void checkGone (const Sample& s);
    void checkKilled (const Sample& s);
    void checkReleases (const Sample& s);
    void checkBlocked (const Sample& s, bool freeSlotNow);
    void checkPublisherCount (const Sample& s, bool freeSlotNow);
    std::string describeId (std::uint32_t id) const;
    const Peer* find (int peer) const;

    Limits limits;
    std::int64_t startWall;
    std::uint32_t holder = 0;
    std::map<int, Peer> peers;
    std::map<int, int> holderOfNote; // note -> running or stopping peer
    std::map<std::uint32_t, int> peerOfId;
    std::set<int> notesUsed;
    std::set<std::uint32_t> frequencyBits; // bit patterns a publisher can write

    bool haveLast = false;
    Sample last;
    Micros lastAdvance[linkSlotCount];
    Micros lastEvent = 0;
    Micros freeSince = -1;
    bool inQuiet = false;
    Micros quietStart = 0;
    bool quietCounted = false;
    bool quietReported = false;
    Micros shortfallSince = -1;
    std::map<std::tuple<int, std::uint32_t, std::uint32_t>, int> overwrites; // (slot, larger, smaller)

    std::vector<Violation> recorded;
    std::set<std::string> reportedKeys;
    long total = 0;
    CheckStats counters;
};
} // namespace stress
