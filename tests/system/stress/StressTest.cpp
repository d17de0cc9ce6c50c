// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Many host processes running the real plug-in at once, in the private
// /dev/shm that scripts/private-shm.sh gives the test:
//   0. the checker's own rules against hand-written regions (CheckerSelfTest.cpp);
//   1. instances started together on one channel: how long until they have
//      settled on distinct slots (reported, not judged), and with one more
//      instance than slots, that the extra one waits and then takes the slot
//      an instance leaves (Settle.cpp);
//   2. a minute of peers starting, stopping and being killed at random,
//      with the region checked against the rules in Invariants.h throughout
//      (Churn.cpp).
//
//   stress_test STRESS_PEER      (MOROVIN_TEST_BUNDLE names the bundle)
//
// Environment, for local experiments:
//   MOROVIN_STRESS_SEED           random seed (default from the clock; printed)
//   MOROVIN_STRESS_SETTLE_SIZES   instance counts to settle (default "2,8,32,33"; "none" skips)
//   MOROVIN_STRESS_SETTLE_GATE    1: instances publish first together (default); 0: as they load
//   MOROVIN_STRESS_CHURN_SECONDS  length of the churn run (default 60; 0 skips)
//   MOROVIN_STRESS_CHURN_PEERS    peers started over the churn run (default 40)
//   MOROVIN_STRESS_MAX_RUNNING    most peers running at once in it (default 24)

#include "CheckerSelfTest.h"
#include "Churn.h"
#include "Peers.h"
#include "Scenario.h"
#include "Settle.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace stress
{
namespace
{
long envNumber (const char* name, long fallback)
{
    const char* text = std::getenv (name);
    if (text == nullptr || *text == 0)
        return fallback;
    return std::strtol (text, nullptr, 10);
}

Config readConfig()
{
    Config c;
    c.seed =
        static_cast<std::uint64_t> (envNumber ("MOROVIN_STRESS_SEED", static_cast<long> (nowMillis() % 1000000007)));
    if (const char* sizes = std::getenv ("MOROVIN_STRESS_SETTLE_SIZES"))
    {
        c.settleSizes.clear();
        std::stringstream in (sizes);
        std::string item;
        while (std::getline (in, item, ','))
            if (const int n = std::atoi (item.c_str()); n > 0)
                c.settleSizes.push_back (n);
    }
    c.churnSeconds = static_cast<double> (envNumber ("MOROVIN_STRESS_CHURN_SECONDS", 60));
    c.churnPeers = static_cast<int> (envNumber ("MOROVIN_STRESS_CHURN_PEERS", 40));
    c.gated = envNumber ("MOROVIN_STRESS_SETTLE_GATE", 1) != 0;
    c.maxRunning = std::clamp (static_cast<int> (envNumber ("MOROVIN_STRESS_MAX_RUNNING", 24)), 1, 32);
    return c;
}
} // namespace
} // namespace stress

int main (int argc, char** argv)
{
    using namespace stress;
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s STRESS_PEER   (MOROVIN_TEST_BUNDLE names the bundle)\n", argv[0]);
        return 2;
    }
    // The run removes the link region between scenarios: never on the machine's own /dev/shm.
    if (const char* isolated = std::getenv ("MOROVIN_PRIVATE_SHM");
        isolated == nullptr || std::string (isolated) != "1")
    {
        std::fprintf (stderr, "stress_test runs only inside scripts/private-shm.sh\n");
        return 2;
    }
    const char* bundle = std::getenv ("MOROVIN_TEST_BUNDLE");
    if (bundle == nullptr || access (bundle, R_OK) != 0 || access (argv[1], X_OK) != 0)
    {
        std::fprintf (stderr, "need an executable peer (%s) and MOROVIN_TEST_BUNDLE naming the bundle\n", argv[1]);
        return 2;
    }

    installEmergencyCleanup();
    if (! raiseOwnPriority (10))
        std::printf ("stress: could not raise the sampler's priority; samples may lag under load\n");
    const Config cfg = readConfig();
    Random random (cfg.seed);
    std::printf ("stress: seed %" PRIu64 " (MOROVIN_STRESS_SEED), peer %s\n", cfg.seed, argv[1]);

    int passed = 0, failed = 0;
    auto tally = [&] (const char* name, bool ok)
    {
        (ok ? passed : failed)++;
        std::printf ("%s: %s\n", name, ok ? "passed" : "FAILED");
    };

    {
        PeerPool pool (argv[1]);

        const int selfFailures = runCheckerSelfTest();
        tally ("checker self-test", selfFailures == 0);

        std::vector<SettleRow> rows;
        for (const int n : cfg.settleSizes)
            tally (("settle " + std::to_string (n)).c_str(), runSettle (n, cfg, random, pool, rows));
        printSettleTable (rows, cfg.gated);

        if (cfg.churnSeconds > 0)
            tally ("churn", runChurn (cfg, random, pool));

        pool.killAll(); // nothing should be left; never leave a peer behind
    }

    std::printf ("\n%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
