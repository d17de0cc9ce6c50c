// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The LV2 plug-in in jalv, a host we did not write: a JACK server of the
// test's own (dummy backend, a server name nobody else uses, inside the
// private /dev/shm of scripts/private-shm.sh) and console jalv processes.
// MIDI goes through one jalv and must come back byte for byte in the cycle
// and at the frame it was sent (a phrase the server's xruns disturbed runs
// again); the link region must show what the tracker's rules give; more jalv
// processes on one channel must settle on channels of their own, and a
// killed one must let its channel go once its heartbeat is older than the
// liveness window.
//
// The tests share one server and run in the order written: each builds on
// the instances the one before left running.

#include "Children.h"
#include "JackMidiRig.h"

#include <morovin/link_reader.h>

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using jalvtest::Bytes;
using jalvtest::Child;
using jalvtest::EchoVerdict;
using jalvtest::JackMidiRig;
using jalvtest::Phrase;

constexpr const char* pluginUri = "urn:ostrevan:morovin-midi";
constexpr jack_nframes_t sampleRate = 48000;
constexpr jack_nframes_t period = 1024;
// A JACK server's own shared memory takes some 40 MiB of /dev/shm.
constexpr unsigned long long shmNeeded = 64ull << 20;
// Runs of a phrase, or of the tracker's steps, that the server's xruns may
// disturb before the test gives up: the run after a disturbed one must be
// exact, so a fault of the host's shows however often the server errs.
constexpr int maxRuns = 5;

// Polls done() until it holds or `bound` has passed: the bound only ends a
// wait that would otherwise hang; what is waited for is the other process's
// own sign.
template<typename Done>
bool waitUntil (Done done, std::chrono::milliseconds bound)
{
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return done();
        std::this_thread::sleep_for (2ms);
    }
    return true;
}

using Slots = std::array<morovin_link_slot, MOROVIN_LINK_SLOT_COUNT>;

// The frequency the tracker's rules give: equal temperament on A4 = 440 Hz,
// the wheel bending two semitones each way.
double ruleFrequency (int note, int bend)
{
    return 440.0 * std::exp2 ((note - 69 + 2.0 * (bend - 8192) / 8192.0) / 12.0);
}

struct Session
{
    std::string error; // why the session could not start; empty when it runs
    std::string logDir = MOROVIN_JALV_LOG_DIR;
    Child jackd;
    JackMidiRig rig;
    const morovin_link_region* region = nullptr;
    std::map<std::string, std::unique_ptr<Child>> jalvs;
    std::map<std::string, std::uint32_t> ids; // jalv name -> its instance's identity in the region
    int disturbedRuns = 0; // phrases or step sequences the server's xruns disturbed

    ~Session() { stop(); }

    void stop()
    {
        // Console jalv quits at the end of its input; all of them at once.
        for (auto& [name, child] : jalvs)
            child->closeInput();
        for (auto& [name, child] : jalvs)
            if (! child->waitForExit (10s))
                child->kill();
        jalvs.clear();
        rig.close();
        jackd.stop();
        morovin_link_close (region);
        region = nullptr;
    }

    Slots slots() const
    {
        Slots copy {};
        for (int i = 0; i < MOROVIN_LINK_SLOT_COUNT; ++i)
            morovin_link_read_slot (&region->slots[i], &copy[static_cast<size_t> (i)]);
        return copy;
    }

    // slot index -> owner of every live slot, by the reader's rule.
    std::map<int, std::uint32_t> liveOwners() const
    {
        const auto copy = slots();
        const auto now = morovin_link_now_ms();
        std::map<int, std::uint32_t> live;
        for (int i = 0; i < MOROVIN_LINK_SLOT_COUNT; ++i)
            if (morovin_link_slot_is_live (&copy[static_cast<size_t> (i)], now))
                live[i] = copy[static_cast<size_t> (i)].ownerId;
        return live;
    }

    int slotOf (std::uint32_t owner) const
    {
        const auto copy = slots();
        for (int i = 0; i < MOROVIN_LINK_SLOT_COUNT; ++i)
            if (copy[static_cast<size_t> (i)].ownerId == owner)
                return i;
        return -1;
    }

    std::string describeRegion() const
    {
        if (region == nullptr)
            return "(no region)\n";
        std::ostringstream text;
        const auto copy = slots();
        const auto now = morovin_link_now_ms();
        for (int i = 0; i < MOROVIN_LINK_SLOT_COUNT; ++i)
        {
            const auto& s = copy[static_cast<size_t> (i)];
            if (s.ownerId == 0)
                continue;
            text << "  slot " << i << ": owner " << std::hex << s.ownerId << std::dec << " note " << s.note << " "
                 << s.frequency << " Hz seq " << s.sequence << " age " << morovin_link_age_ms (now, s.heartbeatMs)
                 << " ms" << (morovin_link_slot_is_live (&s, now) ? " live" : " stale") << " redirect "
                 << s.redirectSlot << "\n";
        }
        return text.str();
    }

    std::string logs() const
    {
        std::string text = "--- jackd\n" + jackd.logText();
        for (const auto& [name, child] : jalvs)
            text += "--- " + name + "\n" + child->logText();
        return text + "--- region\n" + describeRegion();
    }

    // Starts console jalv as JACK client `name` and waits for its ports.
    ::testing::AssertionResult startJalv (const std::string& name)
    {
        auto child = std::make_unique<Child>();
        // -x: fail rather than run under another name than the one looked for.
        if (! child->start ({ "jalv", "-x", "-n", name, pluginUri }, logDir + "/" + name + ".log", true))
            return ::testing::AssertionFailure() << "cannot start jalv";
        auto& started = *child;
        jalvs[name] = std::move (child);
        const auto in = name + ":in";
        const auto out = name + ":out";
        const bool ported = waitUntil (
            [&]
            {
                return started.hasExited()
                       || (jack_port_by_name (rig.client(), in.c_str()) != nullptr
                           && jack_port_by_name (rig.client(), out.c_str()) != nullptr);
            },
            60s);
        if (! started.running())
            return ::testing::AssertionFailure() << name << " ended, wait status " << started.status() << "\n"
                                                 << logs();
        if (! ported)
            return ::testing::AssertionFailure() << name << " registered no ports in 60 s\n" << logs();
        return ::testing::AssertionSuccess();
    }

    // Waits until the region holds a live slot whose owner no instance seen
    // so far had, publishing block after block, and names that owner `name`.
    ::testing::AssertionResult learnIdentity (const std::string& name)
    {
        if (region == nullptr)
            waitUntil (
                [&] {
                    return morovin_link_open_readonly (MOROVIN_LINK_REGION_NAME, &region, nullptr)
                           == MOROVIN_LINK_OPEN_MAPPED;
                },
                60s);
        if (region == nullptr)
            return ::testing::AssertionFailure() << "no link region appeared\n" << logs();

        std::set<std::uint32_t> known;
        for (const auto& [other, id] : ids)
            known.insert (id);
        std::uint32_t found = 0;
        waitUntil (
            [&]
            {
                for (const auto& [slot, owner] : liveOwners())
                    if (known.count (owner) == 0)
                        found = owner;
                return found != 0 || jalvs.at (name)->hasExited();
            },
            60s);
        if (found == 0)
            return ::testing::AssertionFailure() << "no new instance published for " << name << "\n" << logs();
        ids[name] = found;
        return ::testing::AssertionSuccess();
    }

    // Once the instances named are live on slots 0 .. n-1, one each, waits
    // for every one of them to publish 20 more blocks and checks that no
    // slot changes hands meanwhile.
    ::testing::AssertionResult settled (const std::vector<std::string>& names)
    {
        std::map<std::uint32_t, std::string> byId;
        for (const auto& name : names)
            byId[ids.at (name)] = name;

        const auto isSettled = [&] (const std::map<int, std::uint32_t>& live)
        {
            if (live.size() != names.size())
                return false;
            std::set<std::uint32_t> owners;
            for (const auto& [slot, owner] : live)
                if (slot >= static_cast<int> (names.size()) || byId.count (owner) == 0
                    || ! owners.insert (owner).second)
                    return false;
            return true;
        };
        std::map<int, std::uint32_t> live;
        if (! waitUntil ([&] { return isSettled (live = liveOwners()); }, 60s))
            return ::testing::AssertionFailure()
                   << "the instances did not settle on channels 1.." << names.size() << "\n"
                   << logs();

        const auto start = slots();
        bool stable = true;
        const bool advanced = waitUntil (
            [&]
            {
                const auto now = slots();
                bool all = true;
                for (const auto& [slot, owner] : live)
                {
                    const auto& s = now[static_cast<size_t> (slot)];
                    stable = stable && s.ownerId == owner;
                    all = all && s.sequence - start[static_cast<size_t> (slot)].sequence >= 20;
                }
                return ! stable || all;
            },
            60s);
        if (! stable)
            return ::testing::AssertionFailure() << "a slot changed hands after settling\n" << logs();
        if (! advanced)
            return ::testing::AssertionFailure() << "a settled instance stopped publishing\n" << logs();
        return ::testing::AssertionSuccess();
    }
};

Session* session = nullptr;

std::string startSession (Session& s)
{
    if (const char* flag = std::getenv ("MOROVIN_PRIVATE_SHM"); flag == nullptr || std::string (flag) != "1")
        return "run this under scripts/private-shm.sh";
    struct statvfs shm
    {
    };
    if (statvfs ("/dev/shm", &shm) != 0 || static_cast<unsigned long long> (shm.f_blocks) * shm.f_frsize < shmNeeded)
        return "/dev/shm holds less than a JACK server needs: run under MOROVIN_PRIVATE_SHM_SIZE=256m";

    // A server name of our own, so that neither this test nor jalv ever
    // reaches a JACK server someone else runs; and no client may start one.
    const auto server = "morovin-jalv-" + std::to_string (getpid());
    setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv ("JACK_NO_START_SERVER", "1", 1);
    // The build's bundle, or the folder MOROVIN_TEST_LV2_DIR names (the
    // release test: the package's, in /usr/lib/lv2); then the system's
    // vocabularies.
    const char* lv2Dir = std::getenv ("MOROVIN_TEST_LV2_DIR");
    setenv ("LV2_PATH", (std::string (lv2Dir != nullptr ? lv2Dir : MOROVIN_LV2_DIR) + ":/usr/lib/lv2").c_str(), 1);

    const auto rate = std::to_string (sampleRate);
    const auto frames = std::to_string (period);
    // For a busy machine without real-time scheduling (-r). -S: the server
    // waits for every client to end a cycle before it starts the next; by
    // default it starts the next on time over the buffers of a client still
    // in the last ("client = X was not finished"), and events come back
    // twice or never. -t 100: it gives up on a client after ten times that,
    // a second: long for a starved client, and short of the link's liveness
    // window, as a SIGKILLed jalv holds every client up that long. 1024
    // frames: a quarter of the wake-ups of 256. -p 64: a small port table.
    if (! s.jackd.start ({ "jackd", "-r", "-S", "-t", "100", "-p", "64", "-d", "dummy", "-r", rate, "-p", frames },
                         s.logDir + "/jackd.log",
                         false))
        return "cannot start jackd";

    // The server is up once it takes clients; until then jack_client_open
    // complains, so its complaints stay quiet meanwhile.
    jack_set_error_function ([] (const char*) {});
    jack_set_info_function ([] (const char*) {});
    const bool opened = waitUntil (
        [&]
        {
            if (s.jackd.hasExited())
                return true;
            if (s.rig.open ("morovin-send", "morovin-record"))
                return true;
            s.rig.close();
            return false;
        },
        60s);
    jack_set_error_function ([] (const char* message) { std::fprintf (stderr, "JACK: %s\n", message); });
    if (! s.jackd.running())
        return "jackd ended, wait status " + std::to_string (s.jackd.status()) + "\n" + s.jackd.logText();
    if (! opened)
        return "the JACK server took no client in 60 s: " + s.rig.error() + "\n" + s.jackd.logText();
    if (s.rig.sampleRate() != sampleRate || s.rig.bufferSize() != period)
        return "the server runs at " + std::to_string (s.rig.sampleRate()) + " Hz, "
               + std::to_string (s.rig.bufferSize()) + " frames";

    if (const auto started = s.startJalv ("morovin-a"); ! started)
        return started.message();
    if (const auto learnt = s.learnIdentity ("morovin-a"); ! learnt)
        return learnt.message();
    if (! s.rig.connect ("morovin-a:in", "morovin-a:out"))
        return s.rig.error();

    // A connection reaches the running graph a cycle or two after
    // jack_connect returns: send a harmless controller until one comes
    // back, so that every event the tests send meets the connected graph.
    const Phrase probe { { 0, { 0xB0, 0x01, 0x00 } } };
    bool played = true;
    const bool routed = waitUntil (
        [&]
        {
            const auto before = s.rig.received().size();
            played = s.rig.play (probe);
            if (! played)
                return true;
            const auto cycle = s.rig.sent()[s.rig.sent().size() - 1].cycleIndex;
            waitUntil ([&] { return s.rig.senderCycles() > cycle + 1; }, 30s);
            return s.rig.received().size() > before;
        },
        60s);
    if (! played)
        return s.rig.error() + "\n" + s.logs();
    if (! routed)
        return "no MIDI came back through morovin-a\n" + s.logs();
    return {};
}

class Jalv : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        session = new Session();
        session->error = startSession (*session);
    }

    static void TearDownTestSuite()
    {
        std::printf ("JACK told of %zu xruns; they disturbed %d runs, each run again\n",
                     session->rig.xruns().size(),
                     session->disturbedRuns);
        delete session;
        session = nullptr;
    }

    void SetUp() override { ASSERT_TRUE (session->error.empty()) << session->error; }

    Session& s = *session;

    // Plays the phrase through morovin-a and compares what came back with
    // what was sent: each event in its cycle, at its frame, with its bytes, in
    // order (EchoComparison.h). A difference the server's xruns explain is
    // logged and left to the caller; any other fails the test.
    void playAndCompareEcho (const Phrase& phrase, EchoVerdict& verdict)
    {
        verdict = EchoVerdict::hostFault;
        auto& rig = s.rig;
        const auto sentFrom = rig.sent().size();
        const auto receivedFrom = rig.received().size();
        ASSERT_TRUE (rig.play (phrase)) << rig.error() << "\n" << s.logs();
        const auto sentTo = rig.sent().size();
        ASSERT_EQ (sentTo - sentFrom, phrase.size());
        // Once the recorder has run in a later cycle, all of the last
        // event's cycle's output has reached it; once the sender is past the
        // lag of JACK's xrun notices too, every xrun that may have touched
        // the phrase has been heard of.
        const auto lastCycle = rig.sent()[sentTo - 1].cycleIndex;
        ASSERT_TRUE (waitUntil (
            [&]
            {
                const auto seen = rig.recorderCycle();
                return seen != jalvtest::noCycle && seen > lastCycle
                       && rig.senderCycles() > lastCycle + 1 + jalvtest::xrunNoticeLag;
            },
            30s))
            << s.logs();
        EXPECT_EQ (rig.writeFailures(), 0);
        ASSERT_FALSE (rig.received().overflow());
        ASSERT_FALSE (rig.xruns().overflow());

        const auto sent = rig.sent().range (sentFrom, sentTo);
        const auto received = rig.received().range (receivedFrom, rig.received().size());
        const auto xruns = rig.xruns().range (0, rig.xruns().size());
        const auto result = jalvtest::compareEcho (sent, received, xruns);
        verdict = result.verdict;
        if (verdict == EchoVerdict::exact)
            return;

        std::ostringstream heard;
        for (auto x : xruns)
            heard << " " << x;
        const auto listing = "sent:\n" + jalvtest::describe (sent) + "received:\n" + jalvtest::describe (received)
                             + "xruns heard of at the sender's cycles:" + heard.str() + "\n";
        if (verdict == EchoVerdict::serverDisturbed)
        {
            ++s.disturbedRuns;
            std::printf ("The server's xruns disturbed a phrase:\n%s%s", result.differences.c_str(), listing.c_str());
            return;
        }
        ADD_FAILURE() << "what came back through morovin-a is not what was sent:\n"
                      << result.differences << listing << s.logs();
    }

    // The phrase's echo must be exact; runs it again while the server's
    // xruns disturb it.
    void playAndExpectEcho (const Phrase& phrase)
    {
        for (int run = 1;; ++run)
        {
            auto verdict = EchoVerdict::hostFault;
            playAndCompareEcho (phrase, verdict);
            if (verdict != EchoVerdict::serverDisturbed)
                return;
            ASSERT_LT (run, maxRuns) << "the server's xruns disturbed every run of the phrase\n" << s.logs();
        }
    }
};

TEST_F (Jalv, LoadsThePluginAndRegistersAMidiPortEachWay)
{
    // startSession saw the ports appear and the instance publish; here what
    // jalv made of the plug-in: one MIDI port each way, nothing else.
    const char** ports = jack_get_ports (s.rig.client(), "^morovin-a:", nullptr, 0);
    ASSERT_NE (ports, nullptr);
    std::vector<std::string> names;
    for (auto** p = ports; *p != nullptr; ++p)
        names.emplace_back (*p);
    jack_free (static_cast<void*> (ports));
    std::sort (names.begin(), names.end());
    EXPECT_EQ (names, (std::vector<std::string> { "morovin-a:in", "morovin-a:out" }));

    for (const auto& [name, flag] :
         { std::pair { "morovin-a:in", JackPortIsInput }, std::pair { "morovin-a:out", JackPortIsOutput } })
    {
        const auto* port = jack_port_by_name (s.rig.client(), name);
        ASSERT_NE (port, nullptr) << name;
        EXPECT_STREQ (jack_port_type (port), JACK_DEFAULT_MIDI_TYPE) << name;
        EXPECT_NE (jack_port_flags (port) & flag, 0) << name;
    }

    // Alone on the default channel: slot 0, live, and as it was before any
    // note but the probe's controller: no note, no frequency.
    morovin_link_header header {};
    morovin_link_read_header (&s.region->header, &header);
    EXPECT_EQ (header.magic, MOROVIN_LINK_MAGIC);
    const auto live = s.liveOwners();
    ASSERT_EQ (live.size(), 1u) << s.describeRegion();
    EXPECT_EQ (live.begin()->first, 0);
    EXPECT_EQ (live.begin()->second, s.ids.at ("morovin-a"));
    const auto slot = s.slots()[0];
    EXPECT_EQ (slot.note, -1);
    EXPECT_EQ (slot.frequency, 0.0f);
}

TEST_F (Jalv, MidiComesBackByteForByteInItsCycleAtItsFrame)
{
    constexpr std::uint32_t p = period;
    const Phrase phrase {
        // single notes: a note-off's release velocity, the last frame of a cycle
        { 0, { 0x90, 60, 100 } },
        { 0, { 0xC0, 5 } },
        { 17, { 0x80, 60, 64 } },
        { p - 1, { 0x90, 64, 80 } },
        // a chord in one frame, one note of it struck again, one on channel 2
        { p + 3, { 0x90, 57, 80 } },
        { p + 3, { 0x90, 61, 80 } },
        { p + 3, { 0x90, 64, 81 } },
        { p + 3, { 0x91, 48, 127 } },
        // a note-on of velocity 0, which hosts may rewrite as a note-off
        { p + 100, { 0x90, 61, 0 } },
        // the wheel: centre, top, bottom
        { p + 101, { 0xE0, 0x00, 0x40 } },
        { p + 102, { 0xE0, 0x7F, 0x7F } },
        { p + 200, { 0xE0, 0x00, 0x00 } },
        { p + 201, { 0xD0, 32 } },
        { p + 201, { 0xA0, 57, 16 } },
        // a cycle with nothing, then system exclusive, all notes off, a clock
        { 3 * p, { 0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7 } },
        { 3 * p + 10, { 0xB0, 123, 0 } },
        { 3 * p + 10, { 0xB1, 123, 0 } },
        { 3 * p + 11, { 0xF8 } },
    };
    playAndExpectEcho (phrase);
}

TEST_F (Jalv, LinkShowsTheNoteAndFrequencyTheTrackerRulesGive)
{
    // Notes struck within 30 ms of the newest one count as struck together
    // (in whole samples); of those held, the lowest is published. It stays
    // published when every note is released. The wheel bends two semitones
    // each way. All notes off and all sound off release every note.
    constexpr std::uint32_t window = sampleRate * 30 / 1000;
    // A phrase's cycles come after every earlier phrase's: a strike this far
    // into one is outside the window of every strike before it.
    constexpr std::uint32_t apart = window + 1;
    constexpr int centre = 8192;

    struct Step
    {
        const char* what;
        Phrase phrase;
        int note;
        int bend;
    };
    const std::vector<Step> steps {
        { "one note", { { 0, { 0xB0, 123, 0 } }, { 0, { 0xE0, 0x00, 0x40 } }, { 10, { 0x90, 60, 100 } } }, 60, centre },
        { "a later note, though higher, beats one held from before", { { apart, { 0x90, 64, 100 } } }, 64, centre },
        { "released notes leave the last note published",
          { { 0, { 0x80, 64, 0 } }, { 1, { 0x90, 60, 0 } } },
          64,
          centre },
        { "a chord: the lowest of the notes struck up to the window before the newest",
          { { apart, { 0x90, 59, 90 } }, { apart + 100, { 0x91, 62, 90 } }, { apart + window, { 0x90, 71, 90 } } },
          59,
          centre },
        { "one sample more, and the lower note no longer counts",
          { { 0, { 0xB0, 123, 0 } }, { apart, { 0x90, 55, 90 } }, { apart + window + 1, { 0x90, 70, 90 } } },
          70,
          centre },
        { "the wheel at the top", { { 0, { 0xE0, 0x7F, 0x7F } } }, 70, 16383 },
        { "the wheel at the bottom", { { 0, { 0xE0, 0x00, 0x00 } } }, 70, 0 },
        { "the wheel a quarter up", { { 0, { 0xE0, 0x00, 0x50 } } }, 70, 10240 },
        { "all notes off keeps the note", { { 0, { 0xB0, 123, 0 } } }, 70, 10240 },
        // Had all notes off left 55 held, it would come back now.
        { "all notes off released the older note too", { { 0, { 0x80, 70, 0 } } }, 70, 10240 },
        { "a note after a lower one held too long before",
          { { apart, { 0x90, 48, 90 } }, { 2 * apart, { 0x90, 52, 90 } } },
          52,
          10240 },
        // Had all sound off left 48 held, releasing 52 would bring it back.
        { "all sound off releases every note", { { 0, { 0xB1, 120, 0 } }, { 1, { 0x80, 52, 0 } } }, 52, 10240 },
        { "a new note, bent as the wheel stands", { { apart, { 0x90, 45, 90 } } }, 45, 10240 },
    };

    // A step the server's xruns disturbed may have kept an event from the
    // tracker: the steps start over. The first one clears every note and
    // centres the wheel, so it leaves the tracker as at the first run.
    const auto id = s.ids.at ("morovin-a");
    for (int run = 1;; ++run)
    {
        bool disturbed = false;
        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            auto verdict = EchoVerdict::hostFault;
            playAndCompareEcho (step.phrase, verdict);
            if (HasFatalFailure())
                return;
            disturbed = verdict == EchoVerdict::serverDisturbed;
            if (disturbed)
                break;
            // The echo came back after the instance had processed the block,
            // and it published before handing the block back; later blocks
            // publish the same again.
            morovin_link_slot slot {};
            ASSERT_TRUE (morovin_link_read_slot (&s.region->slots[0], &slot));
            EXPECT_EQ (slot.ownerId, id);
            EXPECT_EQ (slot.note, step.note);
            const auto expected = ruleFrequency (step.note, step.bend);
            EXPECT_NEAR (slot.frequency, expected, expected * 2e-6);
        }
        if (! disturbed)
            return;
        ASSERT_LT (run, maxRuns) << "the server's xruns disturbed every run of the steps\n" << s.logs();
    }
}

TEST_F (Jalv, TwoInstancesOnOneChannelSettleOnChannelsOfTheirOwn)
{
    // morovin-a holds channel 1; morovin-b starts on channel 1 as well.
    ASSERT_TRUE (s.startJalv ("morovin-b"));
    ASSERT_TRUE (s.learnIdentity ("morovin-b"));
    EXPECT_NE (s.ids.at ("morovin-a"), s.ids.at ("morovin-b"));
    ASSERT_TRUE (s.settled ({ "morovin-a", "morovin-b" }));
}

TEST_F (Jalv, AKilledInstanceLetsItsChannelGoAfterTheLivenessWindow)
{
    ASSERT_TRUE (s.startJalv ("morovin-c"));
    ASSERT_TRUE (s.learnIdentity ("morovin-c"));
    ASSERT_TRUE (s.settled ({ "morovin-a", "morovin-b", "morovin-c" }));

    const auto killed = s.ids.at ("morovin-c");
    const int slot = s.slotOf (killed);
    ASSERT_GE (slot, 0);
    auto& c = *s.jalvs.at ("morovin-c");
    c.kill(); // SIGKILL: no destructor runs, nothing releases the slot
    ASSERT_TRUE (WIFSIGNALED (c.status()) && WTERMSIG (c.status()) == SIGKILL);
    s.jalvs.erase ("morovin-c");
    const auto last = s.slots()[static_cast<size_t> (slot)];
    ASSERT_EQ (last.ownerId, killed);

    ASSERT_TRUE (waitUntil (
        [&]
        {
            auto now = s.slots()[static_cast<size_t> (slot)];
            return ! morovin_link_slot_is_live (&now, morovin_link_now_ms());
        },
        60s))
        << s.logs();
    // It aged out: owner and heartbeat are the dead instance's last.
    const auto stale = s.slots()[static_cast<size_t> (slot)];
    EXPECT_EQ (stale.ownerId, killed);
    EXPECT_EQ (stale.heartbeatMs, last.heartbeatMs);
    EXPECT_EQ (stale.sequence, last.sequence);
    const auto live = s.liveOwners();
    EXPECT_EQ (live.size(), 2u) << s.describeRegion();
    EXPECT_EQ (live.count (slot), 0u);

    // A new instance on channel 1: it, or the instance it displaces there,
    // takes the freed channel, the first free one.
    ASSERT_TRUE (s.startJalv ("morovin-d"));
    ASSERT_TRUE (s.learnIdentity ("morovin-d"));
    ASSERT_TRUE (s.settled ({ "morovin-a", "morovin-b", "morovin-d" }));
    EXPECT_NE (s.liveOwners().at (slot), killed);
}

TEST_F (Jalv, AnInstanceThatQuitsFreesItsChannelAtOnce)
{
    ASSERT_TRUE (s.ids.count ("morovin-d") == 1 && s.jalvs.count ("morovin-d") == 1)
        << "runs after the killed-instance test";
    const auto id = s.ids.at ("morovin-d");
    const int slot = s.slotOf (id);
    ASSERT_GE (slot, 0);

    // The end of its commands quits console jalv, which frees the plug-in.
    auto& d = *s.jalvs.at ("morovin-d");
    d.closeInput();
    ASSERT_TRUE (d.waitForExit (30s)) << s.logs();
    EXPECT_TRUE (WIFEXITED (d.status()) && WEXITSTATUS (d.status()) == 0) << d.logText();
    const auto log = d.logText();
    EXPECT_NE (log.find (std::string ("Plugin:       ") + pluginUri), std::string::npos) << log;
    EXPECT_NE (log.find ("JACK Name:    morovin-d"), std::string::npos) << log;
    s.jalvs.erase ("morovin-d");

    // No waiting: its slot is free the moment it has gone.
    auto now = s.slots()[static_cast<size_t> (slot)];
    EXPECT_EQ (now.ownerId, id);
    EXPECT_FALSE (morovin_link_slot_is_live (&now, morovin_link_now_ms())) << s.describeRegion();
    EXPECT_EQ (s.liveOwners().size(), 2u) << s.describeRegion();
}
} // namespace
