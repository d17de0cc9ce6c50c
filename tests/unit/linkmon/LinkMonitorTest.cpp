// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The monitor's logic on values in ordinary memory: names, classification,
// rates, the text and JSON reports, the command line, and the read-only
// mapping of a private region.

#include "LinkMonitor.h"
#include "PrivateRegion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace linkmon;

//==============================================================================
TEST (LinkMonitorNames, NoteNamesUseSharpsAndOctaveMinusOne)
{
    // The octave is note / 12 - 1 and the pitch class is note % 12, so 69 gives octave 4 and class
    // 9, A4, and 61 gives C#4; -1 alone prints "--".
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
    for (const auto& c : cases)
        EXPECT_EQ (noteName (c.note), c.name) << c.note;
}

TEST (LinkMonitorNames, FrequencyHasOneDecimalAndUnit)
{
    // Each value is rounded to one decimal: 261.6256 becomes 261.6, 8.175799 becomes 8.2 and
    // 12543.854 becomes 12543.9.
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
    ASSERT_NE (comma, static_cast<locale_t> (nullptr)) << "no de_DE.UTF-8 locale (scripts/setup.sh adds it)";

    // Signed zeros, the largest float, the smallest denormal, both infinities and both NaN signs
    // are listed by hand, and 20000 random bit patterns follow.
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
    // A fixed seed gives the same floats on every run, so a failure can be reproduced.
    std::mt19937 random (20261213);
    for (int i = 0; i < 20000; ++i)
    {
        // Raw bits are copied into the float, which reaches NaN payloads and denormals that
        // arithmetic would rarely produce.
        const auto bits = static_cast<std::uint32_t> (random());
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        values.push_back (value);
    }
    // The expected texts are made before the switch, while the thread still uses the global
    // locale, which is the C locale unless the program called setlocale.
    std::vector<std::string> inC;
    for (const float value : values)
    {
        // 128 bytes hold the longest case: the 39-digit integer part of the largest float plus ".0
        // Hz".
        char text[128];
        std::snprintf (text, sizeof (text), "%.1f Hz", static_cast<double> (value));
        inC.emplace_back (text);
    }

    // uselocale changes only this thread's locale; the probe records what its snprintf now writes.
    const locale_t previous = uselocale (comma);
    char probe[16];
    std::snprintf (probe, sizeof (probe), "%.1f", 0.5);
    std::vector<std::string> inComma;
    inComma.reserve (values.size());
    for (const float value : values)
        inComma.push_back (frequencyText (value));
    // The old locale is restored and the new one freed before any assertion, so a failing ASSERT
    // cannot leave the thread on the comma locale.
    uselocale (previous);
    freelocale (comma);

    // The probe makes the comparison below count only when the locale really writes a comma.
    ASSERT_STREQ (probe, "0,5") << "the test's locale must write a comma";
    int differing = 0;
    // ++differing runs only on a mismatch, so every difference is counted but only the first five
    // are reported.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (inComma[i] != inC[i] && ++differing <= 5)
            ADD_FAILURE() << std::setprecision (9) << values[i] << ": " << inComma[i] << " instead of " << inC[i];
    EXPECT_EQ (differing, 0);
}

TEST (LinkMonitorNames, ChannelOfSlotIsOneBasedAndBounded)
{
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
    // A fixed now keeps every age exact.
    constexpr std::int64_t now = 1'700'000'000'000;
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
    // Owner 0 means unused whatever the heartbeat; otherwise an age, now minus heartbeat, below
    // 1500 is live, negative ages included, and 1500 or more is stale, so a heartbeat of 0 reads
    // as stale.
    for (const auto& c : cases)
    {
        // Value-initialized, so every field the case does not set is zero.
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
    slot.redirectSlot = 6;
    EXPECT_FALSE (redirectOf (slot, now).has_value()) << "redirectTimeMs 0 means never";

    // Slot 0 is a valid target once a time is set; the age is now minus the redirect time, 3400
    // here.
    slot.redirectSlot = 0;
    slot.redirectTimeMs = now - 3400;
    const auto redirect = redirectOf (slot, now);
    // The optional is checked before it is dereferenced, so a missing redirect fails the test
    // instead of reading an empty optional.
    if (! redirect.has_value())
    {
        ADD_FAILURE() << "a move to channel 1 is a move all the same";
        return;
    }
    EXPECT_EQ (redirect->slot, 0);
    EXPECT_EQ (redirect->ageMs, 3400);
}

TEST (LinkMonitorClassify, SequenceRateCountsAcrossTheWrap)
{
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
    // The counter difference is taken modulo 2^32 and divided by the elapsed seconds: INT32_MAX -
    // 9 to INT32_MIN + 40 is 9 + 1 + 40 = 50 steps, and 50 / 0.25 s = 200; -100 to -52 is 48 /
    // 0.25 = 192; an elapsed time of zero or less gives 0.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (sequenceRate (c.before, c.after, c.elapsedMs), c.rate)
            << c.before << " -> " << c.after << " in " << c.elapsedMs << " ms";
}

TEST (LinkMonitorClassify, AgeWrapsInsteadOfOverflowing)
{
    // The age is now minus the heartbeat, so a heartbeat in the future gives a negative age.
    EXPECT_EQ (ageMs (5000, 3500), 1500);
    EXPECT_EQ (ageMs (3500, 5000), -1500);
    // 0 minus INT64_MIN is 2^63, which wraps round to INT64_MIN instead of being signed overflow.
    EXPECT_EQ (ageMs (0, std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min());
}

//==============================================================================
TEST (LinkMonitorSnapshot, CopiesEveryFieldOfEverySlot)
{
    LinkRegion region {};
    linkmontest::setHeader (region, linkMagic, 17, 123456789012345);
    // Every field of every slot gets a value derived from its index, so a field read from the
    // wrong slot or the wrong offset shows up.
    for (int i = 0; i < linkSlotCount; ++i)
    {
        auto& slot = region.slots[i];
        linkmontest::publish (slot,
                              0xA0000000u + static_cast<std::uint32_t> (i),
                              20 + i,
                              100.0f + static_cast<float> (i) / 4.0f,
                              1'000'000 + i,
                              -1000 - i);
        // Redirect targets run from 31 down to 0, the reverse of slot order.
        linkmontest::redirect (slot, 31 - i, 2'000'000 + i);
    }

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
    // first and second are the two readings; a rate is the sequence difference between them over
    // elapsedMs.
    Frame frame;
    frame.regionName = "/morovin-linkmon-unit";
    frame.nowMs = frameNow;
    frame.elapsedMs = 250.0;
    // The header names slot 2, channel 3, stamped 412 ms before now.
    frame.second.header = { linkMagic, 2, frameNow - 412 };

    // set fills a slot's second reading, then copies it into the first, so the two readings differ
    // only in their sequence; age counts back from frameNow.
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
        before = after;
        before.sequence = seqBefore;
    };
    // 100 to 150 is 50 publishes in 250 ms, 200 per second.
    set (0, 0x2a, 69, 440.0f, 12, 100, 150);
    // Equal sequences give a rate of 0; an age of 3021 is stale.
    set (2, 0xdeadbeef, 64, 329.6276f, 3021, 9, 9);
    // The redirect is set after set(), so only the second reading has it, and that is the one the
    // reports show.
    frame.second.slots[2].redirectSlot = 4;
    frame.second.slots[2].redirectTimeMs = frameNow - 3400;
    // Age 1499 is the oldest still live; INT32_MAX - 4 to INT32_MIN + 5 is 10 publishes, 40 per
    // second.
    set (5, 0x7, -1, 0.0f, 1499, INT32_MAX - 4, INT32_MIN + 5);
    // 0 to 48 in 250 ms is 192 per second.
    set (31, 0x1234abcd, 60, 261.6256f, 1500 - 1, 0, 48);
    return frame;
}

// Splits on any run of whitespace, so column widths never matter.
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
    // Each row keeps all of its words, the leading number included; a repeated number keeps the
    // last row.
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

// Returns the first line that begins with start, without its newline, or an empty string when none
// does.
std::string lineStartingWith (const std::string& text, const std::string& start)
{
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        if (line.compare (0, start.size(), start) == 0)
            return line;
    return {};
}

// The text parsed strictly (no comments, no NaN); discarded when it is no JSON.
nlohmann::json parseJson (const std::string& text) { return nlohmann::json::parse (text, nullptr, false); }

const nlohmann::json& slotJson (const nlohmann::json& doc, int channel)
{
    // at() throws when a key or index is missing, which gtest reports as a failure; operator[] on
    // a const document does not check.
    return doc.at ("slots").at (static_cast<std::size_t> (channel - 1));
}
} // namespace

TEST (LinkMonitorText, HeaderLines)
{
    auto frame = sampleFrame();
    auto text = formatText (frame, false);
    EXPECT_EQ (lineStartingWith (text, "Link region"), "Link region /morovin-linkmon-unit");
    EXPECT_EQ (lineStartingWith (text, "  magic"), "  magic   0x51565832  QVX2");
    // Slot 2 from the header is printed as channel 3, with its age counted from nowMs.
    EXPECT_EQ (lineStartingWith (text, "  latest"), "  latest  ch 3, 412 ms ago");
    EXPECT_EQ (lineStartingWith (text, "  rates"), "  rates   measured over 250 ms");

    // A wrong magic is printed next to the expected one; slot 40 has no channel, so the line falls
    // back to the raw slot number.
    frame.second.header = { 0x12345678, 40, frameNow - 5 };
    text = formatText (frame, false);
    EXPECT_EQ (lineStartingWith (text, "  magic"), "  magic   0x12345678  not QVX2 (expected 0x51565832)");
    EXPECT_EQ (lineStartingWith (text, "  latest"), "  latest  slot 40 (no such channel), 5 ms ago");

    // An all-zero header reads as nothing published yet.
    frame.second.header = {};
    text = formatText (frame, false);
    EXPECT_EQ (lineStartingWith (text, "  magic"), "  magic   0x00000000  not QVX2 (expected 0x51565832)");
    EXPECT_EQ (lineStartingWith (text, "  latest"), "  latest  none yet");
}

TEST (LinkMonitorText, RowsShowEachColumn)
{
    const auto rows = tableRows (formatText (sampleFrame(), false));

    using W = std::vector<std::string>;
    // The words of a row: channel, owner as eight hex digits, note name, frequency and unit, age
    // in ms, state, rate per second, and the redirect, "none" or "ch N, age ms ago".
    EXPECT_EQ (rows.at (1), (W { "1", "0x0000002a", "A4", "440.0", "Hz", "12", "live", "200.0", "none" }));
    // Note 64 gives octave 4 and pitch class 4, E4; redirect slot 4 is printed as channel 5.
    EXPECT_EQ (rows.at (3),
               (W { "3", "0xdeadbeef", "E4", "329.6", "Hz", "3021", "stale", "0.0", "ch", "5,", "3400", "ms", "ago" }));
    EXPECT_EQ (rows.at (6), (W { "6", "0x00000007", "--", "0.0", "Hz", "1499", "live", "40.0", "none" }));
    EXPECT_EQ (rows.at (32), (W { "32", "0x1234abcd", "C4", "261.6", "Hz", "1499", "live", "192.0", "none" }));
}

TEST (LinkMonitorText, HidesUnusedSlotsUnlessAskedAndSaysSo)
{
    const auto frame = sampleFrame();

    const auto usedOnly = formatText (frame, false);
    const auto rows = tableRows (usedOnly);
    std::vector<int> channels;
    channels.reserve (rows.size());
    for (const auto& row : rows)
        channels.push_back (row.first);
    EXPECT_EQ (channels, (std::vector<int> { 1, 3, 6, 32 }));
    // 4 of the 32 slots are in use, so 28 are hidden.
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
    // An unused row prints "-" for its age and "--" for its note.
    EXPECT_EQ (allRows.at (2), (W { "2", "0x00000000", "--", "0.0", "Hz", "-", "unused", "0.0", "none" }));
    EXPECT_NE (all.find ("4 of 32 slots ever used."), std::string::npos) << all;

    // One channel alone, used or not.
    for (const int channel : { 3, 2 })
    {
        // The third argument picks one channel, 1-based; it is shown even when unused, and its row
        // matches the same row of the full table.
        const auto one = formatText (frame, false, channel);
        const auto oneRows = tableRows (one);
        ASSERT_EQ (oneRows.size(), 1u) << one;
        EXPECT_EQ (oneRows.begin()->second, allRows.at (channel));
        EXPECT_NE (one.find ("Showing channel " + std::to_string (channel) + " alone."), std::string::npos) << one;
    }

    // A default Frame has all slots zero, so no slot counts as used.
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
    const auto text = formatJson (sampleFrame());
    const auto doc = parseJson (text);
    ASSERT_FALSE (doc.is_discarded()) << text;

    EXPECT_EQ (doc["region"], "/morovin-linkmon-unit");
    EXPECT_EQ (doc["nowMs"], frameNow);
    EXPECT_EQ (doc["sampleIntervalMs"], 250.0);
    // The magic is also given as a plain number, next to its hex text.
    EXPECT_EQ (doc["magic"], 1364613170u);
    EXPECT_EQ (doc["magicHex"], "0x51565832");
    EXPECT_EQ (doc["magicValid"], true);
    EXPECT_EQ (doc["latestSlot"], 2);
    // Both the raw slot index and its 1-based channel are given.
    EXPECT_EQ (doc["latestChannel"], 3);
    EXPECT_EQ (doc["latestSlotTimeMs"], frameNow - 412);
    EXPECT_EQ (doc["latestAgeMs"], 412);

    ASSERT_EQ (doc["slots"].size(), 32u);
    for (int channel = 1; channel <= 32; ++channel)
        EXPECT_EQ (slotJson (doc, channel)["channel"], channel);

    const auto& a4 = slotJson (doc, 1);
    EXPECT_EQ (a4["ownerId"], 42);
    EXPECT_EQ (a4["ownerIdHex"], "0x0000002a");
    EXPECT_EQ (a4["note"], 69);
    EXPECT_EQ (a4["noteName"], "A4");
    EXPECT_EQ (a4["frequency"], 440.0);
    EXPECT_EQ (a4["sequence"], 150);
    EXPECT_EQ (a4["heartbeatMs"], frameNow - 12);
    EXPECT_EQ (a4["ageMs"], 12);
    EXPECT_EQ (a4["state"], "live");
    EXPECT_TRUE (a4["redirectChannel"].is_null());
    // Without a redirect the raw time stays 0 while the channel is null.
    EXPECT_EQ (a4["redirectTimeMs"], 0);
    EXPECT_EQ (a4["ratePerSecond"], 200.0);

    const auto& moved = slotJson (doc, 3);
    EXPECT_EQ (moved["ownerId"], 3735928559u);
    EXPECT_EQ (moved["state"], "stale");
    EXPECT_EQ (moved["ageMs"], 3021);
    EXPECT_EQ (moved["redirectSlot"], 4);
    EXPECT_EQ (moved["redirectChannel"], 5);
    EXPECT_EQ (moved["redirectTimeMs"], frameNow - 3400);
    EXPECT_EQ (moved["redirectAgeMs"], 3400);
    EXPECT_EQ (moved["ratePerSecond"], 0.0);

    const auto& silent = slotJson (doc, 6);
    EXPECT_EQ (silent["note"], -1);
    EXPECT_EQ (silent["noteName"], "--");
    EXPECT_EQ (silent["state"], "live");
    EXPECT_EQ (silent["ratePerSecond"], 40.0) << "10 publishes across the wrap in 250 ms";

    // The float's shortest decimal, not the seventeen digits of its double.
    const auto& last = slotJson (doc, 32);
    EXPECT_EQ (last["noteName"], "C4");
    EXPECT_EQ (last["frequency"], 261.6256);
    // Checking the raw text also pins the formatting, key, colon, space and trailing comma, which
    // the parsed value alone would not.
    EXPECT_NE (text.find ("\"frequency\": 261.6256,"), std::string::npos) << text;

    // In an unused slot the derived fields are null while the raw fields stay present.
    const auto& unused = slotJson (doc, 2);
    EXPECT_EQ (unused["state"], "unused");
    EXPECT_EQ (unused["ownerId"], 0);
    EXPECT_TRUE (unused["ageMs"].is_null());
    EXPECT_TRUE (unused["noteName"].is_null());
    EXPECT_TRUE (unused["redirectChannel"].is_null());
    EXPECT_TRUE (unused["redirectAgeMs"].is_null());
    for (const char* key : { "frequency", "sequence", "heartbeatMs", "note", "redirectTimeMs" })
        EXPECT_TRUE (unused.contains (key)) << key;
}

TEST (LinkMonitorJson, GarbageStaysValidJson)
{
    auto frame = sampleFrame();
    // A name from the command line: quotes, a backslash, a control character
    // and bytes that are no UTF-8.
    frame.regionName = "/odd\"name\\with\ttab\xff\xc3(";
    // With magic 0 and no latest time, latestChannel and latestAgeMs come out null.
    frame.second.header = { 0, 0, 0 }; // never written
    frame.second.slots[0].frequency = std::numeric_limits<float>::quiet_NaN();
    // Owner 9 makes channel 2 used while its heartbeat is still 0.
    frame.second.slots[1].ownerId = 9;
    frame.second.slots[1].frequency = std::numeric_limits<float>::infinity();
    frame.second.slots[2].redirectSlot = 77; // names no slot
    frame.second.slots[3].frequency = -std::numeric_limits<float>::infinity();
    frame.second.slots[4].frequency = std::numeric_limits<float>::max();
    frame.second.slots[4].note = INT32_MIN;
    frame.second.slots[4].heartbeatMs = INT64_MIN;
    frame.second.slots[4].redirectTimeMs = INT64_MAX;
    frame.second.slots[4].redirectSlot = INT32_MIN;
    frame.second.slots[4].ownerId = UINT32_MAX;
    // A NaN elapsed time has no JSON number, so sampleIntervalMs must come out null.
    frame.elapsedMs = std::numeric_limits<double>::quiet_NaN();

    const auto json = formatJson (frame);
    const auto doc = parseJson (json);
    ASSERT_FALSE (doc.is_discarded()) << json;
    // 0xff, and 0xc3 followed by '(', are each an invalid sequence and each becomes one
    // replacement character; the quote, backslash and tab are escaped and come back unchanged
    // after parsing.
    EXPECT_EQ (doc["region"], "/odd\"name\\with\ttab\xef\xbf\xbd\xef\xbf\xbd(") << "invalid bytes become U+FFFD";
    EXPECT_EQ (doc["magicValid"], false);
    EXPECT_EQ (doc["magicHex"], "0x00000000");
    EXPECT_TRUE (doc["latestChannel"].is_null());
    EXPECT_TRUE (doc["latestAgeMs"].is_null());
    EXPECT_TRUE (doc["sampleIntervalMs"].is_null());
    for (const int channel : { 1, 2, 4 }) // NaN, infinity, minus infinity
        EXPECT_TRUE (slotJson (doc, channel)["frequency"].is_null()) << channel;
    EXPECT_TRUE (slotJson (doc, 3)["redirectChannel"].is_null());
    EXPECT_EQ (slotJson (doc, 3)["redirectSlot"], 77);
    // The redirect age still comes from the redirect time, 3400 ms, though the target names no
    // slot.
    EXPECT_EQ (slotJson (doc, 3)["redirectAgeMs"], 3400);

    const auto& extreme = slotJson (doc, 5);
    EXPECT_EQ (extreme["frequency"], 3.4028235e38) << "the largest float, as its shortest decimal";
    EXPECT_EQ (extreme["note"], INT32_MIN);
    EXPECT_EQ (extreme["noteName"], "?-2147483648");
    EXPECT_EQ (extreme["ownerId"], UINT32_MAX);
    EXPECT_EQ (extreme["heartbeatMs"], INT64_MIN);
    EXPECT_EQ (extreme["redirectTimeMs"], INT64_MAX);
    EXPECT_EQ (extreme["redirectSlot"], INT32_MIN);
    EXPECT_TRUE (extreme["redirectChannel"].is_null());
    // frameNow minus INT64_MIN wraps as ageMs does, so it is still written as an integer.
    EXPECT_TRUE (extreme["ageMs"].is_number_integer()) << "the age wraps instead of overflowing";
}

//==============================================================================
namespace
{
struct Parsed
{
    // No value means the command line was accepted and the program goes on; a value is the exit
    // status to stop with.
    std::optional<int> status;
    Options options;
    std::string out, err;
};

Parsed parseCommandLine (const std::vector<const char*>& args)
{
    // argv[0] is the program name, as on a real command line, so options start at index 1.
    std::vector<const char*> argv { "morovin-linkmon" };
    argv.insert (argv.end(), args.begin(), args.end());
    Parsed parsed;
    std::ostringstream out, err;
    // Normal output and errors go to separate string streams, so each can be checked on its own.
    parsed.status = parseOptions (static_cast<int> (argv.size()), argv.data(), parsed.options, out, err);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}
} // namespace

TEST (LinkMonitorOptions, AcceptedCommandLines)
{
    const struct
    {
        std::vector<const char*> args;
        std::string name;
        int intervalMs;
        bool watch, json, all;
        int channel;
    } cases[] = {
        { {}, "/QuorvialXLink2", 250, false, false, false, 0 },
        { { "--name", "/other" }, "/other", 250, false, false, false, 0 },
        { { "--name=/other" }, "/other", 250, false, false, false, 0 },
        { { "--interval", "40", "--json" }, "/QuorvialXLink2", 40, false, true, false, 0 },
        { { "--interval=10000", "--watch", "--all" }, "/QuorvialXLink2", 10000, true, false, true, 0 },
        { { "--interval", "1" }, "/QuorvialXLink2", 1, false, false, false, 0 },
        { { "--all", "--json" }, "/QuorvialXLink2", 250, false, true, true, 0 },
        { { "--channel", "32", "--watch" }, "/QuorvialXLink2", 250, true, false, false, 32 },
        { { "--channel=1" }, "/QuorvialXLink2", 250, false, false, false, 1 },
    };
    // Without options the defaults are the default region name, 250 ms, no flags and channel 0; an
    // option takes its value as the next argument or after '=', and intervals of 1 and 10000 are
    // both accepted.
    for (const auto& c : cases)
    {
        const auto where = c.args.empty() ? std::string ("(none)") : std::string (c.args[0]);
        const auto parsed = parseCommandLine (c.args);
        ASSERT_FALSE (parsed.status.has_value()) << where << ": " << parsed.err;
        EXPECT_EQ (parsed.err, "") << where;
        EXPECT_EQ (parsed.options.name, c.name) << where;
        EXPECT_EQ (parsed.options.intervalMs, c.intervalMs) << where;
        EXPECT_EQ (parsed.options.watch, c.watch) << where;
        EXPECT_EQ (parsed.options.json, c.json) << where;
        EXPECT_EQ (parsed.options.showAll, c.all) << where;
        EXPECT_EQ (parsed.options.channel, c.channel) << where;
    }
}

TEST (LinkMonitorOptions, HelpAndVersionPrintAndStop)
{
    for (const std::vector<const char*>& args :
         { std::vector<const char*> { "--help" }, { "-h", "--watch", "--json" }, { "--json", "--help" } })
    {
        // -h is the short form, and help wins over other options whether it comes first or last;
        // the text must list every option and mention 64.
        const auto parsed = parseCommandLine (args);
        EXPECT_EQ (parsed.status, 0) << args[0];
        EXPECT_EQ (parsed.err, "") << args[0];
        for (const char* option : { "--name NAME",
                                    "--interval MS",
                                    "--channel N",
                                    "--all",
                                    "--watch",
                                    "--json",
                                    "--help",
                                    "--version",
                                    "64" })
            EXPECT_NE (parsed.out.find (option), std::string::npos) << option << " in\n" << parsed.out;
    }

    const auto version = parseCommandLine ({ "--version" });
    EXPECT_EQ (version.status, 0);
    EXPECT_EQ (version.out, std::string ("morovin-linkmon ") + MOROVIN_VERSION + "\n");
}

TEST (LinkMonitorOptions, RejectedCommandLinesSayWhyAndExitWith64)
{
    const struct
    {
        std::vector<const char*> args;
        const char* mentions;
    } cases[] = {
        { { "--name" }, "--name" },
        { { "--name=" }, "--name" },
        { { "--interval" }, "--interval" },
        { { "--interval", "0" }, "--interval" },
        { { "--interval", "10001" }, "--interval" },
        { { "--interval", "-5" }, "not \"-5\"" },
        { { "--interval", "25ms" }, "not \"25ms\"" },
        { { "--interval", "0x10" }, "not \"0x10\"" },
        { { "--interval=" }, "--interval" },
        { { "--channel", "0" }, "--channel" },
        { { "--channel", "33" }, "--channel" },
        { { "--channel", "3", "--json" }, "--json" },
        { { "--channel", "3", "--all" }, "--all" },
        { { "--json", "--watch" }, "--watch" },
        { { "--verbose" }, "--verbose" },
        { { "/QuorvialXLink2" }, "/QuorvialXLink2" },
    };
    // The cases cover a missing or empty value, intervals outside 1 to 10000, non-decimal
    // intervals quoted back, channels outside 1 to 32, --channel with --json or --all, --json with
    // --watch, an unknown option and a bare argument.
    for (const auto& c : cases)
    {
        const auto parsed = parseCommandLine (c.args);
        EXPECT_EQ (parsed.status, 64) << c.args[0];
        EXPECT_EQ (parsed.out, "") << c.args[0];
        // rfind from position 0 is a prefix test: each error must start with the program name.
        EXPECT_EQ (parsed.err.rfind ("morovin-linkmon: ", 0), 0u) << parsed.err;
        EXPECT_NE (parsed.err.find (c.mentions), std::string::npos) << c.args[0] << ": " << parsed.err;
        EXPECT_NE (parsed.err.find ("--help"), std::string::npos) << parsed.err;
    }
}

//==============================================================================
TEST (LinkMonitorMapping, AbsentObjectIsReportedAndNotCreated)
{
    const testcommon::ScopedRegionName scoped ("absent");
    const auto& name = scoped.str();
    // status starts as mapped, a value the call must overwrite, so a call that never set it fails
    // the check.
    auto status = MappedRegion::Status::mapped;
    std::string message;
    const auto region = MappedRegion::open (name, status, message);
    EXPECT_EQ (region.get(), nullptr);
    EXPECT_EQ (status, MappedRegion::Status::absent);
    EXPECT_NE (message.find (name), std::string::npos) << message;
    // Opening must not create the object.
    EXPECT_FALSE (linkmontest::objectExists (name));
}

TEST (LinkMonitorMapping, ShortObjectIsRefusedAndLeftAsItWas)
{
    for (const std::size_t size : { std::size_t (0), std::size_t (100), linkRegionSize - 1 })
    {
        // An object of the given size, smaller than a full region.
        linkmontest::PrivateRegion shortRegion ("short", size);
        ASSERT_TRUE (shortRegion.isCreated());
        // status starts as mapped, so only a real tooShort report passes.
        auto status = MappedRegion::Status::mapped;
        std::string message;
        const auto region = MappedRegion::open (shortRegion.name, status, message);
        EXPECT_EQ (region.get(), nullptr) << size;
        EXPECT_EQ (status, MappedRegion::Status::tooShort) << size;
        EXPECT_NE (message.find ("holds " + std::to_string (size) + " bytes"), std::string::npos) << message;
        // Refusing the object leaves its size as it was.
        EXPECT_EQ (linkmontest::objectSize (shortRegion.name), static_cast<long long> (size));
    }
}

TEST (LinkMonitorMapping, MapsAWholeRegionReadOnly)
{
    linkmontest::PrivateRegion writer ("whole");
    ASSERT_NE (writer.get(), nullptr);

    // status starts as absent, the opposite of the expected result.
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
    // The writer never set a magic, and opening the reader did not write one either.
    EXPECT_EQ (s.header.magic, 0) << "opening must not stamp the magic";

    // A store through the reader's mapping faults: it is PROT_READ.
    auto* writable = const_cast<LinkRegion*> (reader.get());
    // EXPECT_DEATH runs the store in a child process, so the fault kills only that child; the
    // empty pattern accepts any message.
    EXPECT_DEATH (linkfield::store (writable->header.latestSlot, 5), "");
    // The writer still sees 0, so the faulting store changed nothing in the shared memory.
    EXPECT_EQ (linkfield::load (writer->header.latestSlot), 0);
}
