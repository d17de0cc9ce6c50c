// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The built morovin-linkmon program against regions this test writes under
// names of its own: what it prints, its exit status, and that it leaves the
// shared memory exactly as it found it.

#include "ChildProcessState.h"
#include "PrivateRegion.h"
#include "RunProgram.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>

#ifndef MOROVIN_LINKMON_BIN
#error "MOROVIN_LINKMON_BIN must name the built morovin-linkmon"
#endif

namespace
{
using testcommon::Run;

// Runs the tool with the given arguments and collects its output. It is
// sent SIGINT once interruptWhen holds for what it has printed so far;
// alongside runs on a thread of its own while the tool runs, given its
// process. Any run is killed after two minutes, as a hang.
Run runTool (const std::vector<std::string>& args,
             const std::function<bool (const std::string&)>& interruptWhen = {},
             const std::function<void (pid_t)>& alongside = {})
{
    Run run;
    int outPipe[2], errPipe[2];
    if (pipe (outPipe) != 0 || pipe (errPipe) != 0)
        return run;

    // execv wants mutable char pointers, so the program path and a copy of each argument are kept
    // in strings owned here; they stay alive until the child's execv has used them.
    std::vector<char*> argv;
    std::string program = MOROVIN_LINKMON_BIN;
    argv.push_back (program.data());
    std::vector<std::string> copies (args);
    for (auto& a : copies)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    const pid_t pid = fork();
    // In the child, the pipes' write ends become stdout and stderr and all four original
    // descriptors are closed, so only the tool holds the write ends; 127 is the child's status
    // when execv fails.
    if (pid == 0)
    {
        dup2 (outPipe[1], 1);
        dup2 (errPipe[1], 2);
        close (outPipe[0]);
        close (outPipe[1]);
        close (errPipe[0]);
        close (errPipe[1]);
        execv (argv[0], argv.data());
        _exit (127);
    }
    // The parent drops its write ends too, or read would never return 0 and the loop below would
    // run until the two-minute kill.
    close (outPipe[1]);
    close (errPipe[1]);
    // The helper thread starts after fork, so it always has the real pid of the tool.
    std::thread beside;
    if (alongside)
        beside = std::thread (alongside, pid);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    bool interruptSent = false;
    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    int open = 2;
    while (open > 0)
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
        // The condition sees all of stdout gathered so far, on every pass, and SIGINT is sent once
        // at most; stderr plays no part in it.
        if (interruptWhen && ! interruptSent && interruptWhen (run.out))
        {
            kill (pid, SIGINT);
            interruptSent = true;
        }
        if (elapsed > 120000)
        {
            kill (pid, SIGKILL);
            break;
        }
        // A 20 ms poll timeout keeps the interrupt condition and the 120000 ms limit checked at
        // least that often while the tool is silent; a timeout or a poll error just loops.
        if (poll (fds, 2, 20) <= 0)
            continue;
        for (int i = 0; i < 2; ++i)
        {
            // POLLHUP and POLLERR are handled like data, so the read below sees end of file or an
            // error and retires the descriptor.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[4096];
            // Each pipe's bytes are appended to its own string in arrival order; a read of 0 or -1
            // counts as the pipe closing.
            const ssize_t n = read (fds[i].fd, buffer, sizeof (buffer));
            if (n > 0)
                (i == 0 ? run.out : run.err).append (buffer, static_cast<std::size_t> (n));
            else
            {
                // -fd - 1 stays negative even for descriptor 0, which plain negation would leave
                // at 0.
                fds[i].fd = -fds[i].fd - 1; // poll ignores negative descriptors
                --open;
            }
        }
    }
    close (outPipe[0]);
    close (errPipe[0]);
    // The helper is joined before waitpid, so it finishes with the pid while the tool, dead or
    // alive, is still unreaped and the pid cannot name another process.
    if (beside.joinable())
        beside.join();

    int status = 0;
    waitpid (pid, &status, 0);
    // When the tool dies from a signal, including the SIGKILL above, status keeps the value Run
    // was built with.
    if (WIFEXITED (status))
        run.status = WEXITSTATUS (status);
    return run;
}

// Copies exactly linkRegionSize bytes from the region's start, so comparing two copies catches a
// store to any byte of the mapped region.
std::vector<unsigned char> bytesOf (const LinkRegion& region)
{
    const auto* p = reinterpret_cast<const unsigned char*> (&region);
    return { p, p + linkRegionSize };
}

// Table rows by their leading channel number.
std::vector<int> listedChannels (const std::string& text)
{
    // Lines before the header row whose first word is "ch" are ignored; inside the table only rows
    // whose first word starts with a digit count, and std::stoi turns "32" into 32.
    std::vector<int> channels;
    std::istringstream in (text);
    bool inTable = false;
    for (std::string line; std::getline (in, line);)
    {
        std::istringstream words (line);
        std::string first;
        words >> first;
        if (first == "ch")
            inTable = true;
        else if (inTable && first.empty())
            break; // the table ends at the first blank line
        else if (inTable && ! first.empty() && std::isdigit (static_cast<unsigned char> (first[0])))
            channels.push_back (std::stoi (first));
    }
    return channels;
}

std::size_t countOf (const std::string& text, const std::string& piece)
{
    std::size_t count = 0;
    // Each search resumes one character past the last match, so overlapping matches count: "aaa"
    // holds "aa" twice.
    for (auto at = text.find (piece); at != std::string::npos; at = text.find (piece, at + 1))
        ++count;
    return count;
}

// Channel 1 live on A4, channel 2 stale without a note and moved to
// channel 5, channel 32 live on C4; the header names channel 3.
struct WrittenRegion
{
    // region is declared before writtenAt and so is created first; writtenAt is the instant every
    // heartbeat and timestamp below counts back from.
    linkmontest::PrivateRegion region { "tool" };
    std::int64_t writtenAt = nowMillis();

    WrittenRegion()
    {
        // Without a region nothing is written; each test asserts region.get() before using it.
        if (region.get() == nullptr)
            return;
        // The header names slot 2, which the tool reports as channel 3, stamped 300 ms before
        // writtenAt.
        linkmontest::setHeader (*region, linkMagic, 2, writtenAt - 300);
        // Owner 0x2a, 42 in the JSON, note 69, sequence 150 and a heartbeat at writtenAt, so the
        // tool reads it as live.
        linkmontest::publish (region->slots[0], 0x2a, 69, 440.0f, writtenAt, 150);
        // A heartbeat 10000 ms old is past the live limit, so slot 1 is stale; note -1 is printed
        // as "--".
        linkmontest::publish (region->slots[1], 0xdeadbeef, -1, 0.0f, writtenAt - 10000, -7);
        // Slot 4 as target is channel 5 in the tool's output; the move is stamped 9000 ms before
        // writtenAt.
        linkmontest::redirect (region->slots[1], 4, writtenAt - 9000);
        linkmontest::publish (region->slots[31], 0x1234abcd, 60, 261.625f, writtenAt, 77);
    }
};
} // namespace

//==============================================================================
TEST (LinkMonTool, JsonSnapshotOfAWrittenRegion)
{
    WrittenRegion w;
    ASSERT_NE (w.region.get(), nullptr);
    // The bytes are captured before the run so the last check can prove the tool only read the
    // region.
    const auto before = bytesOf (*w.region);

    const auto run = runTool ({ "--json", "--interval", "20", "--name", w.region.name });
    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_EQ (run.err, "");
    // Parsed without exceptions: output that is not JSON comes back discarded, and the assertion
    // then prints it raw.
    const auto doc = nlohmann::json::parse (run.out, nullptr, false);
    ASSERT_FALSE (doc.is_discarded()) << run.out;

    EXPECT_EQ (doc["region"], w.region.name);
    // The tool reads its clock after the region was written, so nowMs cannot be earlier than
    // writtenAt.
    EXPECT_GE (doc["nowMs"], w.writtenAt);
    // The tool reports the interval it measured between its two readings, which is at least the 20
    // ms it was asked to wait.
    EXPECT_GE (doc["sampleIntervalMs"], 20.0);
    EXPECT_EQ (doc["magicHex"], "0x51565832");
    EXPECT_EQ (doc["magicValid"], true);
    EXPECT_EQ (doc["latestChannel"], 3);
    // The header was stamped 300 ms before writtenAt and the tool reads later, so the age is at
    // least 300.
    EXPECT_GE (doc["latestAgeMs"], 300);

    const auto& slots = doc["slots"];
    ASSERT_EQ (slots.size(), 32u);

    const auto& a4 = slots[0];
    EXPECT_EQ (a4["channel"], 1);
    EXPECT_EQ (a4["ownerId"], 42);
    EXPECT_EQ (a4["noteName"], "A4");
    EXPECT_EQ (a4["frequency"], 440.0);
    EXPECT_EQ (a4["sequence"], 150);
    EXPECT_EQ (a4["heartbeatMs"], w.writtenAt);
    EXPECT_EQ (a4["state"], "live");
    EXPECT_GE (a4["ageMs"], 0);
    // 1499 is the oldest age still classed live; a slow start of the tool would turn this slot
    // stale.
    EXPECT_LE (a4["ageMs"], 1499);
    EXPECT_TRUE (a4["redirectChannel"].is_null());
    // Nothing publishes between the tool's two readings, so the sequence is unchanged and the rate
    // is 0.
    EXPECT_EQ (a4["ratePerSecond"], 0.0);

    const auto& moved = slots[1];
    EXPECT_EQ (moved["channel"], 2);
    // The owner written as 0xdeadbeef must come back as an unsigned number, not a negative one.
    EXPECT_EQ (moved["ownerId"], 3735928559u);
    EXPECT_EQ (moved["note"], -1);
    EXPECT_EQ (moved["noteName"], "--");
    EXPECT_EQ (moved["sequence"], -7);
    EXPECT_EQ (moved["state"], "stale");
    EXPECT_GE (moved["ageMs"], 10000);
    EXPECT_EQ (moved["redirectChannel"], 5);
    EXPECT_EQ (moved["redirectTimeMs"], w.writtenAt - 9000);

    const auto& c4 = slots[31];
    EXPECT_EQ (c4["channel"], 32);
    EXPECT_EQ (c4["noteName"], "C4");
    EXPECT_EQ (c4["frequency"], 261.625);
    EXPECT_EQ (c4["state"], "live");

    // Slots 2 to 30, channels 3 to 31, were never written.
    for (std::size_t i = 2; i < 31; ++i)
    {
        EXPECT_EQ (slots[i]["channel"], i + 1);
        EXPECT_EQ (slots[i]["state"], "unused") << i;
    }

    EXPECT_TRUE (bytesOf (*w.region) == before) << "the monitor wrote into the region";
}

TEST (LinkMonTool, LeavesAWrongMagicAlone)
{
    // The fresh region's magic is still 0, as the last check shows, so the tool sees an invalid
    // magic.
    linkmontest::PrivateRegion region ("magic");
    ASSERT_NE (region.get(), nullptr);

    const auto run = runTool ({ "--json", "--interval", "5", "--name", region.name });
    ASSERT_EQ (run.status, 0) << run.err;
    const auto doc = nlohmann::json::parse (run.out, nullptr, false);
    ASSERT_FALSE (doc.is_discarded()) << run.out;
    EXPECT_EQ (doc["magicValid"], false);
    EXPECT_EQ (doc["magicHex"], "0x00000000");
    EXPECT_TRUE (doc["latestChannel"].is_null());
    EXPECT_EQ (linkfield::load (region->header.magic), 0) << "reading must not stamp the magic";
}

TEST (LinkMonTool, RateCountsPublishesAcrossTheWrap)
{
    linkmontest::PrivateRegion region ("rate");
    ASSERT_NE (region.get(), nullptr);

    // The tool reads the counters, sleeps 1500 ms and reads them again. Once
    // it sleeps, ten publishes carry channel 4's counter past INT32_MAX. A
    // run in which the tool was no longer asleep after that store proves
    // nothing, and is run again.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // Both counters are reset on each attempt, so a retry starts from the same values: slot 3
        // four below INT32_MAX, slot 4 fixed at 1234.
        const auto now = nowMillis();
        linkmontest::publish (region->slots[3], 0x99, 62, 293.66f, now, INT32_MAX - 4);
        linkmontest::publish (region->slots[4], 0x98, 62, 293.66f, now, 1234);
        std::atomic<bool> storedWhileAsleep { false };
        const auto run = runTool ({ "--json", "--interval", "1500", "--name", region.name },
                                  {},
                                  [&] (pid_t tool)
                                  {
                                      if (! testcommon::waitUntilAsleep (tool))
                                          return;
                                      // INT32_MAX - 4 to INT32_MIN + 5 is 4 steps to INT32_MAX, 1
                                      // to INT32_MIN and 5 more, 10 publishes in all, written as
                                      // one store of the final counter.
                                      linkfield::store (region->slots[3].sequence, INT32_MIN + 5);
                                      // The store fell between the tool's two readings only if the
                                      // tool is still asleep after it. The lambda's references
                                      // stay valid because runTool joins this thread before it
                                      // returns.
                                      storedWhileAsleep = testcommon::isAsleep (tool);
                                  });
        ASSERT_EQ (run.status, 0) << run.err;
        if (! storedWhileAsleep)
            continue;

        const auto doc = nlohmann::json::parse (run.out, nullptr, false);
        ASSERT_FALSE (doc.is_discarded()) << run.out;
        const double seconds = doc["sampleIntervalMs"].get<double>() / 1000.0;
        EXPECT_GE (seconds, 1.5);
        // The 10 publishes are divided by the interval the tool measured, not the 1500 ms it was
        // asked for; at exactly 1.5 s that is 6.67 per second.
        EXPECT_NEAR (doc["slots"][3]["ratePerSecond"].get<double>(), 10.0 / seconds, 0.02);
        EXPECT_EQ (doc["slots"][4]["ratePerSecond"], 0.0);
        return;
    }
    FAIL() << "no run had the store land while the tool slept between its readings";
}

TEST (LinkMonTool, TextTableShowsUsedSlotsOrAll)
{
    WrittenRegion w;
    ASSERT_NE (w.region.get(), nullptr);

    // Without --all only the three written slots are listed.
    const auto used = runTool ({ "--interval", "5", "--name", w.region.name });
    ASSERT_EQ (used.status, 0) << used.err;
    EXPECT_EQ (listedChannels (used.out), (std::vector<int> { 1, 2, 32 })) << used.out;
    // 29 is the 32 slots less the 3 written.
    EXPECT_NE (used.out.find ("29 never used are hidden (--all shows them)"), std::string::npos) << used.out;
    EXPECT_NE (used.out.find ("0xdeadbeef"), std::string::npos) << used.out;
    // Channel 2's redirect column names channel 5.
    EXPECT_NE (used.out.find ("ch 5, "), std::string::npos) << used.out;

    const auto all = runTool ({ "--all", "--interval", "5", "--name", w.region.name });
    ASSERT_EQ (all.status, 0) << all.err;
    std::vector<int> everyChannel;
    for (int c = 1; c <= 32; ++c)
        everyChannel.push_back (c);
    EXPECT_EQ (listedChannels (all.out), everyChannel) << all.out;
}

TEST (LinkMonTool, WatchRedrawsUntilInterrupted)
{
    WrittenRegion w;
    ASSERT_NE (w.region.get(), nullptr);

    // The escape sequence that opens each redrawn frame; counting it counts frames.
    const std::string frameStart = "\x1b[H\x1b[2J";
    const auto start = std::chrono::steady_clock::now();
    const auto run = runTool ({ "--watch", "--interval", "5", "--name", w.region.name },
                              [&] (const std::string& out) { return countOf (out, frameStart) >= 2; });
    // The time covers the whole run, start-up and shutdown included, which makes the bound below
    // looser.
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // Status 0 means the tool ends normally on SIGINT instead of dying from it.
    EXPECT_EQ (run.status, 0) << run.err;
    const auto frames = countOf (run.out, frameStart);
    EXPECT_GE (frames, 2u) << "each frame on a cleared screen";
    // One frame a second: a run of s seconds has room for at most s + 1.
    EXPECT_LE (frames, 1 + static_cast<std::size_t> (seconds)) << "in " << seconds << " s";
    // Each frame repeats the region line, so its count must match the frame count.
    EXPECT_EQ (countOf (run.out, "Link region " + w.region.name), frames);
}

//==============================================================================
TEST (LinkMonTool, AbsentRegionExitsWithTwoAndIsNotCreated)
{
    const testcommon::ScopedRegionName scoped ("absent");
    const auto& name = scoped.str();
    // All three modes must fail the same way: status 2, nothing on stdout, and an error that names
    // the region.
    for (const auto& mode : { std::string ("--json"), std::string ("--all"), std::string ("--watch") })
    {
        const auto run = runTool ({ mode, "--interval", "5", "--name", name });
        EXPECT_EQ (run.status, 2) << mode;
        EXPECT_EQ (run.out, "") << mode;
        EXPECT_NE (run.err.find ("no link region \"" + name + "\""), std::string::npos) << mode << ": " << run.err;
        // Opening must not create the object as a side effect.
        EXPECT_FALSE (linkmontest::objectExists (name)) << mode;
    }
}

TEST (LinkMonTool, ShortRegionExitsWithTwoAndKeepsItsSize)
{
    // Sizes range from empty to one byte short of a full region.
    for (const std::size_t size : { std::size_t (0), std::size_t (1000), linkRegionSize - 1 })
    {
        linkmontest::PrivateRegion region ("short", size);
        ASSERT_TRUE (region.isCreated());
        const auto run = runTool ({ "--json", "--interval", "5", "--name", region.name });
        EXPECT_EQ (run.status, 2) << size;
        EXPECT_EQ (run.out, "") << size;
        // The message quotes the object's actual size next to the 1296 bytes a full region takes.
        EXPECT_NE (run.err.find ("holds " + std::to_string (size) + " bytes, fewer than the 1296"), std::string::npos)
            << run.err;
        // The tool neither grows nor truncates the object it refused.
        EXPECT_EQ (linkmontest::objectSize (region.name), static_cast<long long> (size));
    }
}

TEST (LinkMonTool, CommandLineErrorsHelpAndVersion)
{
    // Interval 0 is a usage error: status 64, nothing on stdout, and stderr names the option and
    // points to --help.
    const auto bad = runTool ({ "--interval", "0", "--name", testcommon::ScopedRegionName ("unused").str() });
    EXPECT_EQ (bad.status, 64);
    EXPECT_EQ (bad.out, "");
    EXPECT_NE (bad.err.find ("--interval"), std::string::npos) << bad.err;
    EXPECT_NE (bad.err.find ("--help"), std::string::npos) << bad.err;

    const auto help = runTool ({ "--help" });
    EXPECT_EQ (help.status, 0);
    for (const char* option : { "--name NAME", "--interval MS", "--all", "--watch", "--json", "--help" })
        EXPECT_NE (help.out.find (option), std::string::npos) << option;

    const auto version = runTool ({ "--version" });
    EXPECT_EQ (version.status, 0);
    // The version line is the program name, the build's MOROVIN_VERSION and a newline, nothing
    // more.
    EXPECT_EQ (version.out, std::string ("morovin-linkmon ") + MOROVIN_VERSION + "\n");
}
