// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The jalv test's judgement of what came back through the host, on plain
// data: a difference the server's xruns explain is the server's, any other
// is the host's.

#include "EchoComparison.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using jalvtest::compareEcho;
using jalvtest::EchoVerdict;
using jalvtest::nearXrun;
using jalvtest::noCycle;
using jalvtest::SeenEvent;
using jalvtest::xrunNoticeLag;

// Shorthand for building the cases' events.
SeenEvent at (std::uint64_t cycle, std::uint32_t frame, const jalvtest::Bytes& bytes)
{
    return SeenEvent::make (cycle, frame, bytes);
}

// A phrase over two cycles: two events in one frame, then the cycle's first
// and last frames.
const SeenEvent on = at (10, 5, { 0x90, 60, 100 });
// Same frame as on, so the phrase also checks order within one frame.
const SeenEvent off = at (10, 5, { 0x80, 60, 64 });
const SeenEvent next = at (11, 0, { 0x90, 64, 80 });
const SeenEvent bend = at (11, 255, { 0xE0, 0x00, 0x40 });
// Sent order: on and off in cycle 10, then next and bend in cycle 11.
const std::vector<SeenEvent> phrase { on, off, next, bend };

// Changes only the cycle of a copy; frame and bytes stay, so sameEvent still matches the original.
SeenEvent inCycle (SeenEvent e, std::uint64_t cycle)
{
    e.cycleIndex = cycle;
    return e;
}

TEST (EchoComparison, BlamesTheServerOnlyForWholeEventsLostOrCopiedNearAnXrun)
{
    auto moved = next;
    // Same bytes, one frame later.
    moved.offset = 1;
    auto altered = next;
    // Last byte 81 instead of 80.
    altered.bytes[2] = 81;
    auto cut = at (11, 7, std::vector<std::uint8_t> (40, 0x7D));
    // Its 32 stored bytes match the 40-byte event's, so only the recorded length of 39 tells them
    // apart.
    cut.size = 39;

    struct Case
    {
        const char* what;
        std::vector<SeenEvent> sent;
        std::vector<SeenEvent> received;
        // Each mark reaches the 8 cycles before it and the one after: {12} covers cycles 4 through
        // 13.
        std::vector<std::uint64_t> xruns;
        // An exact verdict must also come with empty differences, checked below.
        EchoVerdict verdict;
    };
    // Traces: in "two cycles late", cycle 13 is near mark 12, but bend was sent in 11, outside
    // cycles 12 to 14, so it is the host's; in "too far away", mark 20 is 9 cycles past 11, beyond
    // the lag of 8; in "in no known cycle, an xrun heard of in the phrase", cycle 10 is near mark
    // 11, so the unplaced next matches the next sent in cycle 11.
    const std::vector<Case> cases {
        { "exact", phrase, phrase, {}, EchoVerdict::exact },
        { "exact, an xrun heard of meanwhile", phrase, phrase, { 11 }, EchoVerdict::exact },
        { "nothing sent, nothing back", {}, {}, { 11 }, EchoVerdict::exact },
        { "a long event, compared by its length too",
          { at (11, 7, std::vector<std::uint8_t> (40, 0x7D)) },
          { at (11, 7, std::vector<std::uint8_t> (40, 0x7D)) },
          {},
          EchoVerdict::exact },

        // Duplicates: the server reads a buffer twice, the host may repeat an event.
        { "copied into the next cycle, no xrun",
          phrase,
          { on, off, inCycle (on, 11), inCycle (off, 11), next, bend },
          {},
          EchoVerdict::hostFault },
        { "copied into the next cycle, an xrun heard of in it",
          phrase,
          { on, off, inCycle (on, 11), inCycle (off, 11), next, bend },
          { 11 },
          EchoVerdict::serverDisturbed },
        { "twice in its own cycle, no xrun", phrase, { on, on, off, next, bend }, {}, EchoVerdict::hostFault },
        { "twice in its own cycle, an xrun heard of in it",
          phrase,
          { on, off, on, off, next, bend },
          { 10 },
          EchoVerdict::serverDisturbed },

        // Losses.
        { "dropped, no xrun", phrase, { on, off, bend }, {}, EchoVerdict::hostFault },
        { "a whole cycle dropped, no xrun", phrase, { next, bend }, {}, EchoVerdict::hostFault },
        { "dropped, an xrun heard of in the cycle after",
          phrase,
          { on, off, bend },
          { 12 },
          EchoVerdict::serverDisturbed },
        { "dropped, an xrun heard of while it was sent", phrase, { on, off }, { 11 }, EchoVerdict::serverDisturbed },
        { "dropped, the xrun heard of two cycles before", phrase, { on, off }, { 9 }, EchoVerdict::hostFault },
        { "everything dropped, an xrun heard of in the last cycle", phrase, {}, { 11 }, EchoVerdict::serverDisturbed },
        { "dropped, an xrun too far away to touch it",
          phrase,
          { on, off },
          { 11 + xrunNoticeLag + 1 },
          EchoVerdict::hostFault },

        // Moved: a cycle late, which a late buffer does, or to another frame,
        // which nothing but the host does.
        { "a cycle late, no xrun", phrase, { on, off, next, inCycle (bend, 12) }, {}, EchoVerdict::hostFault },
        { "a cycle late, an xrun heard of then",
          phrase,
          { on, off, next, inCycle (bend, 12) },
          { 12 },
          EchoVerdict::serverDisturbed },
        { "two cycles late, an xrun heard of then",
          phrase,
          { on, off, next, inCycle (bend, 13) },
          { 12 },
          EchoVerdict::hostFault },
        { "another frame, no xrun", phrase, { on, off, moved, bend }, {}, EchoVerdict::hostFault },
        { "another frame, an xrun heard of in its cycle",
          phrase,
          { on, off, moved, bend },
          { 11 },
          EchoVerdict::hostFault },
        { "reordered within a cycle, no xrun", phrase, { off, on, next, bend }, {}, EchoVerdict::hostFault },

        // Changed or made up: never the server's.
        { "other bytes, an xrun heard of in its cycle",
          phrase,
          { on, off, altered, bend },
          { 11 },
          EchoVerdict::hostFault },
        { "one byte short of a long event",
          { at (11, 7, std::vector<std::uint8_t> (40, 0x7D)) },
          { cut },
          { 11 },
          EchoVerdict::hostFault },
        { "an event never sent, an xrun heard of in its cycle",
          phrase,
          { on, off, next, at (11, 9, { 0xB0, 1, 0 }), bend },
          { 11 },
          EchoVerdict::hostFault },
        { "a wrong copy and a right one in one disturbed cycle",
          phrase,
          { on, off, inCycle (on, 11), altered, bend },
          { 11 },
          EchoVerdict::hostFault },

        // The recorder missed the sender's cycle stamp.
        { "in no known cycle, no xrun",
          phrase,
          { on, off, inCycle (next, noCycle), bend },
          {},
          EchoVerdict::hostFault },
        { "in no known cycle, an xrun heard of in the phrase",
          phrase,
          { on, off, inCycle (next, noCycle), bend },
          { 11 },
          EchoVerdict::serverDisturbed },
        { "other bytes in no known cycle, an xrun heard of in the phrase",
          phrase,
          { on, off, inCycle (altered, noCycle), bend },
          { 11 },
          EchoVerdict::hostFault },
    };

    // Each case is judged alone and labelled by its trace.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = compareEcho (c.sent, c.received, c.xruns);
        EXPECT_EQ (result.verdict, c.verdict) << result.differences;
        // Every differing cycle adds a line, so the text is empty exactly when the verdict is
        // exact.
        EXPECT_EQ (result.differences.empty(), c.verdict == EchoVerdict::exact) << result.differences;
    }
}

TEST (EchoComparison, SaysWhichCycleDifferedAndWhose)
{
    // What CI once saw: a note-on back twice, in two consecutive cycles at
    // the same frame.
    const auto note = at (62, 66, { 0x90, 0x46, 0x5A });
    const std::vector<SeenEvent> sent { note };
    // Cycle 62 matches; cycle 63 holds a copy of an event sent in no cycle 63.
    const std::vector<SeenEvent> received { note, inCycle (note, 63) };

    EXPECT_EQ (compareEcho (sent, received, {}).differences,
               "cycle 63: sent nothing; received 63+66: 90 46 5A: no xrun near it, the host's\n");
    // Mark 64 reaches 63 (64 - 63 = 1), and the note was sent in 62, next to it, so the same copy
    // becomes the server's.
    EXPECT_EQ (compareEcho (sent, received, { 64 }).differences,
               "cycle 63: sent nothing; received 63+66: 90 46 5A: lost or copied whole, the server's (xrun heard of "
               "at cycle 64)\n");
}

TEST (EchoComparison, AnXrunReachesTheCycleAfterItAndTheLagBefore)
{
    // With a mark of 100, near means cycles 92 through 101.
    const auto heard = std::uint64_t { 100 };
    struct Case
    {
        std::uint64_t cycle;
        std::uint64_t mark;
        bool near;
    };
    // {0, 0} and {0, 8} test the lower end without wrapping below zero, {noCycle - 1, noCycle - 1}
    // the upper end, and noCycle as a cycle is never near.
    for (const auto& c : std::vector<Case> {
             { heard, heard, true },
             { heard + 1, heard, true },
             { heard + 2, heard, false },
             { heard - xrunNoticeLag, heard, true },
             { heard - xrunNoticeLag - 1, heard, false },
             // no wrapping at either end
             { 0, 0, true },
             { 0, xrunNoticeLag, true },
             { 0, xrunNoticeLag + 1, false },
             { noCycle, heard, false },
             { noCycle, noCycle, false },
             { noCycle - 1, noCycle - 1, true },
         })
        EXPECT_EQ (nearXrun (c.cycle, c.mark), c.near) << "cycle " << c.cycle << ", xrun at " << c.mark;
}
} // namespace
