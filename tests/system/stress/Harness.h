// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// One stress scenario's loop: starts and stops peers, samples the region
// about once a millisecond, and tells the checker everything that happens,
// including what each peer reports of itself (PeerReport.h).

#include "Invariants.h"
#include "Peers.h"
#include "RegionProbe.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace stress
{
class Harness
{
public:
    Harness (PeerPool& pool, Checker& checker, RegionProbe& probe);

    // Starts a peer on a channel with a note; -1 when it cannot be started.
    int spawn (double seconds, int channel, int note);
    void terminate (int peer);
    void kill (int peer);

    // Waits for the next millisecond, reaps, reads the peers' reports,
    // samples. Returns the sample, or null while the region does not exist yet.
    const Sample* tick();
    // Samples at once, without waiting.
    void sampleNow();

    // Peers started here that have not been reaped.
    std::vector<int> livePeers() const;
    // Of those, the ones that were neither stopped nor killed.
    std::vector<int> runningPeers() const;
    bool isLive (int peer) const;
    Micros startedAt (int peer) const;
    Micros exitedAt (int peer) const; // -1 until reaped
    int finalChannel (int peer) const; // as printed on a clean exit, else 0
    int noteOf (int peer) const;

    // Blocks the peer has reported processing, as of the last tick.
    std::uint64_t blocksOf (int peer) const;
    // True once every live peer has processed its first block.
    bool allProcessing() const;

    // The running peers' block counts at one moment. A wait that is counted
    // in these blocks lasts longer on a busy machine instead of failing there.
    using BlockMark = std::map<int, std::uint64_t>;
    BlockMark markBlocks() const;
    // True once every peer in the mark that still runs has processed at
    // least `blocks` blocks since the mark.
    bool allProcessedSince (const BlockMark& mark, std::uint64_t blocks) const;

    // SIGTERM to every running peer; waits for them (SIGKILL after
    // exitWithin, which only guards against a hang: the checker judges how
    // many blocks a peer runs after the signal), then keeps sampling a while
    // so releases are checked.
    void stopAll (Micros exitWithin = millis (180000));

private:
    enum class Told
    {
        nothing,
        terminate,
        kill
    };

    struct Entry
    {
        int note = 0;
        Told told = Told::nothing;
        Micros started = 0;
        Micros toldAt = 0;
        Micros exited = -1;
        std::uint64_t blocks = 0;
        int finalChannel = 0;
    };

    void reap();
    void readReports();
    std::string judge (const Entry& entry, const PeerPool::Exit& e) const;

    PeerPool& pool;
    Checker& checker;
    RegionProbe& probe;
    std::map<int, Entry> entries;
    std::chrono::steady_clock::time_point next;
    Sample current;
};
} // namespace stress
