// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The monitor's logic on values in ordinary memory: names, classification,
// rates, the text and JSON reports, the command line, and the read-only
// mapping of a private region.

#include "LinkMonitor.h"
#include "MiniJson.h"
#include "PrivateRegion.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <vector>

using namespace linkmon;

//==============================================================================
TEST (LinkMonitorNames, NoteNamesUseSharpsAndOctaveMinusOne)
{
    // Each case pairs a note number with its expected name. The octave is note / 12 - 1 and the
    // pitch class is note % 12, spelled with sharps, so 69 gives 69 / 12 - 1 = 4 and 69 % 12 = 9,
    // which is A, hence "A4". The value -1 prints "--".
    const struct
    {
        std::int32_t note;
        const char* name;
    } cases[] = {
        { -1, "--" },
        { 0, "C-1" },
        { 1, "C#-1" },
        { 11, "B-1" },
        { 12, "C0" },
        { 21, "A0" },
        { 59, "B3" },
        { 60, "C4" },
        { 61, "C#4" },
        { 63, "D#4" },
        { 66, "F#4" },
        { 68, "G#4" },
        { 69, "A4" },
        { 70, "A#4" },
        { 108, "C8" },
        { 126, "F#9" },
        { 127, "G9" },
        // Not MIDI notes: shown as they are, not folded into the range.
        { -2, "?-2" },
        { 128, "?128" },
        { INT32_MIN, "?-2147483648" },
    };
    // Streaming the note into the failure message names the case that failed, which the loop alone
    // would not show.
    for (const auto& c : cases)
        EXPECT_EQ (noteName (c.note), c.name) << c.note;
}

TEST (LinkMonitorNames, FrequencyHasOneDecimalAndUnit)
{
    // One decimal, rounded: 261.6256 becomes 261.6 and 8.175799 becomes 8.2, and 12543.854 keeps
    // every integer digit.
    const struct
    {
        float hz;
        const char* text;
    } cases[] = {
        { 0.0f, "0.0 Hz" },      { 440.0f, "440.0 Hz" },       { 261.6256f, "261.6 Hz" },
        { 8.175799f, "8.2 Hz" }, { 12543.854f, "12543.9 Hz" }, { 27.5f, "27.5 Hz" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (frequencyText (c.hz), c.text) << c.hz;
}

TEST (LinkMonitorNames, FrequencyTextIsTheCLocalesWhateverTheLocale)
{
    // A host may set its user's locale, whose decimal separator can be a
    // comma; the text is printf's "%.1f" in the C locale all the same, for
    // any float the region may hold.
    const locale_t comma = newlocale (LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t> (nullptr));
    // Without the locale the comparison below would only run the C locale against itself, so the
    // test stops here instead.
    ASSERT_NE (comma, static_cast<locale_t> (nullptr)) << "no de_DE.UTF-8 locale (scripts/setup.sh adds it)";

    // The fixed values come first: signed zeros, the largest finite floats, the smallest
    // subnormal, both infinities and both signed NaNs. For these, printf's text depends on sign or
    // class rather than on digits.
    std::vector<float> values = { 0.0f,
                                  -0.0f,
                                  0.25f,
                                  0.35f,
                                  -0.04f,
                                  261.6256f,
                                  12543.854f,
                                  std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  -std::numeric_limits<float>::quiet_NaN() };
    // A fixed seed makes the 20000 random patterns the same on every run, so any mismatch
    // reproduces.
    std::mt19937 random (20261213);
    for (int i = 0; i < 20000; ++i)
    {
        // Each draw is 32 random bits copied into a float with memcpy. This avoids the aliasing
        // rules and reaches every float class, including subnormals and NaNs with any payload.
        const auto bits = static_cast<std::uint32_t> (random());
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        values.push_back (value);
    }
    // The expected texts are built before this thread switches locale, with the same "%.1f Hz"
    // format that frequencyText must match.
    std::vector<std::string> inC;
    for (const float value : values)
    {
        char text[128];
        std::snprintf (text, sizeof (text), "%.1f Hz", static_cast<double> (value));
        inC.emplace_back (text);
    }

    // uselocale changes only this thread's locale and returns the one in force, which is put back
    // below.
    const locale_t previous = uselocale (comma);
    char probe[16];
    // Formatting 0.5 under the comma locale shows whether the switch really changed snprintf's
    // separator. If it had not, matching results would prove nothing.
    std::snprintf (probe, sizeof (probe), "%.1f", 0.5);
    std::vector<std::string> inComma;
    inComma.reserve (values.size());
    for (const float value : values)
        inComma.push_back (frequencyText (value));
    // The old locale is restored and the comma one freed before any ASSERT can return from the
    // test, so a failure never leaves the thread in the comma locale.
    uselocale (previous);
    freelocale (comma);

    ASSERT_STREQ (probe, "0,5") << "the test's locale must write a comma";
    // Every mismatch is counted, but the && short-circuit reports only the first five, which keeps
    // the output bounded over 20000 values. The final check carries the total.
    int differing = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (inComma[i] != inC[i] && ++differing <= 5)
            ADD_FAILURE() << std::setprecision (9) << values[i] << ": " << inComma[i] << " instead of " << inC[i];
    EXPECT_EQ (differing, 0);
}

TEST (LinkMonitorNames, ChannelOfSlotIsOneBasedAndBounded)
{
    // Slot indices 0 through 31 map to channels 1 through 32. Anything outside yields an empty
    // optional, including INT32_MAX, where adding one would overflow.
    EXPECT_EQ (channelOfSlot (0), 1);
    EXPECT_EQ (channelOfSlot (4), 5);
    EXPECT_EQ (channelOfSlot (31), 32);
    EXPECT_FALSE (channelOfSlot (32).has_value());
    EXPECT_FALSE (channelOfSlot (-1).has_value());
    EXPECT_FALSE (channelOfSlot (INT32_MAX).has_value());
}

//==============================================================================
TEST (LinkMonitorClassify, LiveUpTo1499MillisecondsThenStale)
{
    // A fixed "now" in milliseconds keeps each age exact; an age is now minus the heartbeat.
    constexpr std::int64_t now = 1'700'000'000'000;
    // A slot with owner 0 is unused whatever its heartbeat. Any other owner is live while the age
    // is below 1500 ms and stale from 1500 on. A heartbeat ahead of now gives a negative age and
    // counts as live, while heartbeat 0 gives an age of about 1.7e12 ms and so is stale.
    const struct
    {
        std::uint32_t owner;
        std::int64_t heartbeat;
        SlotState state;
    } cases[] = {
        { 0, 0, SlotState::unused },
        { 0, now, SlotState::unused }, // a heartbeat without an owner is still no owner
        { 7, now, SlotState::live },
        { 7, now - 1499, SlotState::live },
        { 7, now - 1500, SlotState::stale },
        { 7, now - 60'000, SlotState::stale },
        { 7, 0, SlotState::stale }, // owner written, heartbeat not yet
        { 7, now + 200, SlotState::live }, // a writer whose clock runs ahead
        { 0xFFFFFFFFu, now - 1499, SlotState::live },
        { 0xFFFFFFFFu, now - 1500, SlotState::stale },
    };
    for (const auto& c : cases)
    {
        // Value-initialising the slot zeroes every other field, so only the owner and heartbeat
        // decide each case.
        SlotValues slot {};
        slot.ownerId = c.owner;
        slot.heartbeatMs = c.heartbeat;
        EXPECT_EQ (classify (slot, now), c.state) << "owner " << c.owner << ", age " << now - c.heartbeat;
    }
    EXPECT_STREQ (stateName (SlotState::unused), "unused");
    EXPECT_STREQ (stateName (SlotState::live), "live");
    EXPECT_STREQ (stateName (SlotState::stale), "stale");
}

TEST (LinkMonitorClassify, RedirectNeedsATimeAndMayNameSlotZero)
{
    constexpr std::int64_t now = 1'700'000'000'000;
    SlotValues slot {};
    // A redirect exists only once redirectTimeMs is non-zero; a target slot alone does not make
    // one.
    slot.redirectSlot = 6;
    EXPECT_FALSE (redirectOf (slot, now).has_value()) << "redirectTimeMs 0 means never";

    // Slot 0 is a real target, so it cannot double as "none". The age is now - redirectTimeMs,
    // here 3400.
    slot.redirectSlot = 0;
    slot.redirectTimeMs = now - 3400;
    const auto redirect = redirectOf (slot, now);
    ASSERT_TRUE (redirect.has_value()) << "a move to channel 1 is a move all the same";
    EXPECT_EQ (redirect->slot, 0);
    EXPECT_EQ (redirect->ageMs, 3400);
}

TEST (LinkMonitorClassify, SequenceRateCountsAcrossTheWrap)
{
    // The rate is the sequence change counted modulo 2^32, times 1000, over the elapsed
    // milliseconds. INT32_MAX - 9 to INT32_MIN + 40 is 9 + 1 + 40 = 50 steps, and 50 * 1000 / 250
    // = 200 per second. -100 to -52 is 48 steps, or 192 per second. An elapsed time of zero or
    // below yields 0 instead of a division.
    const struct
    {
        std::int32_t before, after;
        double elapsedMs, rate;
    } cases[] = {
        { 0, 50, 250.0, 200.0 },
        { 1000, 1375, 1000.0, 375.0 },
        { 7, 7, 250.0, 0.0 },
        { INT32_MAX, INT32_MIN, 1000.0, 1.0 },
        { INT32_MAX - 9, INT32_MIN + 40, 250.0, 200.0 }, // 50 publishes
        { -1, 0, 500.0, 2.0 },
        { -100, -52, 250.0, 192.0 },
        { 0, 50, 0.0, 0.0 }, // no time, no rate
        { 0, 50, -5.0, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (sequenceRate (c.before, c.after, c.elapsedMs), c.rate)
            << c.before << " -> " << c.after << " in " << c.elapsedMs << " ms";
}

TEST (LinkMonitorClassify, AgeWrapsInsteadOfOverflowing)
{
    // ageMs is now minus then. For 0 - INT64_MIN, which overflows a signed subtraction, the
    // expected result is the two's-complement wrap, INT64_MIN.
    EXPECT_EQ (ageMs (5000, 3500), 1500);
    EXPECT_EQ (ageMs (3500, 5000), -1500);
    EXPECT_EQ (ageMs (0, std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min());
}

//==============================================================================
TEST (LinkMonitorSnapshot, CopiesEveryFieldOfEverySlot)
{
    LinkRegion region {};
    linkmontest::setHeader (region, linkMagic, 17, 123456789012345);
    // Every field of every slot gets a value unique to its index, and the redirect target runs
    // backwards as 31 - i. A field read from the wrong slot or into the wrong member therefore
    // shows as a mismatch. The frequencies step by quarters, which a float holds exactly, so
    // EXPECT_EQ can compare them.
    for (int i = 0; i < linkSlotCount; ++i)
    {
        auto& slot = region.slots[i];
        linkmontest::publish (slot,
                              0xA0000000u + static_cast<std::uint32_t> (i),
                              20 + i,
                              100.0f + static_cast<float> (i) / 4.0f,
                              1'000'000 + i,
                              -1000 - i);
        linkmontest::redirect (slot, 31 - i, 2'000'000 + i);
    }

    // readSnapshot turns the region into plain values, which the checks below compare field by
    // field with what was published.
    const auto s = readSnapshot (region);
    EXPECT_EQ (s.header.magic, linkMagic);
    EXPECT_EQ (s.header.latestSlot, 17);
    EXPECT_EQ (s.header.latestSlotTimeMs, 123456789012345);
    for (int i = 0; i < linkSlotCount; ++i)
    {
        const auto& slot = s.slots[static_cast<std::size_t> (i)];
        EXPECT_EQ (slot.ownerId, 0xA0000000u + static_cast<std::uint32_t> (i)) << i;
        EXPECT_EQ (slot.note, 20 + i) << i;
        EXPECT_EQ (slot.frequency, 100.0f + static_cast<float> (i) / 4.0f) << i;
        EXPECT_EQ (slot.heartbeatMs, 1'000'000 + i) << i;
        EXPECT_EQ (slot.sequence, -1000 - i) << i;
        EXPECT_EQ (slot.redirectSlot, 31 - i) << i;
        EXPECT_EQ (slot.redirectTimeMs, 2'000'000 + i) << i;
    }
}

//==============================================================================
namespace
{
constexpr std::int64_t frameNow = 1'700'000'000'000;

// Channel 1 live on A4, channel 3 stale and moved away to channel 5,
// channel 6 live with no note, channel 32 live on C4; the rest never used.
// Rates are taken over 250 ms.
Frame sampleFrame()
{
    // first is the earlier snapshot and second the later one. Rates come from the sequence change
    // between them over elapsedMs; the other columns come from second.
    Frame frame;
    frame.regionName = "/morovin-linkmon-unit";
    frame.nowMs = frameNow;
    frame.elapsedMs = 250.0;
    // latestSlot 2 is channel 3, stamped 412 ms before now.
    frame.second.header = { linkMagic, 2, frameNow - 412 };

    // Fills one slot alike in both snapshots except for the sequence, which is given before and
    // after. The heartbeat is passed as an age counted back from frameNow.
    auto set = [&frame] (int index,
                         std::uint32_t owner,
                         std::int32_t note,
                         float hz,
                         std::int64_t age,
                         std::int32_t seqBefore,
                         std::int32_t seqAfter)
    {
        auto& before = frame.first.slots[static_cast<std::size_t> (index)];
        auto& after = frame.second.slots[static_cast<std::size_t> (index)];
        after.ownerId = owner;
        after.note = note;
        after.frequency = hz;
        after.heartbeatMs = frameNow - age;
        after.sequence = seqAfter;
        // Copying after into before and then overwriting only the sequence leaves the rate as the
        // sole difference between the snapshots.
        before = after;
        before.sequence = seqBefore;
    };
    // 50 publishes in 250 ms give 200 per second; the age is 12 ms, so the slot is live.
    set (0, 0x2a, 69, 440.0f, 12, 100, 150);
    // The sequence is unchanged, so the rate is 0. The age of 3021 ms is past the 1500 ms limit,
    // so the slot is stale. Its redirect is set on the later snapshot only.
    set (2, 0xdeadbeef, 64, 329.6276f, 3021, 9, 9);
    frame.second.slots[2].redirectSlot = 4;
    frame.second.slots[2].redirectTimeMs = frameNow - 3400;
    // Note -1 means no note, and age 1499 is the last live millisecond. INT32_MAX - 4 to INT32_MIN
    // + 5 is 4 + 1 + 5 = 10 publishes, or 40 per second.
    set (5, 0x7, -1, 0.0f, 1499, INT32_MAX - 4, INT32_MIN + 5);
    // 48 publishes in 250 ms give 192 per second on index 31, the last slot.
    set (31, 0x1234abcd, 60, 261.6256f, 1500 - 1, 0, 48);
    return frame;
}

// Splits on any whitespace, so column widths and padding never matter to the comparisons.
std::vector<std::string> words (const std::string& line)
{
    std::istringstream in (line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back (w);
    return out;
}

// The words of each table row, keyed by the channel that starts it.
std::map<int, std::vector<std::string>> tableRows (const std::string& text)
{
    // The line whose first word is "ch" is the column header and opens the table. After it, lines
    // starting with a digit become rows keyed by that channel. The first blank line closes the
    // table, so the summary sentence after it is never taken for a row.
    std::map<int, std::vector<std::string>> rows;
    std::istringstream in (text);
    bool inTable = false;
    for (std::string line; std::getline (in, line);)
    {
        const auto w = words (line);
        if (! w.empty() && w[0] == "ch")
        {
            inTable = true;
            continue;
        }
        if (inTable && w.empty())
            break; // the table ends at the first blank line
        if (inTable && ! w.empty() && std::isdigit (static_cast<unsigned char> (w[0][0])))
            rows[std::stoi (w[0])] = w;
    }
    return rows;
}

// Returns the first line with the given prefix, or an empty string, which then fails the equality
// check instead of crashing.
std::string lineStartingWith (const std::string& text, const std::string& start)
{
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        if (line.compare (0, start.size(), start) == 0)
            return line;
    return {};
}

// Channels are one-based and the array is zero-based; at() throws on a missing entry rather than
// reading past the end.
const minijson::Value& slotJson (const minijson::Value& doc, int channel)
{
    return doc["slots"].items.at (static_cast<std::size_t> (channel - 1));
}
} // namespace

TEST (LinkMonitorText, HeaderLines)
{
    auto frame = sampleFrame();
    auto text = formatText (frame, false);
    EXPECT_EQ (lineStartingWith (text, "Link region"), "Link region /morovin-linkmon-unit");
    // The magic is printed as eight hex digits, followed by its name only when it equals
    // linkMagic.
    EXPECT_EQ (lineStartingWith (text, "  magic"), "  magic   0x51565832  QVX2");
    EXPECT_EQ (lineStartingWith (text, "  latest"), "  latest  ch 3, 412 ms ago");
    EXPECT_EQ (lineStartingWith (text, "  rates"), "  rates   measured over 250 ms");

    // A wrong magic is shown with the expected value beside it. A latest slot outside 0 to 31 is
    // shown by its index, since it names no channel.
    frame.second.header = { 0x12345678, 40, frameNow - 5 };
    text = formatText (frame, false);
    EXPECT_EQ (lineStartingWith (text, "  magic"), "  magic   0x12345678  not QVX2 (expected 0x51565832)");
    EXPECT_EQ (lineStartingWith (text, "  latest"), "  latest  slot 40 (no such channel), 5 ms ago");

    frame.second.header = {};
    text = formatText (frame, false);
    EXPECT_EQ (lineStartingWith (text, "  magic"), "  magic   0x00000000  not QVX2 (expected 0x51565832)");
    EXPECT_EQ (lineStartingWith (text, "  latest"), "  latest  none yet");
}

TEST (LinkMonitorText, RowsShowEachColumn)
{
    const auto rows = tableRows (formatText (sampleFrame(), false));

    using W = std::vector<std::string>;
    EXPECT_EQ (rows.at (1), (W { "1", "0x0000002a", "A4", "440.0", "Hz", "12", "live", "200.0", "none" }));
    EXPECT_EQ (rows.at (3),
               (W { "3", "0xdeadbeef", "E4", "329.6", "Hz", "3021", "stale", "0.0", "ch", "5,", "3400", "ms", "ago" }));
    EXPECT_EQ (rows.at (6), (W { "6", "0x00000007", "--", "0.0", "Hz", "1499", "live", "40.0", "none" }));
    EXPECT_EQ (rows.at (32), (W { "32", "0x1234abcd", "C4", "261.6", "Hz", "1499", "live", "192.0", "none" }));
}

TEST (LinkMonitorText, HidesUnusedSlotsUnlessAskedAndSaysSo)
{
    const auto frame = sampleFrame();

    // By default only slots ever used are listed, stale ones included. A sentence gives the
    // counts: 4 shown and 32 - 4 = 28 hidden.
    const auto usedOnly = formatText (frame, false);
    const auto rows = tableRows (usedOnly);
    std::vector<int> channels;
    channels.reserve (rows.size());
    for (const auto& row : rows)
        channels.push_back (row.first);
    EXPECT_EQ (channels, (std::vector<int> { 1, 3, 6, 32 }));
    EXPECT_NE (usedOnly.find ("Showing the 4 slots ever used; 28 never used are hidden (--all shows them)."),
               std::string::npos)
        << usedOnly;

    const auto all = formatText (frame, true);
    const auto allRows = tableRows (all);
    ASSERT_EQ (allRows.size(), 32u);
    EXPECT_EQ (allRows.begin()->first, 1);
    EXPECT_EQ (allRows.rbegin()->first, 32);
    // Zeroed memory holds note 0, which nobody published as C-1.
    using W = std::vector<std::string>;
    // An unused slot prints "--" for its zeroed note and "-" for its age, not values derived from
    // zeroed memory.
    EXPECT_EQ (allRows.at (2), (W { "2", "0x00000000", "--", "0.0", "Hz", "-", "unused", "0.0", "none" }));
    EXPECT_NE (all.find ("4 of 32 slots ever used."), std::string::npos) << all;

    // A default-constructed frame has no used slot, so there are no rows, only a sentence pointing
    // to --all.
    Frame empty;
    empty.regionName = "/x";
    empty.nowMs = frameNow;
    const auto none = formatText (empty, false);
    EXPECT_TRUE (tableRows (none).empty());
    EXPECT_NE (none.find ("No slot has ever been used (--all shows all 32)."), std::string::npos) << none;
}

//==============================================================================
TEST (LinkMonitorJson, HeaderAndAllSlots)
{
    // The JSON must parse; on failure the raw text is printed to show where it broke.
    const auto parsed = minijson::parse (formatJson (sampleFrame()));
    ASSERT_TRUE (parsed.has_value()) << formatJson (sampleFrame());
    const auto& doc = *parsed;

    EXPECT_EQ (doc["region"].text, "/morovin-linkmon-unit");
    EXPECT_EQ (doc["nowMs"].number, static_cast<double> (frameNow));
    EXPECT_EQ (doc["sampleIntervalMs"].number, 250.0);
    // The magic appears as a number, the decimal form of 0x51565832, and as hex text, with a flag
    // for whether it matches.
    EXPECT_EQ (doc["magic"].number, 1364613170.0);
    EXPECT_EQ (doc["magicHex"].text, "0x51565832");
    EXPECT_TRUE (doc["magicValid"].boolean);
    // The latest slot is reported both as the raw index 2 and as channel 3.
    EXPECT_EQ (doc["latestSlot"].number, 2.0);
    EXPECT_EQ (doc["latestChannel"].number, 3.0);
    EXPECT_EQ (doc["latestSlotTimeMs"].number, static_cast<double> (frameNow - 412));
    EXPECT_EQ (doc["latestAgeMs"].number, 412.0);

    ASSERT_EQ (doc["slots"].items.size(), 32u);
    for (int channel = 1; channel <= 32; ++channel)
        EXPECT_EQ (slotJson (doc, channel)["channel"].number, channel);

    const auto& a4 = slotJson (doc, 1);
    EXPECT_EQ (a4["ownerId"].number, 42.0);
    EXPECT_EQ (a4["ownerIdHex"].text, "0x0000002a");
    EXPECT_EQ (a4["note"].number, 69.0);
    EXPECT_EQ (a4["noteName"].text, "A4");
    EXPECT_EQ (a4["frequency"].number, 440.0);
    EXPECT_EQ (a4["sequence"].number, 150.0);
    EXPECT_EQ (a4["heartbeatMs"].number, static_cast<double> (frameNow - 12));
    EXPECT_EQ (a4["ageMs"].number, 12.0);
    EXPECT_EQ (a4["state"].text, "live");
    // With no redirect, the channel is null while the raw redirectTimeMs still appears as 0.
    EXPECT_TRUE (a4["redirectChannel"].isNull());
    EXPECT_EQ (a4["redirectTimeMs"].number, 0.0);
    EXPECT_EQ (a4["ratePerSecond"].number, 200.0);

    const auto& moved = slotJson (doc, 3);
    // The owner is written as unsigned: 0xdeadbeef comes out as 3735928559, not a negative number.
    EXPECT_EQ (moved["ownerId"].number, 3735928559.0);
    EXPECT_EQ (moved["state"].text, "stale");
    EXPECT_EQ (moved["ageMs"].number, 3021.0);
    EXPECT_EQ (moved["redirectSlot"].number, 4.0);
    EXPECT_EQ (moved["redirectChannel"].number, 5.0);
    EXPECT_EQ (moved["redirectTimeMs"].number, static_cast<double> (frameNow - 3400));
    EXPECT_EQ (moved["redirectAgeMs"].number, 3400.0);
    EXPECT_EQ (moved["ratePerSecond"].number, 0.0);

    const auto& silent = slotJson (doc, 6);
    EXPECT_EQ (silent["note"].number, -1.0);
    EXPECT_EQ (silent["noteName"].text, "--");
    EXPECT_EQ (silent["state"].text, "live");
    EXPECT_EQ (silent["ratePerSecond"].number, 40.0) << "10 publishes across the wrap in 250 ms";

    const auto& last = slotJson (doc, 32);
    EXPECT_EQ (last["noteName"].text, "C4");
    // EXPECT_NEAR is used because the float 261.6256f, widened to double, is not exactly 261.6256.
    EXPECT_NEAR (last["frequency"].number, 261.6256, 1e-4);

    // For an unused slot the derived fields (age, note name, redirect channel and redirect age)
    // are null, while the raw fields are still present as keys.
    const auto& unused = slotJson (doc, 2);
    EXPECT_EQ (unused["state"].text, "unused");
    EXPECT_EQ (unused["ownerId"].number, 0.0);
    EXPECT_TRUE (unused["ageMs"].isNull());
    EXPECT_TRUE (unused["noteName"].isNull());
    EXPECT_TRUE (unused["redirectChannel"].isNull());
    EXPECT_TRUE (unused["redirectAgeMs"].isNull());
    for (const char* key : { "frequency", "sequence", "heartbeatMs", "note", "redirectTimeMs" })
        EXPECT_TRUE (unused.has (key)) << key;
}

TEST (LinkMonitorJson, GarbageStaysValidJson)
{
    // Each change is one way raw memory or the name could break the document. The quote, backslash
    // and tab in the name must be escaped. NaN and infinity have no JSON form, and a redirect slot
    // of 77 names no channel.
    auto frame = sampleFrame();
    frame.regionName = "/odd\"name\\with\ttab";
    frame.second.header = { 0, 0, 0 }; // never written
    frame.second.slots[0].frequency = std::numeric_limits<float>::quiet_NaN();
    // Giving slot 1 an owner keeps it from being unused, so its null frequency comes from the
    // infinity.
    frame.second.slots[1].ownerId = 9;
    frame.second.slots[1].frequency = std::numeric_limits<float>::infinity();
    frame.second.slots[2].redirectSlot = 77; // names no slot

    const auto json = formatJson (frame);
    const auto parsed = minijson::parse (json);
    ASSERT_TRUE (parsed.has_value()) << json;
    const auto& doc = *parsed;
    EXPECT_EQ (doc["region"].text, "/odd\"name\\with\ttab");
    EXPECT_FALSE (doc["magicValid"].boolean);
    EXPECT_EQ (doc["magicHex"].text, "0x00000000");
    EXPECT_TRUE (doc["latestChannel"].isNull());
    EXPECT_TRUE (doc["latestAgeMs"].isNull());
    EXPECT_TRUE (slotJson (doc, 1)["frequency"].isNull());
    EXPECT_TRUE (slotJson (doc, 2)["frequency"].isNull());
    // The out-of-range redirect keeps its raw slot and its age, while its channel is null.
    EXPECT_TRUE (slotJson (doc, 3)["redirectChannel"].isNull());
    EXPECT_EQ (slotJson (doc, 3)["redirectSlot"].number, 77.0);
    EXPECT_EQ (slotJson (doc, 3)["redirectAgeMs"].number, 3400.0);
}

//==============================================================================
TEST (LinkMonitorOptions, AcceptedCommandLines)
{
    // The defaults are the name "/QuorvialXLink2" and 250 ms. A value may follow its option as the
    // next argument or after '='. The interval accepts 1 through 10000. -h means --help, and help
    // does not stop the other options from being parsed.
    const struct
    {
        std::vector<const char*> args;
        std::string name;
        int intervalMs;
        bool watch, json, all, help;
    } cases[] = {
        { {}, "/QuorvialXLink2", 250, false, false, false, false },
        { { "--name", "/other" }, "/other", 250, false, false, false, false },
        { { "--name=/other" }, "/other", 250, false, false, false, false },
        { { "--interval", "40", "--json" }, "/QuorvialXLink2", 40, false, true, false, false },
        { { "--interval=10000", "--watch", "--all" }, "/QuorvialXLink2", 10000, true, false, true, false },
        { { "--interval", "1" }, "/QuorvialXLink2", 1, false, false, false, false },
        { { "--all", "--json" }, "/QuorvialXLink2", 250, false, true, true, false },
        { { "--help" }, "/QuorvialXLink2", 250, false, false, false, true },
        { { "-h", "--watch", "--json" }, "/QuorvialXLink2", 250, true, true, false, true },
    };
    for (const auto& c : cases)
    {
        std::vector<const char*> argv { "morovin-linkmon" };
        argv.insert (argv.end(), c.args.begin(), c.args.end());
        std::string error;
        const auto options = parseOptions (static_cast<int> (argv.size()), argv.data(), error);
        // The first argument after the program name labels failures, or "(none)" for a bare
        // command line.
        const auto where = argv.size() > 1 ? std::string (argv[1]) : std::string ("(none)");
        ASSERT_TRUE (options.has_value()) << where << ": " << error;
        EXPECT_EQ (options->name, c.name) << where;
        EXPECT_EQ (options->intervalMs, c.intervalMs) << where;
        EXPECT_EQ (options->watch, c.watch) << where;
        EXPECT_EQ (options->json, c.json) << where;
        EXPECT_EQ (options->showAll, c.all) << where;
        EXPECT_EQ (options->help, c.help) << where;
    }
}

TEST (LinkMonitorOptions, RejectedCommandLinesSayWhy)
{
    // Each rejected line must leave a message containing the given text. The cases cover a missing
    // value, an empty name, and an interval that is out of 1..10000, negative or followed by
    // trailing characters. They also cover --json with --watch and any argument that is not an
    // option, even a region name given by position.
    const struct
    {
        std::vector<const char*> args;
        const char* mentions;
    } cases[] = {
        { { "--name" }, "--name needs a value" },          { { "--name=" }, "non-empty" },
        { { "--interval" }, "--interval needs a value" },  { { "--interval", "0" }, "not \"0\"" },
        { { "--interval", "10001" }, "not \"10001\"" },    { { "--interval", "-5" }, "not \"-5\"" },
        { { "--interval", "25ms" }, "not \"25ms\"" },      { { "--interval=" }, "not \"\"" },
        { { "--json", "--watch" }, "cannot be combined" }, { { "--verbose" }, "unknown argument \"--verbose\"" },
        { { "/QuorvialXLink2" }, "unknown argument" },
    };
    for (const auto& c : cases)
    {
        std::vector<const char*> argv { "morovin-linkmon" };
        argv.insert (argv.end(), c.args.begin(), c.args.end());
        std::string error;
        EXPECT_FALSE (parseOptions (static_cast<int> (argv.size()), argv.data(), error).has_value()) << argv[1];
        EXPECT_NE (error.find (c.mentions), std::string::npos) << argv[1] << ": " << error;
    }
}

//==============================================================================
TEST (LinkMonitorMapping, AbsentObjectIsReportedAndNotCreated)
{
    const testcommon::ScopedRegionName scoped ("absent");
    const auto& name = scoped.str();
    // status starts at a value that open must not leave in place, so the check proves open wrote
    // it.
    auto status = MappedRegion::Status::mapped;
    std::string message;
    const auto region = MappedRegion::open (name, status, message);
    EXPECT_EQ (region.get(), nullptr);
    EXPECT_EQ (status, MappedRegion::Status::absent);
    EXPECT_NE (message.find (name), std::string::npos) << message;
    // Opening must not create the shared-memory object as a side effect.
    EXPECT_FALSE (linkmontest::objectExists (name));
}

TEST (LinkMonitorMapping, ShortObjectIsRefusedAndLeftAsItWas)
{
    // Every size from zero up to one byte short of a full region is refused.
    for (const std::size_t size : { std::size_t (0), std::size_t (100), linkRegionSize - 1 })
    {
        linkmontest::PrivateRegion shortRegion ("short", size);
        ASSERT_TRUE (shortRegion.isCreated());
        auto status = MappedRegion::Status::mapped;
        std::string message;
        const auto region = MappedRegion::open (shortRegion.name, status, message);
        EXPECT_EQ (region.get(), nullptr) << size;
        EXPECT_EQ (status, MappedRegion::Status::tooShort) << size;
        EXPECT_NE (message.find ("holds " + std::to_string (size) + " bytes"), std::string::npos) << message;
        // The object keeps its size, so open neither grew nor shrank it.
        EXPECT_EQ (linkmontest::objectSize (shortRegion.name), static_cast<long long> (size));
    }
}

TEST (LinkMonitorMapping, MapsAWholeRegionReadOnly)
{
    linkmontest::PrivateRegion writer ("whole");
    ASSERT_NE (writer.get(), nullptr);

    // Starting from absent means the mapped status must come from open itself.
    auto status = MappedRegion::Status::absent;
    std::string message;
    const auto reader = MappedRegion::open (writer.name, status, message);
    ASSERT_NE (reader.get(), nullptr) << message;
    EXPECT_EQ (status, MappedRegion::Status::mapped);

    // Shared with the writer: later stores show through, including the
    // last slot that ends at byte 1296.
    linkmontest::publish (writer->slots[31], 0x55, 72, 523.25f, 99, 3);
    const auto s = readSnapshot (*reader.get());
    EXPECT_EQ (s.slots[31].ownerId, 0x55u);
    EXPECT_EQ (s.slots[31].note, 72);
    EXPECT_EQ (s.header.magic, 0) << "opening must not stamp the magic";

    // A store through the reader's mapping faults: it is PROT_READ.
    auto* writable = const_cast<LinkRegion*> (reader.get());
    // EXPECT_DEATH runs the store in a forked child and expects that child to die; the empty
    // pattern accepts any output.
    EXPECT_DEATH (linkfield::store (writable->header.latestSlot, 5), "");
    // The mapping is shared across the fork, so a store that had landed would show here; reading 0
    // confirms it never did.
    EXPECT_EQ (linkfield::load (writer->header.latestSlot), 0);
}
