// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "PitchTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using tracker::HeldNotes;

namespace
{
// Note 69 at the centred wheel value 8192 is 440 Hz. A full wheel swing of ±8192 bends by ±2
// semitones. For example, note 69 with wheel 0 gives 440 × 2^(−2/12) ≈ 391.995.
double closedForm (int note, int wheel)
{
    return 440.0 * std::pow (2.0, (note - 69 + 2.0 * (wheel - 8192) / 8192.0) / 12.0);
}
} // namespace

TEST (TrackerFrequency, MatchesEqualTemperamentWithBend)
{
    struct Case
    {
        int note, wheel;
        double expected;
    };
    // Mid-scale notes, both ends of the note range, and both ends of the wheel. Note 127 with the
    // wheel at 16383 is just short of 60 semitones above 440, so about 14080 within the loose
    // tolerance.
    const Case cases[] = {
        { 69, 8192, 440.0 },
        { 60, 8192, 261.6255653 },
        { 45, 8192, 110.0 },
        { 69, 0, 391.9954360 },
        { 69, 16383, 493.8765 },
        { 0, 8192, 8.1757989 },
        { 127, 8192, 12543.8540 },
        { 127, 16383, 14080.0 },
        { 0, 0, 7.2838101 },
        // no note: no frequency, whatever the wheel
        { -1, 8192, 0.0 },
        { -1, 0, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto f = tracker::frequencyFor (c.note, c.wheel);
        // A negative note means none is held, and the result must be exactly zero whatever the
        // wheel.
        if (c.note < 0)
        {
            EXPECT_EQ (f, 0.0f) << c.note << "/" << c.wheel;
            continue;
        }
        const auto exact = closedForm (c.note, c.wheel);
        // The tight check is near the precision of a float. The looser check against the tabled
        // value catches a wrong closed form.
        EXPECT_NEAR (f, exact, exact * 2e-7) << c.note << "/" << c.wheel;
        EXPECT_NEAR (f, c.expected, c.expected * 1e-4) << c.note << "/" << c.wheel;
    }
    // For A4 and A2 the result must be exact, not just near.
    EXPECT_EQ (tracker::frequencyFor (69, 8192), 440.0f);
    EXPECT_EQ (tracker::frequencyFor (45, 8192), 110.0f);
}

TEST (TrackerWindow, TruncatesToWholeSamples)
{
    // Each expected value is 3/100 of the rate, cut down to whole samples: 22050.5 × 0.03 =
    // 661.515 gives 661.
    EXPECT_EQ (tracker::recentWindowSamples (48000.0), 1440u);
    EXPECT_EQ (tracker::recentWindowSamples (44100.0), 1323u);
    EXPECT_EQ (tracker::recentWindowSamples (96000.0), 2880u);
    EXPECT_EQ (tracker::recentWindowSamples (22050.5), 661u);
    EXPECT_EQ (tracker::recentWindowSamples (0.0), 0u);
}

namespace
{
// The held notes plus the wheel, starting centred at 8192, as the events would find them.
struct Fixture
{
    HeldNotes held;
    std::int32_t bend = 8192;

    // Timestamp t defaults to 0 for the tests that do not care about start times.
    void send (std::vector<std::uint8_t> bytes, std::uint64_t t = 0)
    {
        tracker::applyEvent (held, bend, bytes.data(), (int)bytes.size(), t);
    }

    // The held notes, lowest first.
    std::vector<int> notes() const
    {
        std::vector<int> n;
        // Scans every note number upward, so the list comes out lowest first.
        for (int note = 0; note < 128; ++note)
            if (held.contains (note))
                n.push_back (note);
        return n;
    }
};

// Held notes struck in the order given.
HeldNotes holding (const std::vector<std::pair<int, std::uint64_t>>& strikes)
{
    // Later strikes of the same note replace its earlier start.
    HeldNotes held;
    for (const auto& [note, t] : strikes)
        held.strike (note, t);
    return held;
}
} // namespace

TEST (TrackerEvents, ClassifiesByStatusIgnoringChannel)
{
    Fixture f;
    // Only the status byte's high nibble decides the kind of event. 0x90, 0x93 and 0x9F are all
    // note-ons on different channels.
    f.send ({ 0x90, 60, 100 }, 5);
    f.send ({ 0x93, 64, 1 }, 6);
    f.send ({ 0x9F, 60, 90 }, 7); // the same note on another channel is the same record
    EXPECT_EQ (f.notes(), (std::vector<int> { 60, 64 }));
    EXPECT_EQ (f.held.startOf (60), 7u);
    EXPECT_EQ (f.held.startOf (64), 6u);

    f.send ({ 0x8A, 60, 0 }); // released on either channel
    EXPECT_EQ (f.notes(), (std::vector<int> { 64 }));
    f.send ({ 0x80, 61, 64 }); // not held: nothing changes
    EXPECT_EQ (f.notes(), (std::vector<int> { 64 }));
    // A note-on with velocity 0 counts as a release.
    f.send ({ 0x93, 64, 0 }); // velocity 0 releases
    EXPECT_TRUE (f.held.empty());

    // Controllers 123 and 120 each clear every held note, while 121 leaves them held.
    for (int cc : { 123, 120 })
    {
        f.send ({ 0x90, 50, 1 });
        f.send ({ 0x91, 52, 1 });
        f.send ({ 0xB0, 121, 0 }); // another controller does nothing
        EXPECT_EQ (f.held.size(), 2u);
        f.send ({ 0xB7, (std::uint8_t)cc, 0 });
        EXPECT_TRUE (f.held.empty()) << cc;
    }

    // The wheel is 14 bits, low byte first: 0x7F + 0x7F × 128 = 16383, and 0x01 + 0x40 × 128 =
    // 8193.
    f.send ({ 0xE5, 0x7F, 0x7F });
    EXPECT_EQ (f.bend, 16383);
    f.send ({ 0xE0, 0x01, 0x40 });
    EXPECT_EQ (f.bend, 8193);

    f.send ({ 0xA0, 60, 100 }); // poly pressure, program change, sysex: ignored
    f.send ({ 0xC0, 60, 0 });
    // The note-on bytes inside the sysex must not be read as an event.
    f.send ({ 0xF0, 0x90, 60, 100, 0xF7 });
    EXPECT_TRUE (f.held.empty());
    EXPECT_EQ (f.bend, 8193);
}

TEST (TrackerEvents, ShortAndMalformedEventsAreIgnored)
{
    Fixture f;
    f.send ({ 0x90, 60, 100 });
    // Events too short for their kind, a note number of 128 or more, and a one-byte system
    // message. None may change the held notes or the wheel.
    const std::vector<std::vector<std::uint8_t>> ignored = {
        {},          { 0x90 },      { 0x90, 62 },       { 0x80, 60 },
        { 0xE0, 0 }, { 0xB0, 123 }, { 0x90, 200, 100 }, { 0x90, 128, 1 },
        { 0xF8 },
    };
    for (const auto& e : ignored)
    {
        // Exactly sized, so a read past the event shows up under AddressSanitizer.
        std::unique_ptr<std::uint8_t[]> bytes (new std::uint8_t[e.size() > 0 ? e.size() : 1]);
        std::copy (e.begin(), e.end(), bytes.get());
        // An empty event is given as a null pointer with size 0.
        tracker::applyEvent (f.held, f.bend, e.empty() ? nullptr : bytes.get(), (int)e.size(), 1);
        EXPECT_EQ (f.notes(), (std::vector<int> { 60 }));
        EXPECT_EQ (f.bend, 8192);
    }
}

TEST (TrackerEvents, EveryNoteHeldAtOnce)
{
    Fixture f;
    for (int round = 0; round < 3; ++round)
        for (int n = 0; n < 256; ++n)
            f.send ({ 0x90, (std::uint8_t)n, 1 }, (std::uint64_t)n);
    EXPECT_EQ (f.held.size(), 128u);
    // Starts span 0 to 127, all inside a window of 1440, so the lowest note wins. A window of 0
    // leaves only the newest, note 127.
    EXPECT_EQ (tracker::chooseNote (f.held, 1440), 0);
    EXPECT_EQ (tracker::chooseNote (f.held, 0), 127);
}

TEST (TrackerChoice, LowestOfTheRecentNotes)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, std::uint64_t>> held;
        std::uint64_t window;
        int expected;
    };
    // A note counts as recent when the newest start minus its start is at most the window. This
    // makes the edge inclusive: 1423 − 100 = 1323 is in, while 1424 − 100 is out.
    const Case cases[] = {
        { "one note", { { 69, 0 } }, 1440, 69 },
        { "64 then 60 at the window edge", { { 64, 0 }, { 60, 1440 } }, 1440, 60 },
        { "60 then 64 at the window edge", { { 60, 0 }, { 64, 1440 } }, 1440, 60 },
        { "60 then 64 just past the window", { { 60, 0 }, { 64, 1441 } }, 1440, 64 },
        { "44.1 kHz edge", { { 60, 100 }, { 64, 1423 } }, 1323, 60 },
        { "44.1 kHz past the edge", { { 60, 100 }, { 64, 1424 } }, 1323, 64 },
        { "96 kHz edge", { { 50, 0 }, { 70, 2880 } }, 2880, 50 },
        { "96 kHz past the edge", { { 50, 0 }, { 70, 2881 } }, 2880, 70 },
        { "order does not matter", { { 72, 5000 }, { 40, 4000 }, { 55, 4990 } }, 1440, 40 },
        { "old low note is left out", { { 30, 0 }, { 72, 5000 }, { 71, 4999 } }, 1440, 71 },
        { "note 0 and note 127", { { 127, 10 }, { 0, 10 } }, 0, 0 },
        { "newest near the end of the scale", { { 1, 0 }, { 2, 0xFFFFFFFFFFFFFF00ull } }, 1440, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tracker::chooseNote (holding (c.held), c.window), c.expected) << c.name;
}

namespace
{
// The choice as a list of strike records gives it: each strike replaces the
// note's earlier record, and the newest start is searched for every time.
struct ReferenceTracker
{
    std::vector<std::pair<int, std::uint64_t>> records;

    void strike (int note, std::uint64_t t)
    {
        // Removing first keeps at most one record per note, so a strike again moves the note's
        // start.
        release (note);
        records.emplace_back (note, t);
    }

    void release (int note)
    {
        // Erasing the first match is enough, since strike leaves at most one record per note.
        for (auto it = records.begin(); it != records.end(); ++it)
            if (it->first == note)
            {
                records.erase (it);
                return;
            }
    }

    int choose (std::uint64_t window) const
    {
        // Even when the newest start is earlier than the other records' order suggests, every
        // record's start is at most newest, so the difference never wraps.
        std::uint64_t newest = 0;
        for (const auto& r : records)
            newest = std::max (newest, r.second);
        // With no records the result stays tracker::searchStart, so chooseNote must return the
        // same for an empty set. Otherwise the newest record always qualifies.
        int note = tracker::searchStart;
        for (const auto& r : records)
            if (newest - r.second <= window)
                note = std::min (note, r.first);
        return note;
    }
};
} // namespace

// The held notes keep their newest start as they go; releasing or striking
// again the newest note, times out of order and all-notes-off must leave the
// choice what a full search of the records gives.
TEST (TrackerChoice, MatchesAFullSearchOverRandomEvents)
{
    std::uint32_t seed = 12345;
    const auto next = [&seed] (std::uint32_t range)
    {
        // A fixed seed and a linear congruential step make every run play the same events.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of this generator repeat on short cycles, so they are shifted away before
        // the modulo.
        return (seed >> 8) % range;
    };

    for (const int span : { 4, 16, 128 }) // note range: crowded to sparse
    {
        Fixture f;
        ReferenceTracker reference;
        std::uint64_t clock = 1000;
        for (int i = 0; i < 20000; ++i)
        {
            const auto note = (std::uint8_t)next ((std::uint32_t)span);
            // Mostly forward in time, sometimes the same sample or earlier.
            const auto step = next (8);
            // One step in eight goes back up to 49 samples, one stays on the same sample, and the
            // rest move forward by up to 1999.
            clock = step == 0 ? clock - next (50) : clock + (step == 1 ? 0 : next (2000));
            // Half the events strike and nine in twenty release. The last twentieth clears all
            // notes one time in ten.
            const auto kind = next (20);
            if (kind < 10)
            {
                f.send ({ 0x90, note, 100 }, clock);
                reference.strike (note, clock);
            }
            else if (kind < 19)
            {
                f.send ({ 0x80, note, 0 }, clock);
                reference.release (note);
            }
            else if (next (10) == 0)
            {
                f.send ({ 0xB0, 123, 0 }, clock);
                reference.records.clear();
            }

            // ASSERT stops at the first mismatch, so one divergence is not repeated for every
            // later event.
            ASSERT_EQ (f.held.size(), reference.records.size()) << "event " << i;
            // A new random window for each event tests the choice at many widths, on both sides of
            // the spacing between starts.
            const auto window = (std::uint64_t)next (3000);
            ASSERT_EQ (tracker::chooseNote (f.held, window), reference.choose (window))
                << "span " << span << ", event " << i;
        }
    }
}
