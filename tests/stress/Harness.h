#pragma once

// One stress scenario's loop: starts and stops peers, samples the region
// about once a millisecond, and tells the checker everything that happens.

#include "Invariants.h"
#include "Peers.h"
#include "RegionProbe.h"

#include <chrono>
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

    // Waits for the next millisecond, reaps, samples. Returns the sample, or
    // null while the region does not exist yet.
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
    Micros allMappedAt() const { return allMapped; } // -1 until every live peer has mapped the region
    int noteOf (int peer) const;

    // SIGTERM to every running peer; waits for them (SIGKILL after
    // exitWithin), then keeps sampling a while so releases are checked.
    void stopAll (Micros exitWithin = millis (10000));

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
        bool mapped = false;
        int finalChannel = 0;
    };

    void reap();
    void pollMaps();
    std::string judge (const Entry& entry, const PeerPool::Exit& e) const;

    PeerPool& pool;
    Checker& checker;
    RegionProbe& probe;
    std::map<int, Entry> entries;
    std::chrono::steady_clock::time_point next;
    Sample current;
    std::size_t mapCursor = 0;
    Micros allMapped = -1;
};
} // namespace stress
