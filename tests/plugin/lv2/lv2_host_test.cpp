// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// What an LV2 host sees of the module, through our host on lilv: MIDI out
// equals MIDI in, the link region after a phrase, the channel set by
// patch:Set and moved by the plug-in itself, and the state saved, restored
// and refused through state:interface.
//
// Usage: lv2_host_test <morovin-midi.lv2 bundle> [gtest flags]

#include "Lv2TestSupport.h"
#include "StateBlobs.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace lv2host;

namespace
{
constexpr std::int32_t maxBlock = 512;
using Bytes = std::vector<std::uint8_t>;

struct TimedMidi
{
    std::int64_t frame;
    Bytes bytes;
};

// The framework's text form of a state: the byte count, a dot, then six bits
// a character, least significant bits first.
const std::string base64Alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

std::string encodeState (const Bytes& bytes)
{
    std::string text = std::to_string (bytes.size()) + ".";
    const std::size_t bits = bytes.size() * 8;
    for (std::size_t start = 0; start < bits; start += 6)
    {
        unsigned value = 0;
        for (std::size_t bit = 0; bit < 6 && start + bit < bits; ++bit)
            value |= ((bytes[(start + bit) / 8] >> ((start + bit) % 8)) & 1u) << bit;
        text += base64Alphabet[value];
    }
    return text;
}

Bytes decodeState (const std::string& text)
{
    const auto dot = text.find ('.');
    if (dot == std::string::npos)
        return {};
    Bytes bytes (std::stoul (text.substr (0, dot)));
    std::size_t bit = 0;
    for (std::size_t i = dot + 1; i < text.size() && text[i] != 0; ++i)
    {
        const auto value = base64Alphabet.find (text[i]);
        for (std::size_t b = 0; b < 6 && value != std::string::npos; ++b, ++bit)
            if (bit / 8 < bytes.size() && ((value >> b) & 1u) != 0)
                bytes[bit / 8] = (std::uint8_t) (bytes[bit / 8] | (1u << (bit % 8)));
    }
    return bytes;
}

double expectedFrequency (int note, int bend)
{
    // Equal temperament on A4 = 440 Hz, the wheel spanning two semitones each way.
    const double semitones = note - 69 + 2.0 * (bend - 8192) / 8192.0;
    return 440.0 * std::pow (2.0, semitones / 12.0);
}

class Lv2Host : public testing::Test
{
protected:
    void SetUp() override
    {
        // Slots that instances of an earlier test left live would make the
        // ones here move: every test starts from no region, which only a
        // private /dev/shm allows.
        if (const char* isPrivate = std::getenv ("MOROVIN_PRIVATE_SHM"); isPrivate != nullptr && isPrivate[0] == '1')
            shm_unlink (MOROVIN_LINK_REGION_NAME);

        module = std::make_unique<Module> (lv2test::bundlePath(), lv2test::pluginUri);
        ASSERT_TRUE (module->isLoaded()) << module->loadError();
    }

    // A new instance after its first block, which only tracks: hosts may run
    // an instance once at its defaults before they restore its state or send
    // its channel, so that block must not take a channel from its holder.
    std::unique_ptr<Instance> makeInstance()
    {
        auto instance = std::make_unique<Instance> (*module, map, lv2test::sampleRate, maxBlock);
        EXPECT_TRUE (instance->isReady());
        EXPECT_TRUE (link.open());
        EXPECT_EQ (publishingChannel (*instance), 0) << "the first block of an LV2 instance published";
        return instance;
    }

    template<typename Write>
    void runBlock (Instance& instance, std::uint32_t frames, Write&& write)
    {
        writer.begin (instance.input);
        write (writer);
        writer.end();
        instance.run (frames);
    }

    void runEmpty (Instance& instance, std::uint32_t frames = 64)
    {
        runBlock (instance, frames, [] (SequenceWriter&) {});
    }

    // The channel whose slot one block of `instance` publishes on; 0 for none,
    // -1 for more than one.
    int publishingChannel (Instance& instance)
    {
        std::int32_t before[MOROVIN_LINK_SLOT_COUNT];
        for (int c = 1; c <= MOROVIN_LINK_SLOT_COUNT; ++c)
            before[c - 1] = link.sequence (c);
        runEmpty (instance);
        int found = 0;
        for (int c = 1; c <= MOROVIN_LINK_SLOT_COUNT; ++c)
            if (link.sequence (c) != before[c - 1])
                found = found == 0 ? c : -1;
        return found;
    }

    // The values of the patch:Sets of the link channel in the last output.
    std::vector<float> reportedChannels (const Instance& instance)
    {
        std::vector<float> values;
        for (const auto& event : readSequence (instance.output.sequence()))
        {
            PatchSet set;
            if (readPatchSet (event, urids, set) && set.property == linkCh)
                values.push_back (set.value);
        }
        return values;
    }

    void setChannel (Instance& instance, float channel)
    {
        runBlock (instance, 64, [&] (SequenceWriter& w) { w.patchSet (0, linkCh, channel); });
    }

    std::string savedText (Instance& instance)
    {
        State state;
        EXPECT_EQ (instance.save (state), LV2_STATE_SUCCESS);
        if (state.size() != 1)
            return {};
        return std::string (state[0].bytes.begin(), state[0].bytes.end());
    }

    // The processor's saved XML inside the saved text.
    std::string savedXml (Instance& instance)
    {
        const auto blob = decodeState (savedText (instance).c_str());
        return blob.size() > 8 ? std::string (blob.begin() + 8, blob.end()) : std::string();
    }

    UridMap map;
    Urids urids { map };
    LV2_URID linkCh = map.map (lv2test::linkChUri);
    SequenceWriter writer { map, urids };
    lv2test::LinkView link;
    std::unique_ptr<Module> module;
};

//==============================================================================
// The host goes by what lilv reads of a bundle: a bundle without the plug-in
// asked for is no module, and one whose binary is gone gives no instance.
TEST (Lv2HostLoading, RefusesABundleWithoutThePluginOrItsBinary)
{
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/lv2-host-test-XXXXXX";
    ASSERT_NE (mkdtemp (pattern), nullptr);
    const fs::path scratch (pattern);
    const auto copy = scratch / "morovin-midi.lv2";
    fs::create_directory (copy);
    for (const auto& entry : fs::directory_iterator (lv2test::bundlePath()))
        if (entry.path().extension() == ".ttl")
            fs::copy_file (entry.path(), copy / entry.path().filename());

    {
        const Module other (lv2test::bundlePath(), "urn:ostrevan:no-such-plugin");
        EXPECT_FALSE (other.isLoaded());
        EXPECT_NE (other.loadError().find ("urn:ostrevan:no-such-plugin"), std::string::npos) << other.loadError();
        const Module empty (scratch.string(), lv2test::pluginUri);
        EXPECT_FALSE (empty.isLoaded()) << "a folder that is no bundle";

        const Module withoutBinary (copy.string(), lv2test::pluginUri);
        ASSERT_TRUE (withoutBinary.isLoaded()) << "the description alone names the plug-in";
        UridMap map;
        const Instance instance (withoutBinary, map, lv2test::sampleRate, maxBlock);
        EXPECT_FALSE (instance.isReady());
    }
    fs::remove_all (scratch);
}

//==============================================================================
TEST_F (Lv2Host, MidiPassesThroughExactly)
{
    Bytes longSysex (300, 0x42);
    longSysex.front() = 0xF0;
    longSysex.back() = 0xF7;
    Bytes hugeSysex (20000, 0x17);
    hugeSysex.front() = 0xF0;
    hugeSysex.back() = 0xF7;

    struct Case
    {
        const char* name;
        std::uint32_t frames;
        std::vector<TimedMidi> events;
    };
    const Case cases[] = {
        { "channel messages of every length",
          256,
          { { 0, { 0x90, 60, 100 } },
            { 1, { 0x80, 60, 0 } },
            { 2, { 0xA3, 61, 20 } },
            { 3, { 0xB4, 7, 90 } },
            { 4, { 0xC5, 12 } },
            { 5, { 0xD6, 33 } },
            { 6, { 0xEF, 0x7F, 0x7F } } } },
        { "system common and real time", 64, { { 0, { 0xF8 } }, { 1, { 0xF1, 0x21 } }, { 2, { 0xF2, 1, 2 } } } },
        { "sysex between notes",
          128,
          { { 0, { 0x91, 40, 1 } }, { 10, { 0xF0, 0x7D, 0x01, 0xF7 } }, { 10, longSysex }, { 11, { 0x81, 40, 0 } } } },
        { "a sysex larger than the wrapper's reserve", 128, { { 5, hugeSysex } } },
        { "events on one frame keep their order",
          64,
          { { 7, { 0x90, 64, 1 } }, { 7, { 0x90, 60, 2 } }, { 7, { 0x80, 64, 0 } }, { 7, { 0x90, 67, 3 } } } },
        { "the first and last frame of a full block",
          (std::uint32_t)maxBlock,
          { { 0, { 0x92, 1, 1 } }, { maxBlock - 1, { 0x82, 1, 0 } } } },
        { "a block of one frame", 1, { { 0, { 0xB0, 123, 0 } } } },
    };

    auto instance = makeInstance();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        runBlock (*instance,
                  c.frames,
                  [&] (SequenceWriter& w)
                  {
                      for (const auto& e : c.events)
                          ASSERT_TRUE (w.midi (e.frame, e.bytes));
                  });

        const auto out = readSequence (instance->output.sequence());
        ASSERT_EQ (out.size(), c.events.size());
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            EXPECT_EQ (out[i].type, urids.midiEvent) << "event " << i;
            EXPECT_EQ (out[i].frames, c.events[i].frame) << "event " << i;
            EXPECT_EQ (out[i].body, c.events[i].bytes) << "event " << i;
        }
        EXPECT_EQ (instance->latency, 0.0f);
    }
}

//==============================================================================
TEST_F (Lv2Host, LinkShowsTheTrackedNoteAfterAPhrase)
{
    // Blocks of 256 frames at 48 kHz; notes struck within 30 ms (1440
    // frames) of the newest count as struck together.
    struct Strike
    {
        int block;
        std::int64_t frame;
        Bytes bytes;
    };
    struct Phrase
    {
        const char* name;
        std::vector<Strike> strikes;
        int note, bend;
    };
    const Phrase phrases[] = {
        { "one note", { { 0, 10, { 0x90, 60, 100 } } }, 60, 8192 },
        { "a chord: its lowest note",
          { { 0, 0, { 0x90, 64, 90 } }, { 0, 100, { 0x90, 67, 90 } }, { 1, 40, { 0x90, 57, 90 } } },
          57,
          8192 },
        { "a held low note long before the newest one does not count",
          { { 0, 0, { 0x90, 48, 90 } }, { 10, 0, { 0x90, 72, 90 } } },
          72,
          8192 },
        { "released notes leave the last choice",
          { { 0, 0, { 0x90, 60, 90 } },
            { 1, 0, { 0x80, 60, 0 } },
            { 20, 0, { 0x90, 62, 90 } },
            { 21, 0, { 0x90, 62, 0 } } },
          62,
          8192 },
        { "the wheel fully up", { { 0, 0, { 0x90, 69, 90 } }, { 1, 0, { 0xE0, 0x7F, 0x7F } } }, 69, 16383 },
        { "the wheel fully down, on another MIDI channel",
          { { 0, 0, { 0x93, 69, 90 } }, { 1, 0, { 0xE5, 0, 0 } } },
          69,
          0 },
        { "all notes off, then a new note above",
          { { 0, 0, { 0x90, 60, 90 } },
            { 0, 1, { 0x90, 64, 90 } },
            { 2, 0, { 0xB0, 123, 0 } },
            { 3, 0, { 0x90, 70, 90 } } },
          70,
          8192 },
    };

    for (const auto& phrase : phrases)
    {
        SCOPED_TRACE (phrase.name);
        auto instance = makeInstance();
        for (int block = 0; block <= 24; ++block)
            runBlock (*instance,
                      256,
                      [&] (SequenceWriter& w)
                      {
                          for (const auto& s : phrase.strikes)
                              if (s.block == block)
                                  w.midi (s.frame, s.bytes);
                      });

        const auto slot = link.slot (1);
        EXPECT_NE (slot.ownerId, 0u);
        EXPECT_TRUE (morovin_link_slot_is_live (&slot, morovin_link_now_ms()));
        EXPECT_EQ (slot.note, phrase.note);
        const auto want = expectedFrequency (phrase.note, phrase.bend);
        EXPECT_NEAR (slot.frequency, want, want * 1e-5);
    }

    auto silent = makeInstance();
    runEmpty (*silent);
    EXPECT_EQ (link.slot (1).note, -1);
    EXPECT_EQ (link.slot (1).frequency, 0.0f);
}

//==============================================================================
TEST_F (Lv2Host, PatchSetMovesWherePublishing)
{
    const auto plugin = map.map (lv2test::pluginUri);
    const auto other = map.map ("urn:ostrevan:another-plugin");
    const auto unknown = map.map ("urn:ostrevan:morovin-midi:noSuchParameter");

    struct Row
    {
        const char* name;
        LV2_URID property;
        float value;
        bool asInt;
        LV2_URID subject;
        int channel; // published on afterwards
    };
    const Row rows[] = {
        { "a float", linkCh, 9.0f, false, 0, 9 },
        { "an int", linkCh, 17.0f, true, 0, 17 },
        { "the plug-in as subject", linkCh, 5.0f, false, plugin, 5 },
        { "another subject is ignored", linkCh, 20.0f, false, other, 5 },
        { "another property is ignored", unknown, 20.0f, false, 0, 5 },
        // No channel: a stale or broken value leaves the instance on 5.
        { "0 as an int", linkCh, 0.0f, true, 0, 5 },
        { "0 as a float", linkCh, 0.0f, false, 0, 5 },
        { "33 as an int", linkCh, 33.0f, true, 0, 5 },
        { "40 as a float", linkCh, 40.0f, false, 0, 5 },
        { "-1 as an int", linkCh, -1.0f, true, 0, 5 },
        { "0.4 as a float", linkCh, 0.4f, false, 0, 5 },
        { "32.6 as a float", linkCh, 32.6f, false, 0, 5 },
        { "NaN", linkCh, std::numeric_limits<float>::quiet_NaN(), false, 0, 5 },
        { "infinity", linkCh, std::numeric_limits<float>::infinity(), false, 0, 5 },
        { "minus infinity", linkCh, -std::numeric_limits<float>::infinity(), false, 0, 5 },
        { "the first channel", linkCh, 1.0f, true, 0, 1 },
        { "the last channel", linkCh, 32.0f, false, 0, 32 },
        { "32.4 rounds", linkCh, 32.4f, false, 0, 32 },
    };

    auto instance = makeInstance();
    EXPECT_EQ (publishingChannel (*instance), 1);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        runBlock (*instance,
                  64,
                  [&] (SequenceWriter& w) { w.patchSet (3, row.property, row.value, row.asInt, row.subject); });
        // What the host set is not sent back.
        EXPECT_TRUE (reportedChannels (*instance).empty());
        EXPECT_EQ (publishingChannel (*instance), row.channel);
    }

    // The value's other atom types: numbers that name a channel set it,
    // anything else is not a channel. (An atom:Bool true reaches the
    // parameter as 1 from the framework's wrapper, which reads booleans as
    // numbers; telling it apart would take a look at every input event.)
    using Atom = SequenceWriter::ValueAtom;
    const struct
    {
        const char* name;
        Atom type;
        double value;
        int channel;
    } others[] = {
        { "a double", Atom::doubleAtom, 7.0, 7 },
        { "a long", Atom::longAtom, 9.0, 9 },
        { "a double of 0", Atom::doubleAtom, 0.0, 9 },
        { "a double of NaN", Atom::doubleAtom, std::numeric_limits<double>::quiet_NaN(), 9 },
        { "a long of 33", Atom::longAtom, 33.0, 9 },
        { "a long past 32 bits", Atom::longAtom, 4294967298.0, 9 },
        { "false", Atom::boolAtom, 0.0, 9 },
        { "a string", Atom::stringAtom, 12.0, 9 },
        { "a URID", Atom::uridAtom, 12.0, 9 },
    };
    for (const auto& row : others)
    {
        SCOPED_TRACE (row.name);
        runBlock (*instance, 64, [&] (SequenceWriter& w) { w.patchSetAs (3, linkCh, row.type, row.value); });
        EXPECT_TRUE (reportedChannels (*instance).empty());
        EXPECT_EQ (publishingChannel (*instance), row.channel);
    }
}

//==============================================================================
// A host asks with patch:Get; the answer is a patch:Set of the channel the
// instance publishes on, as an atom:Int (the description's range), after the
// block's other events. The rest of the output is what it would be anyway.
TEST_F (Lv2Host, PatchGetIsAnsweredWithTheChannel)
{
    const auto plugin = map.map (lv2test::pluginUri);
    const auto other = map.map ("urn:ostrevan:another-plugin");
    const auto unknown = map.map ("urn:ostrevan:morovin-midi:noSuchParameter");

    struct Get
    {
        std::int64_t frame;
        LV2_URID property, subject;
    };
    struct Row
    {
        const char* name;
        std::vector<Get> gets;
        bool answered;
    };
    const Row rows[] = {
        { "all properties", { { 5, 0, 0 } }, true },
        { "Link Ch", { { 5, linkCh, 0 } }, true },
        { "the plug-in's Link Ch", { { 5, linkCh, plugin } }, true },
        { "all the plug-in's properties", { { 5, 0, plugin } }, true },
        { "first of the block", { { 0, linkCh, 0 } }, true },
        { "last of the block", { { 63, linkCh, 0 } }, true },
        { "two requests, one answer", { { 5, 0, 0 }, { 40, linkCh, 0 } }, true },
        { "another plug-in's", { { 5, linkCh, other } }, false },
        { "another property", { { 5, unknown, 0 } }, false },
        { "no request", {}, false },
    };
    const std::vector<TimedMidi> midi = { { 0, { 0x90, 60, 100 } }, { 10, { 0x80, 60, 0 } }, { 63, { 0xB0, 7, 90 } } };

    auto instance = makeInstance();
    setChannel (*instance, 12.0f);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        runBlock (*instance,
                  64,
                  [&] (SequenceWriter& w)
                  {
                      // In time order, requests before MIDI on the same frame.
                      std::size_t m = 0;
                      for (const auto& get : row.gets)
                      {
                          for (; m < midi.size() && midi[m].frame < get.frame; ++m)
                              ASSERT_TRUE (w.midi (midi[m].frame, midi[m].bytes));
                          ASSERT_TRUE (w.patchGet (get.frame, get.property, get.subject));
                      }
                      for (; m < midi.size(); ++m)
                          ASSERT_TRUE (w.midi (midi[m].frame, midi[m].bytes));
                  });

        const auto out = readSequence (instance->output.sequence());
        ASSERT_EQ (out.size(), midi.size() + (row.answered ? 1 : 0));
        for (std::size_t i = 0; i < midi.size(); ++i)
        {
            EXPECT_EQ (out[i].type, urids.midiEvent) << "event " << i;
            EXPECT_EQ (out[i].frames, midi[i].frame) << "event " << i;
            EXPECT_EQ (out[i].body, midi[i].bytes) << "event " << i;
        }
        for (std::size_t i = 1; i < out.size(); ++i)
            EXPECT_LE (out[i - 1].frames, out[i].frames) << "events out of time order at " << i;
        if (row.answered)
        {
            PatchSet answer;
            ASSERT_TRUE (readPatchSet (out.back(), urids, answer));
            EXPECT_EQ (answer.property, linkCh);
            EXPECT_EQ (answer.valueType, urids.atomInt);
            EXPECT_EQ (answer.value, 12.0f);
            EXPECT_LT (out.back().frames, 64);
        }
        EXPECT_EQ (publishingChannel (*instance), 12) << "a request changes nothing";
    }

    // An output with no room left for the answer gets none, and stays whole.
    Instance cramped (*module, map, lv2test::sampleRate, maxBlock, 64);
    ASSERT_TRUE (cramped.isReady());
    writer.begin (cramped.input);
    ASSERT_TRUE (writer.patchGet (0, linkCh));
    writer.end();
    cramped.run (64);
    EXPECT_TRUE (readSequence (cramped.output.sequence()).empty());
}

//==============================================================================
// Two instances on one channel: the one that loses it moves, and once the
// plug-in's message thread has followed the move, the loser's next block
// reports the new channel on its output.
TEST_F (Lv2Host, AMoveIsReportedOnTheOutputPort)
{
    auto first = makeInstance();
    auto second = makeInstance();
    setChannel (*first, 3.0f);
    setChannel (*second, 3.0f);

    // The second's block that set its channel may already have lost it and
    // moved: the wrapper writes its reports after the plug-in's block, so a
    // message thread that follows the move meanwhile reports it there.
    std::vector<float> firstReports, secondReports = reportedChannels (*second);
    // Each pass runs a block of both; the message thread has its own pace.
    for (int pass = 0; pass < 20000 && firstReports.empty() && secondReports.empty(); ++pass)
    {
        runEmpty (*first);
        firstReports = reportedChannels (*first);
        runEmpty (*second);
        secondReports = reportedChannels (*second);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ASSERT_NE (firstReports.empty(), secondReports.empty()) << "exactly one instance reports a move";
    auto& mover = firstReports.empty() ? *second : *first;
    auto& stayer = firstReports.empty() ? *first : *second;
    const auto reports = firstReports.empty() ? secondReports : firstReports;

    ASSERT_EQ (reports.size(), 1u);
    const auto moved = (int)reports[0];
    EXPECT_EQ ((float)moved, reports[0]);
    EXPECT_NE (moved, 3);
    EXPECT_EQ (publishingChannel (mover), moved);
    EXPECT_EQ (publishingChannel (stayer), 3);
    // Reported once, not every block.
    EXPECT_TRUE (reportedChannels (mover).empty());
    EXPECT_NE (savedXml (mover).find ("value=\"" + std::to_string (moved) + ".0\""), std::string::npos)
        << savedXml (mover);
}

//==============================================================================
// While a move waits for the plug-in's message thread the parameter still
// holds the channel left; the answer is the channel moved to, where the
// instance publishes from its next block.
TEST_F (Lv2Host, TheAnswerDuringAMoveIsTheChannelMovedTo)
{
    lv2test::LinkHolder other;
    auto instance = makeInstance();
    ASSERT_TRUE (other.open());
    setChannel (*instance, 6.0f);
    other.hold (1);

    for (int move = 0; move < 5; ++move)
    {
        SCOPED_TRACE (move);
        const auto before = publishingChannel (*instance);
        other.hold (before);
        // The block that finds the channel taken moves, and is answered.
        runBlock (*instance, 64, [&] (SequenceWriter& w) { w.patchGet (0, linkCh); });
        const auto answers = reportedChannels (*instance);
        ASSERT_FALSE (answers.empty());
        const auto answer = (int)answers.back();
        EXPECT_NE (answer, before);
        EXPECT_EQ (publishingChannel (*instance), answer);
    }
}

//==============================================================================
// state:StateChanged tells a host that the instance changed its own state; a
// host marks its session modified on it. Only the instance's own moves send
// it: not a channel the host sets, a restore or an answer to patch:Get.
TEST_F (Lv2Host, OnlyTheInstancesOwnMovesReportAChangedState)
{
    const auto stateChanged = map.map (LV2_STATE__StateChanged);
    int notices = 0;
    std::vector<float> reports;
    const auto read = [&] (Instance& instance)
    {
        for (const auto& event : readSequence (instance.output.sequence()))
        {
            PatchSet set;
            if (readPatchSet (event, urids, set) && set.property == linkCh)
            {
                EXPECT_EQ (set.valueType, urids.atomInt) << "the channel goes out as the description's type";
                reports.push_back (set.value);
            }
            if ((event.type == urids.atomObject || event.type == urids.atomBlank) && event.body.size() >= 8)
            {
                LV2_URID otype = 0;
                std::memcpy (&otype, event.body.data() + 4, sizeof otype);
                notices += otype == stateChanged ? 1 : 0;
            }
        }
    };

    lv2test::LinkHolder other;
    auto instance = makeInstance();
    ASSERT_TRUE (other.open());
    // The host's own changes: a channel set, a state restored, a question.
    State saved;
    setChannel (*instance, 14.0f);
    read (*instance);
    ASSERT_EQ (instance->save (saved), LV2_STATE_SUCCESS);
    setChannel (*instance, 9.0f);
    read (*instance);
    ASSERT_EQ (instance->restore (saved), LV2_STATE_SUCCESS);
    runEmpty (*instance);
    read (*instance);
    runBlock (*instance, 64, [&] (SequenceWriter& w) { w.patchGet (0, 0); });
    read (*instance);
    EXPECT_EQ (reports, (std::vector<float> { 14.0f, 14.0f })) << "the restored channel, and the answer";
    EXPECT_EQ (publishingChannel (*instance), 14);
    read (*instance);

    // The instance's own: channel 14 taken, it moves to the first free one.
    // The notice comes once the plug-in's message thread has moved the
    // parameter; anything the host's changes had set off would be before it.
    reports.clear();
    // The parameter's patch:Set and the notice may come in one block or two.
    for (int pass = 0; pass < 20000 && (notices == 0 || reports.empty()); ++pass)
    {
        other.hold (14);
        runEmpty (*instance);
        read (*instance);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_EQ (notices, 1);
    EXPECT_EQ (reports, std::vector<float> { 1.0f }) << "the move, reported as a patch:Set";
    for (int i = 0; i < 10; ++i)
    {
        other.hold (14);
        runEmpty (*instance);
        read (*instance);
    }
    EXPECT_EQ (notices, 1) << "one notice per move";
    EXPECT_EQ (publishingChannel (*instance), 1);
}

//==============================================================================
TEST_F (Lv2Host, StateCarriesTheChannelIntoAFreshInstance)
{
    State state;
    {
        auto original = makeInstance();
        ASSERT_TRUE (original->hasStateInterface());
        setChannel (*original, 14.0f);
        ASSERT_EQ (original->save (state), LV2_STATE_SUCCESS);
    }

    ASSERT_EQ (state.size(), 1u);
    EXPECT_EQ (state[0].key, lv2test::stateUri);
    EXPECT_EQ (state[0].type, urids.atomString);
    EXPECT_EQ (state[0].flags, (std::uint32_t) (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));
    const std::string text (state[0].bytes.begin(), state[0].bytes.end());
    ASSERT_FALSE (text.empty());
    EXPECT_EQ (text.back(), '\0');

    // The text is the framework's encoding of the processor's blob.
    const auto blob = decodeState (text.c_str());
    EXPECT_EQ (encodeState (blob), text.c_str());
    const std::string xml (blob.begin() + 8, blob.end());
    EXPECT_NE (xml.find ("<PARAM id=\"linkCh\" value=\"14.0\"/>"), std::string::npos) << xml;

    auto restored = makeInstance();
    EXPECT_EQ (publishingChannel (*restored), 1);
    ASSERT_EQ (restored->restore (state), LV2_STATE_SUCCESS);
    runEmpty (*restored);
    EXPECT_EQ (reportedChannels (*restored), std::vector<float> { 14.0f }) << "the restored channel goes to the host";
    EXPECT_EQ (publishingChannel (*restored), 14);
}

//==============================================================================
TEST_F (Lv2Host, CorruptStatesAreRefused)
{
    struct Row
    {
        std::string name;
        State state;
        LV2_State_Status status;
    };
    const auto asText = [] (const std::string& text)
    {
        Bytes bytes (text.begin(), text.end());
        bytes.push_back (0);
        return bytes;
    };
    std::vector<Row> rows;
    for (const auto& blob : stateblobs::malformed())
        rows.push_back ({ blob.name,
                          { { lv2test::stateUri, urids.atomString, 0, asText (encodeState (blob.bytes)) } },
                          LV2_STATE_SUCCESS });
    rows.push_back ({ "no state value", {}, LV2_STATE_ERR_NO_PROPERTY });
    rows.push_back ({ "a value of another type",
                      { { lv2test::stateUri, urids.atomInt, 0, { 12, 0, 0, 0 } } },
                      LV2_STATE_ERR_BAD_TYPE });
    rows.push_back ({ "text without the framework's encoding",
                      { { lv2test::stateUri, urids.atomString, 0, asText ("<PARAMS/>") } },
                      LV2_STATE_SUCCESS });
    rows.push_back ({ "only a key the plug-in does not know",
                      { { std::string (lv2test::pluginUri) + ":unknown", urids.atomString, 0, asText ("<PARAMS/>") } },
                      LV2_STATE_ERR_NO_PROPERTY });
    // lilv holds a key once and refuses the state before the plug-in sees
    // it, although the value would move the instance to channel 3.
    rows.push_back ({ "the state value twice", {}, LV2_STATE_ERR_UNKNOWN });
    // The entry point's guard takes this for no state (see below).
    rows.push_back ({ "an encoding shorter than its count",
                      { { lv2test::stateUri, urids.atomString, 0, asText ("4000.VC2") } },
                      LV2_STATE_ERR_NO_PROPERTY });

    auto instance = makeInstance();
    setChannel (*instance, 7.0f);
    const auto before = savedText (*instance);
    ASSERT_NE (savedXml (*instance).find ("value=\"7.0\""), std::string::npos);
    auto onThree = decodeState (before.c_str());
    const std::string seven = "value=\"7.0\"";
    const auto at = std::search (onThree.begin(), onThree.end(), seven.begin(), seven.end());
    ASSERT_NE (at, onThree.end());
    at[7] = '3';
    const StateValue three { lv2test::stateUri, urids.atomString, 0, asText (encodeState (onThree)) };
    rows[rows.size() - 2].state = { three, three };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (instance->restore (row.state), row.status);
        runEmpty (*instance);
        EXPECT_TRUE (reportedChannels (*instance).empty());
        EXPECT_EQ (publishingChannel (*instance), 7);
        EXPECT_EQ (savedText (*instance), before);
    }

    // The value that came twice, once, moves the instance.
    EXPECT_EQ (instance->restore ({ three }), LV2_STATE_SUCCESS);
    EXPECT_EQ (publishingChannel (*instance), 3);
}

//==============================================================================
// The framework's wrapper decodes the state text before the plug-in sees any
// of it, and sizes its block from the count before the dot: a negative count,
// or one that wraps to a negative int, would ask for SIZE_MAX bytes and throw
// std::bad_alloc through restore() into the host, and a huge one that fits an
// int would take gigabytes before the plug-in's check refused them. The
// module's entry point treats a text whose count its bytes cannot fill as no
// state at all.
TEST_F (Lv2Host, AStateTextWhoseCountItsBytesCannotFillIsNoState)
{
    const auto stateOf = [this] (const char* text) {
        return State { { lv2test::stateUri, urids.atomString, 0, { text, text + std::strlen (text) + 1 } } };
    };
    auto instance = makeInstance();
    setChannel (*instance, 7.0f);

    for (const char* text : { "-1.AAAA", "4294967295.AAAA", "-2147483648.AA", "2147483647.AAAA", "9.AAAA" })
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (instance->restore (stateOf (text)), LV2_STATE_ERR_NO_PROPERTY);
        EXPECT_EQ (publishingChannel (*instance), 7);
    }

    // What the module saved itself passes the guard.
    State saved;
    ASSERT_EQ (instance->save (saved), LV2_STATE_SUCCESS);
    setChannel (*instance, 3.0f);
    EXPECT_EQ (instance->restore (saved), LV2_STATE_SUCCESS);
    EXPECT_EQ (publishingChannel (*instance), 7);
}

} // namespace

int main (int argc, char** argv) { return lv2test::runTests (argc, argv); }
