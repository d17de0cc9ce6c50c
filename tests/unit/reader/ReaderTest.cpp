// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The reader header from C++ against the plug-in's own code: the same layout
// as LinkRegion.h, the same live/stale decision as the instances'
// arbitration, a region created and published into by the plug-in's
// functions and read back through the header, and snapshots taken while the
// plug-in's publisher writes, paced like audio blocks or without pause.

#include "morovin/link_reader.h"

#include "LinkPublisher.h"
#include "LinkRegion.h"
#include "ScopedRegionName.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <type_traits>

namespace
{
// The plug-in declares no region of its own: its names are the reader's
// structs, so what holds for the reader's layout holds for what it writes.
static_assert (std::is_same_v<LinkHeader, morovin_link_header>);
static_assert (std::is_same_v<LinkSlot, morovin_link_slot>);
static_assert (std::is_same_v<LinkRegion, morovin_link_region>);

// A field of the wrong signedness or width reads the same bytes as a
// different number, which offsets alone would not catch.
static_assert (std::is_same_v<decltype (morovin_link_header::magic), std::int32_t>);
static_assert (std::is_same_v<decltype (morovin_link_header::latestSlot), std::int32_t>);
static_assert (std::is_same_v<decltype (morovin_link_header::latestSlotTimeMs), std::int64_t>);
static_assert (std::is_same_v<decltype (morovin_link_slot::frequency), float>);
static_assert (std::is_same_v<decltype (morovin_link_slot::note), std::int32_t>);
static_assert (std::is_same_v<decltype (morovin_link_slot::sequence), std::int32_t>);
static_assert (std::is_same_v<decltype (morovin_link_slot::ownerId), std::uint32_t>);
static_assert (std::is_same_v<decltype (morovin_link_slot::heartbeatMs), std::int64_t>);
static_assert (std::is_same_v<decltype (morovin_link_slot::redirectSlot), std::int32_t>);
static_assert (std::is_same_v<decltype (morovin_link_slot::redirectTimeMs), std::int64_t>);
} // namespace

// Offsets and sizes are the header's own static assertions; these are the
// constants a reader compares against.
TEST (LinkReaderLayout, ConstantsOfTheFormat)
{
    EXPECT_STREQ (MOROVIN_LINK_REGION_NAME, "/QuorvialXLink2");
    EXPECT_EQ (MOROVIN_LINK_REGION_SIZE, 1296);
    EXPECT_EQ (MOROVIN_LINK_MAGIC, 0x51565832);
    EXPECT_EQ (MOROVIN_LINK_SLOT_COUNT, 32);
    EXPECT_EQ (MOROVIN_LINK_LIVENESS_WINDOW_MS, 1499);
}

//==============================================================================
// Each age and owner against the instances' own search for a free slot: slot
// 0 holds the case, the other 31 a live owner, so the search answers 0 exactly
// when the instances would count slot 0 as free.
TEST (LinkReaderLiveness, AgreesWithThePluginsArbitration)
{
    constexpr std::int64_t now = 1'700'000'000'000;
    constexpr std::uint32_t searcher = 0x40000000u;
    const struct
    {
        std::uint32_t owner;
        std::int64_t age;
        bool live;
    } cases[] = {
        { 0, 0, false }, // never used, however fresh the heartbeat
        { 0, 1499, false },
        { 0, 1500, false },
        { 7, 0, true },
        { 7, 1, true },
        { 7, 1499, true },
        { 7, 1500, false },
        { 7, 1501, false },
        { 7, 60'000, false },
        { 7, now, false }, // owner written, heartbeat still 0
        { 7, -200, true }, // a writer whose clock runs ahead
        { 0xFFFFFFFFu, 1499, true },
        { 0xFFFFFFFFu, 1500, false },
    };

    LinkRegion region {};
    for (int i = 1; i < linkSlotCount; ++i)
    {
        linkfield::store (region.slots[i].ownerId, 1u);
        linkfield::store (region.slots[i].heartbeatMs, now);
    }

    for (const auto& c : cases)
    {
        linkfield::store (region.slots[0].ownerId, c.owner);
        linkfield::store (region.slots[0].heartbeatMs, now - c.age);
        const bool pluginSaysFree = linkpublisher::findFreeSlot (region, searcher, now) == 0;

        morovin_link_slot snapshot {};
        ASSERT_TRUE (morovin_link_read_slot (&region.slots[0], &snapshot));
        EXPECT_EQ (morovin_link_slot_is_live (&snapshot, now), c.live) << "owner " << c.owner << ", age " << c.age;
        EXPECT_EQ (morovin_link_is_live (c.owner, now - c.age, now), c.live)
            << "owner " << c.owner << ", age " << c.age;
        EXPECT_EQ (pluginSaysFree, ! c.live) << "owner " << c.owner << ", age " << c.age;
    }
}

//==============================================================================
namespace
{
struct Publisher
{
    LinkRegion* region;
    std::uint32_t id;
    std::int32_t lastChannelIndex = -1;
    std::atomic<linkpublisher::Move> pendingMove { 0 };
    std::atomic<float> parameter { 1.0f };

    // One block with the channel parameter at the given channel.
    bool publish (int channel, std::int64_t now, std::int32_t note, float frequency)
    {
        parameter = static_cast<float> (channel);
        return linkpublisher::publish ({ region, id, lastChannelIndex, pendingMove, parameter }, now, note, frequency);
    }
};
} // namespace

// The plug-in creates the object and publishes; the header maps it read-only
// in the same process and sees every field, including a move.
TEST (LinkReaderRegion, ReadsWhatThePluginWrites)
{
    const testcommon::ScopedRegionName name ("reader-plugin");
    LinkRegion* written = openLinkRegion (name.c_str());
    ASSERT_NE (written, nullptr);

    const morovin_link_region* region = nullptr;
    long long size = 0;
    ASSERT_EQ (morovin_link_open_readonly (name.c_str(), &region, &size), MOROVIN_LINK_OPEN_MAPPED);
    EXPECT_EQ (size, 1296);

    // b (larger identity) meets a on channel 3 and moves to the first free
    // slot, 0; then publishes there once.
    const std::int64_t t0 = morovin_link_now_ms();
    Publisher a { written, 0x100 };
    Publisher b { written, 0x200 };
    a.publish (3, t0, 69, 440.0f);
    a.publish (3, t0 + 5, 71, 493.88f);
    EXPECT_TRUE (b.publish (3, t0 + 6, 60, 261.63f));
    b.publish (1, t0 + 7, 62, 293.66f);

    morovin_link_header header {};
    morovin_link_read_header (&region->header, &header);
    EXPECT_EQ (header.magic, MOROVIN_LINK_MAGIC);
    EXPECT_EQ (header.latestSlot, 0);
    EXPECT_EQ (header.latestSlotTimeMs, t0 + 7);

    morovin_link_slot held {};
    ASSERT_TRUE (morovin_link_read_slot (&region->slots[morovin_link_slot_of_channel (3)], &held));
    EXPECT_EQ (held.ownerId, 0x100u);
    EXPECT_EQ (held.note, 71);
    EXPECT_EQ (held.frequency, 493.88f);
    EXPECT_EQ (held.sequence, 2);
    EXPECT_EQ (held.heartbeatMs, t0 + 5);
    EXPECT_EQ (morovin_link_channel_of_slot (held.redirectSlot), 1);
    EXPECT_EQ (held.redirectTimeMs, t0 + 6);
    EXPECT_TRUE (morovin_link_slot_is_live (&held, t0 + 5 + 1499));
    EXPECT_FALSE (morovin_link_slot_is_live (&held, t0 + 5 + 1500));

    morovin_link_slot moved {};
    ASSERT_TRUE (morovin_link_read_slot (&region->slots[0], &moved));
    EXPECT_EQ (moved.ownerId, 0x200u);
    EXPECT_EQ (moved.note, 62);
    EXPECT_EQ (moved.sequence, 1);

    morovin_link_slot untouched {};
    ASSERT_TRUE (morovin_link_read_slot (&region->slots[1], &untouched));
    EXPECT_EQ (untouched.ownerId, 0u);
    EXPECT_FALSE (morovin_link_slot_is_live (&untouched, t0));

    morovin_link_close (region);
    closeLinkRegion (written);
}

//==============================================================================
namespace
{
// Publish k writes note k, frequency k mod 2^16 and heartbeat k, then makes
// the sequence k. Every snapshot whose sequence reads n must hold values of
// publish n or a later one; one reported consistent, values of publish n or
// of publish n + 1 still under way, nothing newer.
struct Checked
{
    int consistent = 0;
    int inconsistent = 0;
    int older = 0; // a field from before the publish its sequence counts
    int newer = 0; // a consistent snapshot with a field from two publishes on
    std::uint32_t publishes = 0; // by the writer while reading
};

void check (const morovin_link_slot& s, bool consistent, Checked& checked)
{
    const auto n = static_cast<std::uint32_t> (s.sequence);
    // How many publishes after n a value was written, modulo 2^32; a value
    // from before n comes out past half the range.
    const std::uint32_t ahead[] = { static_cast<std::uint32_t> (s.note) - n,
                                    static_cast<std::uint32_t> (s.heartbeatMs) - n };
    for (const auto d : ahead)
    {
        checked.older += d > 0x7FFFFFFFu ? 1 : 0;
        checked.newer += consistent && d > 1 && d <= 0x7FFFFFFFu ? 1 : 0;
    }
    // The frequency wraps every 2^16 publishes, which a restless writer
    // passes while a read that failed was descheduled: checked when consistent.
    if (consistent)
        checked.newer += ((static_cast<std::uint32_t> (s.frequency) - n) & 0xFFFFu) > 1 ? 1 : 0;
    ++(consistent ? checked.consistent : checked.inconsistent);
}

// Publishes through the plug-in's own publisher until destroyed, pausing
// between publishes (not at all for 0).
class Writer
{
public:
    Writer (LinkRegion& r, std::chrono::nanoseconds pauseBetween) : publisher { &r, 0x77 }, pause (pauseBetween)
    {
        thread = std::thread ([this] { run(); });
    }
    ~Writer()
    {
        stop = true;
        thread.join();
    }

    std::uint32_t publishes() const { return count.load(); }

private:
    Publisher publisher;
    const std::chrono::nanoseconds pause;
    std::atomic<bool> stop { false };
    std::atomic<std::uint32_t> count { 0 };
    std::thread thread;

    void run()
    {
        for (std::uint32_t k = 1; ! stop; ++k)
        {
            publisher.publish (
                1, static_cast<std::int64_t> (k), static_cast<std::int32_t> (k), static_cast<float> (k & 0xFFFFu));
            count = k;
            if (pause.count() > 0)
                std::this_thread::sleep_for (pause);
        }
    }
};

// Snapshots slot 0 until the writer has published `publishes` times since
// the reading began, so that reads and writes overlapped, and at least
// `reads` times; gives up after 20 s.
Checked readWhileWriting (const LinkRegion& region, const Writer& writer, int reads, std::uint32_t publishes)
{
    Checked checked;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    const auto first = writer.publishes();
    for (int i = 0; i < reads || writer.publishes() - first < publishes; ++i)
    {
        morovin_link_slot s {};
        const bool consistent = morovin_link_read_slot (&region.slots[0], &s);
        check (s, consistent, checked);
        if (std::chrono::steady_clock::now() > deadline)
            break;
    }
    checked.publishes = writer.publishes() - first;
    return checked;
}
} // namespace

// Audio-block pacing: nearly every read finds a quiet moment.
TEST (LinkReaderSnapshot, PacedWriterGivesConsistentSnapshots)
{
    LinkRegion region {};
    const Writer writer (region, std::chrono::microseconds (20));
    const auto checked = readWhileWriting (region, writer, 10'000, 200);
    ASSERT_GE (checked.publishes, 200u);
    EXPECT_EQ (checked.older, 0);
    EXPECT_EQ (checked.newer, 0);
    EXPECT_GT (checked.consistent, checked.inconsistent);
}

// A writer that never pauses: every read still returns, consistent or not,
// and what it returns keeps the promise it makes.
TEST (LinkReaderSnapshot, RestlessWriterNeverHoldsTheReader)
{
    LinkRegion region {};
    const Writer writer (region, std::chrono::nanoseconds (0));
    const auto checked = readWhileWriting (region, writer, 200'000, 2'000'000);
    ASSERT_GE (checked.publishes, 2'000'000u);
    EXPECT_EQ (checked.older, 0);
    EXPECT_EQ (checked.newer, 0);
    RecordProperty ("consistent", checked.consistent);
    RecordProperty ("inconsistent", checked.inconsistent);
}
