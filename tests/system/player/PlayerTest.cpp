// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The player on a MIDI file made here: what it reports as published must be
// what the tracker's rules give for the same events at the same sample times.
#include "PitchTracker.h"
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// One MIDI message placed at an absolute tick; `bytes` holds the message without its delta time,
// which standardMidiFile computes.
struct Event
{
    // Absolute tick from the file's start. Events must be sorted by tick, since each delta is the
    // difference from the previous one.
    int tick;
    std::vector<std::uint8_t> bytes;
};

// A format-0 standard MIDI file at 120 bpm and 480 ticks a quarter note, so
// one tick is 1/960 s, exactly 50 samples at 48 kHz.
std::vector<std::uint8_t> standardMidiFile (const std::vector<Event>& events)
{
    // Opens the track with a tempo meta event (FF 51, three data bytes) at delta 0, so the tempo
    // holds from the first tick.
    std::vector<std::uint8_t> track = { 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20 };
    int last = 0;
    for (const auto& e : events)
    {
        // A tick lower than the previous one would wrap to a huge unsigned delta, which is why the
        // events must be sorted.
        auto delta = (std::uint32_t) (e.tick - last);
        last = e.tick;
        // Builds the variable-length quantity from the low seven bits up, prepending each higher
        // group with its continuation bit set. For example, delta 200 (0xC8) gives {0x48}; then
        // 200 >> 7 = 1 prepends 0x81, giving 0x81 0x48.
        std::vector<std::uint8_t> vlq { (std::uint8_t) (delta & 0x7F) };
        while ((delta >>= 7) != 0)
            vlq.insert (vlq.begin(), (std::uint8_t) ((delta & 0x7F) | 0x80));
        track.insert (track.end(), vlq.begin(), vlq.end());
        track.insert (track.end(), e.bytes.begin(), e.bytes.end());
    }
    // End-of-track meta event, which every track chunk must end with.
    track.insert (track.end(), { 0x00, 0xFF, 0x2F, 0x00 });

    // MThd header of length 6 with format 0, one track and a division of 0x01E0 (480 ticks a
    // quarter), then the MTrk tag. Its 32-bit length is appended below.
    std::vector<std::uint8_t> file = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k' };
    const auto size = (std::uint32_t)track.size();
    // The chunk length is written big-endian, as the file format requires.
    for (int shift : { 24, 16, 8, 0 })
        file.push_back ((std::uint8_t) (size >> shift));
    file.insert (file.end(), track.begin(), track.end());
    return file;
}

// One `publish` line of the player's output: time in seconds, note, and frequency in Hz.
struct Published
{
    double time;
    int note;
    double frequency;
};

// The tracker run over the same blocks the player makes.
std::vector<Published> expectedFor (const std::vector<Event>& events, double rate, int block, double seconds)
{
    // Tracker state as a fresh player holds it: nothing held, the wheel at its 14-bit centre 8192,
    // and no note (-1) chosen yet.
    tracker::HeldNotes held;
    std::int32_t bend = 8192, lastNote = -1;
    // Sample count at the start of the current block, so each event gets an absolute sample time.
    std::uint64_t counter = 0;
    size_t next = 0;
    std::vector<Published> changes;
    // Whole blocks covering `seconds`, rounded up. For example, 1.1875 s at 48 kHz is 57000
    // samples, and 57000 / 256 = 222.66, which rounds up to 223 blocks.
    const auto blocks = (long)std::ceil (seconds * rate / block);
    for (long b = 0; b < blocks; ++b)
    {
        const double start = (double)b * block / rate, end = (double)(b + 1) * block / rate;
        // Applies every event whose time (tick / 960 s) falls before this block's end, in file
        // order.
        for (; next < events.size() && events[next].tick / 960.0 < end; ++next)
        {
            // Offset of the event inside the block, clamped to [0, block - 1]. For example, tick
            // 96 is 0.1 s, or sample 4800 at 48 kHz; that is in block 18 (starting at 4608), so
            // the offset is 192.
            const auto offset =
                (std::uint64_t)std::max (0, std::min (block - 1, (int)((events[next].tick / 960.0 - start) * rate)));
            tracker::applyEvent (
                held, bend, events[next].bytes.data(), (int)events[next].bytes.size(), counter + offset);
        }
        // Advanced only after the block's events are applied, so their times fall inside this
        // block.
        counter += (std::uint64_t)block;
        // A note is chosen only while something is held, so after the last release the previous
        // note stays published.
        if (! held.empty())
            lastNote = tracker::chooseNote (held, tracker::recentWindowSamples (rate));
        // Uses the current bend, so a wheel move changes the frequency even when the note stays
        // the same.
        const auto f = tracker::frequencyFor (lastNote, bend);
        // Records a change at the block's end when the note differs or the frequency moved by more
        // than 1e-4 Hz. The first block is always recorded.
        if (changes.empty() || changes.back().note != lastNote || std::abs (changes.back().frequency - f) > 1e-4)
            changes.push_back ({ end, lastNote, f });
    }
    return changes;
}

// Scans whitespace-separated words and reads four fields after each `publish`. A field that fails
// to parse puts the stream into a failed state, which ends the loop.
std::vector<Published> parse (const std::string& out)
{
    std::vector<Published> result;
    std::istringstream lines (out);
    std::string word;
    Published p {};
    int channel = 0;
    while (lines >> word)
        if (word == "publish" && (lines >> p.time >> p.note >> p.frequency >> channel))
            result.push_back (p);
    return result;
}

// Note on and off go on MIDI channel 1 (status 0x90 / 0x80). The wheel splits its 14-bit value
// into a low 7-bit byte and then a high one; for example, 12000 gives 96 and 93.
std::vector<std::uint8_t> on (int n) { return { 0x90, (std::uint8_t)n, 100 }; }
std::vector<std::uint8_t> off (int n) { return { 0x80, (std::uint8_t)n, 0 }; }
std::vector<std::uint8_t> wheel (int v) { return { 0xE0, (std::uint8_t) (v & 0x7F), (std::uint8_t) (v >> 7) }; }
} // namespace

TEST (Player, PublishesWhatTheTrackerRulesGive)
{
    const std::vector<Event> events = {
        { 0, on (60) },
        { 96, on (64) },
        { 97, on (67) }, // chord a little spread: 60 stays lowest
        { 300, off (60) },
        { 300, off (64) },
        { 301, off (67) }, // released: 60 stays published
        { 400, on (72) },
        { 440, wheel (12000) },
        { 480, wheel (4000) },
        { 520, wheel (16383) },
        { 560, on (48) },
        { 600, on (50) }, // 50 struck 40 ticks (41.7 ms) after 48: only 50 is recent
        { 700, { 0xB0, 123, 0 } }, // all notes off: the note stays
        { 760, wheel (8192) },
        { 800, on (69) },
        { 900, off (69) },
    };
    // The process id in the name keeps simultaneous test runs from writing the same file.
    const auto path = "/tmp/morovin-player-test-" + std::to_string (getpid()) + ".mid";
    {
        const auto bytes = standardMidiFile (events);
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // before any player run reads it.
        std::ofstream (path, std::ios::binary).write ((const char*)bytes.data(), (std::streamsize)bytes.size());
    }

    // Three rates, each with its own block size, so the block boundaries fall at different points
    // among the events.
    for (const auto& [rate, block] :
         { std::pair { 48000.0, 256 }, std::pair { 44100.0, 64 }, std::pair { 96000.0, 1024 } })
    {
        const auto run = testcommon::runProgram ({ MOROVIN_PLAYER_BIN,
                                                   "--bundle",
                                                   MOROVIN_BUNDLE_PATH,
                                                   "--fast",
                                                   "--events",
                                                   "--rate",
                                                   std::to_string ((int)rate),
                                                   "--block=" + std::to_string (block),
                                                   path });
        // Stops this test on a failed run, showing the player's stderr.
        ASSERT_EQ (run.status, 0) << run.err;

        const auto got = parse (run.out);
        // Simulates 0.25 s past the last event (tick 900). The size check below then demands
        // exactly as many changes from the player as from the tracker's rules.
        const auto expected = expectedFor (events, rate, block, 900 / 960.0 + 0.25);
        ASSERT_EQ (got.size(), expected.size()) << run.out;
        for (size_t i = 0; i < got.size(); ++i)
        {
            // A 1 ms tolerance is shorter than a block at every rate here (64 / 44100 ≈ 1.45 ms),
            // so a change reported one block early or late fails.
            EXPECT_NEAR (got[i].time, expected[i].time, 1e-3) << i << " @" << rate;
            EXPECT_EQ (got[i].note, expected[i].note) << i << " @" << rate;
            EXPECT_NEAR (got[i].frequency, expected[i].frequency, 1e-3) << i << " @" << rate;
        }
        // Note 69 was released at tick 900, and it must stay the published note to the end.
        EXPECT_EQ (got.back().note, 69);
    }
    // Removed only when every ASSERT above passed, since a failing ASSERT returns from the test
    // before this line.
    std::remove (path.c_str());
}

// Each case pairs arguments with the exit status and a piece of text expected on stderr.
TEST (Player, ExitStatusTellsWhatWentWrong)
{
    const std::string player = MOROVIN_PLAYER_BIN;
    const std::string bundle = MOROVIN_BUNDLE_PATH;
    const struct
    {
        std::vector<std::string> args;
        int status;
        const char* says; // on stderr
    } cases[] = {
        { { "--bundle", "/nonexistent/None.vst3", "--fast" }, 2, "could not load /nonexistent/None.vst3" },
        { { "--bogus" }, 64, "--bogus" },
        { { "--bundle", bundle, "--fast", "/nonexistent.mid" }, 64, "cannot read the MIDI file /nonexistent.mid" },
        { { "--channel", "0" }, 64, "--channel" },
        { { "--channel=33" }, 64, "--channel" },
        { { "--channel", "two" }, 64, "--channel" },
        { { "--take" }, 64, "--take requires --channel" },
        { { "--rate", "4000" }, 64, "--rate" },
        { { "--block", "0" }, 64, "--block" },
        { { "--block" }, 64, "--block" },
        { { "a.mid", "b.mid" }, 64, "b.mid" },
    };
    for (const auto& c : cases)
    {
        // The player path goes first, as argv[0], followed by the case's own arguments.
        std::vector<std::string> args { player };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto run = testcommon::runProgram (args);
        EXPECT_EQ (run.status, c.status) << c.args[0] << ": " << run.err;
        EXPECT_NE (run.err.find (c.says), std::string::npos) << c.args[0] << ": " << run.err;
        // Every status-64 error message must start with the program name; rfind with position 0
        // matches only at the very start.
        if (c.status == 64)
        {
            EXPECT_EQ (run.err.rfind ("morovin-player: ", 0), 0u) << run.err;
        }
    }

    // `--help` must exit with 0 and mention every option, plus the documented exit statuses.
    const auto help = testcommon::runProgram ({ player, "--help" });
    EXPECT_EQ (help.status, 0);
    for (const char* text : { "--bundle PATH",
                              "--rate HZ",
                              "--block N",
                              "--fast",
                              "--channel N",
                              "--take",
                              "--events",
                              "--channel-file PATH",
                              "--version",
                              "4 when the channel",
                              "64 for" })
        EXPECT_NE (help.out.find (text), std::string::npos) << text << " in\n" << help.out;

    const auto version = testcommon::runProgram ({ player, "--version" });
    EXPECT_EQ (version.status, 0);
    // The output must be exactly the name, the version and one newline, with nothing else.
    EXPECT_EQ (version.out, std::string ("morovin-player ") + MOROVIN_VERSION + "\n");

    // The built-in phrase through the real bundle, on the channel asked for.
    const auto run = testcommon::runProgram ({ player, "--bundle", bundle, "--fast", "--events", "--channel", "9" });
    // This run names no MIDI file.
    EXPECT_EQ (run.status, 0) << run.err;
    const auto got = parse (run.out);
    ASSERT_FALSE (got.empty());
    // The first change published must carry note 60.
    EXPECT_EQ (got.front().note, 60);
    // The channel is the last field of a publish line, so " 9\n" finds a line published on channel
    // 9.
    EXPECT_NE (run.out.find (" 9\n"), std::string::npos) << "published on channel 9";
}
