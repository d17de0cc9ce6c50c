// Many host processes running the real plug-in at once, in the private
// /dev/shm that scripts/private-shm.sh gives the test:
//   1. instances started together on one channel: how long until they have
//      settled on distinct slots (reported, not judged), and with one more
//      instance than slots, that the extra one waits and then takes the slot
//      an instance leaves;
//   2. a minute of peers starting, stopping and being killed at random,
//      with the region checked against the rules in Invariants.h throughout.
//
//   stress_test HOSTED_TEST      (MOROVIN_TEST_BUNDLE names the bundle)
//
// Environment, for local experiments:
//   MOROVIN_STRESS_SEED           random seed (default from the clock; printed)
//   MOROVIN_STRESS_SETTLE_SIZES   instance counts to settle (default "2,8,32,33"; "none" skips)
//   MOROVIN_STRESS_SETTLE_GATE    1: instances publish first together (default); 0: as they load
//   MOROVIN_STRESS_CHURN_SECONDS  length of the churn run (default 60; 0 skips)
//   MOROVIN_STRESS_CHURN_PEERS    peers started over the churn run (default 40)
//   MOROVIN_STRESS_MAX_RUNNING    most peers running at once in it (default 24)

#include "CheckerSelfTest.h"
#include "Harness.h"
#include "Invariants.h"
#include "Peers.h"
#include "RegionProbe.h"
#include "StartGate.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace stress
{
namespace
{
// Length of one 64-sample block at 48 kHz in milliseconds, about 1.333, used to express the settle
// table's times in blocks.
constexpr double blockMs = 64.0 * 1000.0 / 48000.0;

// Defaults for a run; readConfig replaces some of them from the environment.
struct Config
{
    std::uint64_t seed = 0;
    std::vector<int> settleSizes { 2, 8, 32, 33 };
    double churnSeconds = 60.0;
    int churnPeers = 40;
    int maxRunning = 24;
    Micros settleTimeout = millis (30000); // from the start of the peers
    Micros observe = millis (1000); // the extra instance must stay silent this long
    Micros takeoverBound = millis (3000);
    bool gated = true; // instances start publishing together (StartGate.h)
    Micros gateMargin = millis (1000); // after the last instance has mapped the region
};

// Returns the fallback when the variable is unset or empty. Any other text is parsed with strtol
// in base 10, so text that is not a number gives 0.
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
    // With no seed set, the clock's milliseconds modulo 1000000007 are used; the seed is printed
    // so the run's choices can be drawn again.
    c.seed =
        static_cast<std::uint64_t> (envNumber ("MOROVIN_STRESS_SEED", static_cast<long> (nowMillis() % 1000000007)));
    // Any value of the variable replaces the default list. Items that parse to zero or less are
    // dropped, so "none" leaves the list empty and no settle scenario runs.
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
    // Kept between 1 and 32 whatever the environment says.
    c.maxRunning = std::clamp (static_cast<int> (envNumber ("MOROVIN_STRESS_MAX_RUNNING", 24)), 1, 32);
    return c;
}

// Every random choice of the run draws from this one engine, seeded from the Config.
class Random
{
public:
    explicit Random (std::uint64_t seed) : engine (seed) {}
    // Both bounds are inclusive.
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

double ms (Micros us) { return static_cast<double> (us) / 1000.0; }

// Prints the stored violations and a count of those beyond them, and returns the total count,
// which can exceed the number printed.
int printViolations (const Checker& checker)
{
    for (const auto& v : checker.violations())
        std::printf ("    VIOLATION [%c] at %.1f s: %s\n", v.rule, static_cast<double> (v.t) / 1e6, v.text.c_str());
    const auto shown = static_cast<long> (checker.violations().size());
    if (checker.violationCount() > shown)
        std::printf ("    (%ld more of the same faults)\n", checker.violationCount() - shown);
    return static_cast<int> (checker.violationCount());
}

//==============================================================================
// Settling of n instances started together on channel 1.

// The settled moment: min(n, 32) slots publishing with distinct owners, and
// no slot changing owner for 100 ms after it. Measured from the moment every
// instance that gets a slot has published (and, with more instances than
// slots, every instance has mapped the region).
class SettleMeter
{
public:
    // target is the number of slots that can be filled: n, but at most linkSlotCount.
    SettleMeter (int instances, std::vector<int> peerList)
        : n (instances), target (std::min (instances, linkSlotCount)), peers (std::move (peerList))
    {
    }

    // Called once per sample. On any owner change it records the time and snapshots owners and
    // sequences; the sequence snapshot is the baseline later used to tell which slots have
    // published since that change.
    void update (const Sample& s, const Checker& checker, Micros allMappedAt)
    {
        bool changed = ! haveLast;
        for (int i = 0; i < linkSlotCount; ++i)
            changed = changed || s.slots[i].ownerId != owners[i];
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

        int seen = 0;
        Micros latest = -1;
        for (const int peer : peers)
            if (const auto first = checker.firstPublish (peer); first >= 0)
            {
                ++seen;
                latest = std::max (latest, first);
            }
        // Until target peers have published at least once, and with more peers than slots until
        // every peer has mapped the region, there is no reference moment and nothing can settle.
        if (seen < target || (n > linkSlotCount && allMappedAt < 0))
        {
            reference = -1;
            return;
        }
        reference = n > linkSlotCount ? std::max (latest, allMappedAt) : latest;
        if (settled)
            return;

        // The 100 ms of quiet are counted from the later of the last owner change and the
        // reference moment.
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
        // Settled needs exactly target slots whose sequence moved since the snapshot, all with
        // distinct owners; with 33 instances that is 32 slots and 32 owners.
        if (publishing == target && static_cast<int> (distinct.size()) == target)
        {
            settled = true;
            settledAt = from;
            slots = publishing;
        }
    }

    // Only clears the flag, so the next update can settle again from the current lastChange and
    // snapshot.
    void resume() { settled = false; }

    bool settled = false;
    Micros settledAt = -1;
    Micros reference = -1;
    Micros lastChange = -1;
    int slots = 0;

private:
    int n;
    int target;
    std::vector<int> peers;
    bool haveLast = false;
    std::uint32_t owners[linkSlotCount] {};
    std::int32_t sequences[linkSlotCount] {};
};

struct SettleRow
{
    int n = 0;
    bool settled = false;
    int slots = 0;
    Micros startToAll = -1; // from the start (gate opened, or first spawn) to the reference moment
    Micros settle = -1;
    Micros startToSettled = -1;
    int resettles = 0;
    Micros takeover = -1; // extra instance: from the SIGTERM to its first publish
    std::int64_t killedRetake = -1; // extra instance: from the killed owner's last heartbeat to its own
};

// Runs one settle scenario on a fresh region. It returns true only with no problems and no checker
// violations, and it appends a row unless it refuses the size up front.
bool runSettle (int n, const Config& cfg, Random& random, PeerPool& pool, std::vector<SettleRow>& rows)
{
    std::printf ("\nsettle: %d instances started together on channel 1%s\n",
                 n,
                 cfg.gated ? ", released together from the gate" : "");
    RegionProbe probe;
    probe.removeRegion(); // a fresh region; no peer is running
    Checker checker (nowMillis());
    Harness harness (pool, checker, probe);
    std::vector<std::string> problems;
    SettleRow row;
    row.n = n;

    // 49 notes from 36 to 84, shuffled. n must stay below that count because notes[n] is used
    // later for the extra instance.
    std::vector<int> notes;
    for (int note = 36; note <= 84; ++note)
        notes.push_back (note);
    random.shuffle (notes);
    if (n >= static_cast<int> (notes.size()))
    {
        std::printf ("  FAILED: at most %zu instances have notes of their own\n", notes.size());
        return false;
    }

    StartGate gate;
    if (cfg.gated)
    {
        if (! gate.close())
            problems.push_back ("could not create the region");
        // The gate's own holder id is excluded from the checker's rules.
        checker.ignoreHolder (StartGate::holderId);
    }

    // Peers are given the settle timeout plus 30 s to live.
    const auto peerSeconds = static_cast<double> (cfg.settleTimeout) / 1e6 + 30.0;
    auto t0 = steadyNow();
    std::vector<int> group;
    for (int i = 0; i < n && problems.empty(); ++i)
    {
        const int peer = harness.spawn (peerSeconds, 1, notes[static_cast<std::size_t> (i)]);
        if (peer < 0)
            problems.push_back ("could not start peer " + std::to_string (i));
        else
            group.push_back (peer);
    }

    if (cfg.gated && problems.empty())
    {
        // Every instance loads and queues behind the holder, publishing nothing.
        auto held = steadyNow();
        // While gated, hold is called again every 250 ms. The loop ends once every peer has mapped
        // the region and gateMargin has passed, or when the settle timeout runs out.
        for (;;)
        {
            harness.tick();
            const auto now = steadyNow();
            if (now - held >= millis (250))
            {
                gate.hold();
                held = now;
            }
            if (harness.allMappedAt() >= 0 && now >= harness.allMappedAt() + cfg.gateMargin)
                break;
            if (now >= t0 + cfg.settleTimeout)
            {
                problems.push_back ("the instances did not all load within "
                                    + std::to_string (cfg.settleTimeout / 1000000) + " s");
                break;
            }
        }
        // Any first publish seen while the gate was closed is a problem.
        for (const int peer : group)
            if (checker.firstPublish (peer) >= 0)
                problems.push_back (checker.describe (peer)
                                    + " published although every slot had a live owner with a smaller identity");
        std::printf ("  all loaded %.0f ms after the start; opening the gate\n", ms (steadyNow() - t0));
        // Times from here on are measured from the gate opening rather than from the first spawn.
        t0 = steadyNow();
        gate.open();
        harness.sampleNow();
    }

    SettleMeter meter (n, group);
    const auto deadline = t0 + cfg.settleTimeout;
    // Ticks until the meter settles or the deadline passes; tick returns null while the region is
    // absent, and those ticks skip the meter.
    auto waitForSettle = [&]
    {
        while (! meter.settled && steadyNow() < deadline)
            if (const auto* s = harness.tick())
                meter.update (*s, checker, harness.allMappedAt());
        return meter.settled;
    };

    if (problems.empty() && ! waitForSettle())
        problems.push_back ("never settled within " + std::to_string (cfg.settleTimeout / 1000000) + " s");

    // Running instances that have published nothing for a while.
    auto silentPeers = [&]
    {
        std::vector<int> silent;
        const auto now = steadyNow();
        for (const int peer : harness.runningPeers())
            if (checker.lastPublish (peer) < now - millis (100))
                silent.push_back (peer);
        return silent;
    };
    // The running peer that the checker places in this slot and that published within the last 200
    // ms, or -1.
    auto publisherOf = [&] (int slot)
    {
        for (const int peer : harness.runningPeers())
            if (checker.slotOf (peer) == slot && checker.lastPublish (peer) >= steadyNow() - millis (200))
                return peer;
        return -1;
    };

    int blocked = -1;
    if (problems.empty() && n > linkSlotCount)
    {
        // Every slot is taken; the extra instance must publish nothing. A
        // late first block may still reshuffle the slots: settle again then.
        for (;;)
        {
            // Snapshots the region, then observes for cfg.observe unless an owner change happens
            // first.
            const auto start = steadyNow();
            const auto silent = silentPeers();
            Sample at;
            probe.read (at);

            const Sample* s = nullptr;
            while (steadyNow() < start + cfg.observe && meter.lastChange < start)
                if (const auto* next = harness.tick())
                    meter.update (*(s = next), checker, harness.allMappedAt());

            if (meter.lastChange >= start)
            {
                // After a change, settling is attempted again, at most three times. The comma runs
                // resume before waitForSettle, and both are skipped once the limit is passed.
                if (++row.resettles > 3 || (meter.resume(), ! waitForSettle()))
                {
                    problems.push_back ("the slots kept changing owner after settling");
                    break;
                }
                continue;
            }
            int advanced = 0;
            // Counts the slots whose sequence moved between the snapshot and the last sample; with
            // no sample read, s stays null and the count is 0.
            for (int i = 0; s != nullptr && i < linkSlotCount; ++i)
                advanced += s->slots[i].sequence != at.slots[i].sequence ? 1 : 0;
            // Exactly n minus 32 instances must be silent, and the first silent one must not have
            // published during the observation.
            if (static_cast<int> (silent.size()) != n - linkSlotCount)
                problems.push_back (std::to_string (silent.size()) + " instances silent after settling, expected "
                                    + std::to_string (n - linkSlotCount));
            else if (checker.lastPublish (silent[0]) >= start)
                problems.push_back ("the instance without a slot published: " + checker.describe (silent[0]));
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
        // once the dead owner's last heartbeat is 1500 ms old, and then at once.
        const int slot = random.between (0, linkSlotCount - 1);
        const int victim = publisherOf (slot);
        if (victim < 0)
            problems.push_back ("no instance found publishing in slot " + std::to_string (slot));
        else
        {
            harness.kill (victim);
            const auto killed = steadyNow();
            while (steadyNow() < killed + millis (10))
                harness.tick();
            Sample at;
            probe.read (at);
            const auto deadId = at.slots[slot].ownerId;
            const auto lastBeat = at.slots[slot].heartbeatMs;
            std::int64_t takenBeat = 0;
            // The slot counts as taken when both its owner id and its heartbeat differ from the
            // dead owner's, and the wait allows 1500 ms plus takeoverBound from the kill.
            while (takenBeat == 0 && steadyNow() < killed + millis (1500) + cfg.takeoverBound)
                if (const auto* s = harness.tick())
                    if (s->slots[slot].ownerId != deadId && s->slots[slot].heartbeatMs != lastBeat)
                        takenBeat = s->slots[slot].heartbeatMs;

            if (deadId != checker.idOf (victim))
                problems.push_back ("slot " + std::to_string (slot) + " did not name its killed owner");
            else if (takenBeat == 0)
                problems.push_back ("the waiting " + checker.describe (blocked) + " did not take slot "
                                    + std::to_string (slot) + " within 1500 + "
                                    + std::to_string (cfg.takeoverBound / 1000) + " ms of its owner's SIGKILL");
            else
            {
                // Measured in wall milliseconds between heartbeats; for example a last beat at
                // 1000 and a new one at 2510 give 1510, which passes, while anything under 1500 is
                // a problem.
                row.killedRetake = takenBeat - lastBeat;
                std::printf ("  slot %d of a SIGKILLed owner taken %" PRId64 " ms after its last publish\n",
                             slot,
                             row.killedRetake);
                if (row.killedRetake < 1500)
                    problems.push_back ("slot " + std::to_string (slot) + " was taken "
                                        + std::to_string (row.killedRetake)
                                        + " ms after its killed owner's last publish, before it went stale");
                const auto settleFor = steadyNow() + millis (20);
                while (steadyNow() < settleFor)
                    harness.tick();
                probe.read (at);
                // After 20 ms more, the slot must carry the waiting instance's note.
                if (at.slots[slot].note != harness.noteOf (blocked))
                    problems.push_back ("slot " + std::to_string (slot) + " went to note "
                                        + std::to_string (at.slots[slot].note) + ", not to the waiting "
                                        + checker.describe (blocked));
            }
        }

        // One instance more than slots again: one of them must wait.
        blocked = -1;
        // Spawns with notes[n], a note no instance of this group used. With one owner killed and
        // the waiting one placed, this makes one more instance than slots again.
        if (problems.empty() && harness.spawn (peerSeconds, 1, notes[static_cast<std::size_t> (n)]) >= 0)
        {
            while (! (harness.allMappedAt() >= 0 && steadyNow() >= harness.allMappedAt() + cfg.gateMargin)
                   && steadyNow() < deadline + cfg.settleTimeout)
                harness.tick();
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
        // Stop the owner of one slot: the waiting instance must take it at once.
        const int freedSlot = random.between (0, linkSlotCount - 1);
        const int victim = publisherOf (freedSlot);
        if (victim < 0)
            problems.push_back ("no instance found publishing in slot " + std::to_string (freedSlot));
        else
        {
            const auto stopped = steadyNow();
            harness.terminate (victim);
            // Waits until the waiting instance publishes after the SIGTERM, or until takeoverBound
            // passes.
            while (steadyNow() < stopped + cfg.takeoverBound && checker.lastPublish (blocked) <= stopped)
                harness.tick();
            if (checker.lastPublish (blocked) <= stopped)
                problems.push_back ("the waiting " + checker.describe (blocked) + " did not take slot "
                                    + std::to_string (freedSlot) + " within "
                                    + std::to_string (cfg.takeoverBound / 1000) + " ms of its owner's SIGTERM");
            else
            {
                // Time in microseconds from the SIGTERM to the waiting instance's latest publish.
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
    // Times are reported only where the meter reached a reference moment, and settle times only if
    // it settled.
    if (meter.reference >= 0)
        row.startToAll = meter.reference - t0;
    if (meter.settled)
    {
        row.settle = meter.settledAt - meter.reference;
        row.startToSettled = meter.settledAt - t0;
    }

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

void printSettleTable (const std::vector<SettleRow>& rows, bool gated)
{
    if (rows.empty())
        return;
    // Prints one row per settle size with times in both blocks and milliseconds, followed by the
    // takeover lines.
    std::printf ("\nsettle times (1 block = 64 samples at 48 kHz = %.3f ms); start = %s\n",
                 blockMs,
                 gated ? "gate opened" : "first peer spawned");
    std::printf ("  instances  slots  all published      settled after start   settle after all published"
                 "  takeover\n");
    std::printf ("                     after start (ms)   (blocks)       (ms)   (blocks)       (ms)        (ms)\n");
    for (const auto& r : rows)
    {
        // A dash when no SIGTERM takeover was measured.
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

//==============================================================================
// Churn: peers on random channels with random notes start, stop and die.

bool runChurn (const Config& cfg, Random& random, PeerPool& pool)
{
    std::printf (
        "\nchurn: %d peers over %.0f s, at most %d at once\n", cfg.churnPeers, cfg.churnSeconds, cfg.maxRunning);
    RegionProbe probe;
    probe.removeRegion();
    Checker checker (nowMillis());
    Harness harness (pool, checker, probe);

    const auto t0 = steadyNow();
    // No wave is planned in the last 1.5 s, so the final starts and stops have time to play out
    // before stopAll.
    const auto end = t0 + static_cast<Micros> (cfg.churnSeconds * 1e6);
    const auto lastWave = end - millis (1500);
    const auto peerSeconds = cfg.churnSeconds + 30.0;
    // A reservation far in the future, so a note in use is never free until its peer is reaped and
    // the rest period is set.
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
    std::map<int, Micros> noteFreeFrom;
    std::map<int, int> noteOfPeer;
    std::set<int> ending;
    int startsLeft = cfg.churnPeers;
    int onLiveSlots = 0, onKilledSlots = 0, sameMoment = 0, maxRunningSeen = 0;
    std::vector<std::string> problems;

    // Picks a random note whose rest has passed; notes never used read as free from time 0.
    // Returns -1 when every note is reserved.
    auto freeNote = [&] (Micros now)
    {
        std::vector<int> candidates;
        for (int note = 36; note <= 84; ++note)
            if (noteFreeFrom[note] <= now)
                candidates.push_back (note);
        if (candidates.empty())
            return -1;
        return candidates[static_cast<std::size_t> (random.between (0, static_cast<int> (candidates.size()) - 1))];
    };

    // Running peers older than 1.5 s and not already ending get a 15% chance of being stopped 0 to
    // 200 ms later, by SIGKILL or SIGTERM with equal odds.
    auto planWave = [&] (Micros now)
    {
        const auto running = harness.runningPeers();
        int stillRunning = 0;
        for (const int peer : running)
        {
            if (ending.count (peer) != 0)
                continue;
            ++stillRunning;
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
        // Spreads the remaining starts over the waves left, one per 2.9 s. For example, 40 starts
        // and 57 s until lastWave give 57000 / 2900 = 19, plus 1, so 20 waves and a quota of 2; a
        // quota of 2.5 gives 2 or 3 at even odds.
        const auto wavesLeft = std::max<Micros> (1, (lastWave - now) / millis (2900) + 1);
        const double quota = static_cast<double> (startsLeft) / static_cast<double> (wavesLeft);
        int k = static_cast<int> (quota) + (random.chance (quota - static_cast<int> (quota)) ? 1 : 0);
        // Also capped by the room left under maxRunning after counting running peers not ending
        // and starts already pending; when that is zero or less no start is planned.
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
            // r picks the channel: below 0.25 a killed peer's slot, below 0.5 a live peer's slot,
            // below 0.65 the previous start's channel and time, otherwise the random one. An empty
            // list falls through to the next choice, so r below 0.25 with no dead slots uses a
            // live slot.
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
            noteFreeFrom[note] = noteInUse;
            pending.push_back ({ at, Kind::start, -1, channel, note });
            --startsLeft;
        }
    };

    // The first wave comes 300 to 800 ms in, and each later one 2.2 to 3.6 s after the previous
    // one.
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

        // Runs and removes every due action; the index advances only past actions not yet due.
        for (std::size_t i = 0; i < pending.size();)
        {
            const auto a = pending[i];
            if (a.at > now)
            {
                ++i;
                continue;
            }
            pending.erase (pending.begin() + static_cast<std::ptrdiff_t> (i));
            if (a.kind == Kind::start)
            {
                const int peer = harness.spawn (peerSeconds, a.channel, a.note);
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

        // Once a peer has been reaped, its note rests for noteRest; setting the note to 0 marks it
        // handled so the rest is set only once.
        for (auto& [peer, note] : noteOfPeer)
            if (note > 0 && ! harness.isLive (peer))
            {
                noteFreeFrom[note] = now + noteRest;
                note = 0;
            }
        // Counts every unreaped peer, including those already stopped or killed.
        maxRunningSeen = std::max (maxRunningSeen, static_cast<int> (harness.livePeers().size()));
    }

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
    std::printf ("  samples %ld, max gap %.1f ms\n", st.samples, ms (st.maxSampleGap));
    for (const auto& p : problems)
        std::printf ("  FAILED: %s\n", p.c_str());
    const int violations = printViolations (checker);
    std::printf ("  violations %d\n", violations);
    return problems.empty() && violations == 0;
}
} // namespace
} // namespace stress

int main (int argc, char** argv)
{
    using namespace stress;
    // Line-buffered stdout, so progress appears line by line even when the output is piped.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    // Usage and setup errors return 2; test failures return 1.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s HOSTED_TEST   (MOROVIN_TEST_BUNDLE names the bundle)\n", argv[0]);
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
    // The bundle must be readable and the host executable.
    if (bundle == nullptr || access (bundle, R_OK) != 0 || access (argv[1], X_OK) != 0)
    {
        std::fprintf (stderr, "need an executable host (%s) and MOROVIN_TEST_BUNDLE naming the bundle\n", argv[1]);
        return 2;
    }

    installEmergencyCleanup();
    // Failing to raise the priority is only a warning.
    if (! raiseOwnPriority (10))
        std::printf ("stress: could not raise the sampler's priority; samples may lag under load\n");
    const Config cfg = readConfig();
    Random random (cfg.seed);
    std::printf ("stress: seed %" PRIu64 " (MOROVIN_STRESS_SEED), host %s\n", cfg.seed, argv[1]);

    int passed = 0, failed = 0;
    auto tally = [&] (const char* name, bool ok)
    {
        (ok ? passed : failed)++;
        std::printf ("%s: %s\n", name, ok ? "passed" : "FAILED");
    };

    {
        // The pool lives in this block, so it is destroyed before the final tally is printed.
        PeerPool pool (argv[1]);

        // The checker's self-test runs first, before any peer is started.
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
