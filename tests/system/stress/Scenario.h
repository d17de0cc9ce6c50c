// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// What the stress scenarios (Settle.cpp, Churn.cpp) share: the run's
// settings, its random numbers and the printing of the checker's findings.

#include "Invariants.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace stress
{
// 64 samples at 48 kHz, the peers' block.
constexpr double blockMs = 64.0 * 1000.0 / 48000.0;
constexpr std::uint64_t blocksPerSecond = 750;

struct Config
{
    std::uint64_t seed = 0;
    std::vector<int> settleSizes { 2, 8, 32, 33 };
    double churnSeconds = 60.0;
    int churnPeers = 40;
    int maxRunning = 24;
    // How long a peer lives unless stopped: the harness always stops it
    // first, so this only ends a peer the test has lost.
    double peerSeconds = 600.0;
    // Waits that only guard against a hang. Every judged wait is counted in
    // the peers' own blocks, so a busy machine lengthens it.
    Micros hangGuard = millis (180000);
    std::uint64_t settleBlocks = 30 * blocksPerSecond; // every instance ran this long without settling: a fault
    std::uint64_t observeBlocks = blocksPerSecond; // the extra instance must stay silent while each runs this long
    std::uint64_t silentBlocks = 75; // no publish in its last this many blocks: silent
    std::uint64_t takeoverBlocks = 75; // the waiting instance takes a freed slot within this many of its blocks
    bool gated = true; // instances start publishing together (StartGate.h)
};

class Random
{
public:
    explicit Random (std::uint64_t seed) : engine (seed) {}
    int between (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (engine); }
    Micros between (Micros lo, Micros hi) { return std::uniform_int_distribution<Micros> (lo, hi) (engine); }
    bool chance (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (engine) < p; }
    template<typename T>
    void shuffle (std::vector<T>& v)
    {
        std::shuffle (v.begin(), v.end(), engine);
    }

private:
    std::mt19937_64 engine;
};

inline double ms (Micros us) { return static_cast<double> (us) / 1000.0; }

// Prints the checker's violations; returns how many there were.
int printViolations (const Checker& checker);
} // namespace stress
