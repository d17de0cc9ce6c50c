// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The built bundle, loaded through JUCE's VST3 host: MIDI passes through,
// host parameter changes reach the processor, state survives a round trip.
#include "hosts/hosted/HostedPlugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One MIDI event as sample position plus raw bytes; equality needs both, so comparing vectors of
// them also checks count and order.
struct Event
{
    int sample;
    std::vector<juce::uint8> bytes;

    bool operator== (const Event& other) const { return sample == other.sample && bytes == other.bytes; }
};

// Lets gtest print events in failure messages: "@", the position, a colon, then each byte in hex.
std::ostream& operator<< (std::ostream& os, const Event& e)
{
    os << "@" << e.sample << ":";
    for (auto b : e.bytes)
        os << " " << juce::String::toHexString ((int)b);
    return os;
}

// Copies each message's bytes out in the buffer's iteration order, so the result outlives the
// buffer.
std::vector<Event> eventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<Event> events;
    for (const auto m : buffer)
        events.push_back ({ m.samplePosition, { m.data, m.data + m.numBytes } });
    return events;
}

// The streams list events with non-decreasing positions, so the buffer holds them in the order
// written.
juce::MidiBuffer bufferOf (const std::vector<Event>& events)
{
    juce::MidiBuffer buffer;
    for (const auto& e : events)
        buffer.addEvent (e.bytes.data(), (int)e.bytes.size(), e.sample);
    return buffer;
}

// getValue is the parameter's normalised value, from 0 to 1.
float normalised (juce::AudioProcessorParameter& p) { return p.getValue(); }

void setAndFlush (juce::AudioPluginInstance& plugin, juce::AudioProcessorParameter& p, float value)
{
    p.setValueNotifyingHost (value);
    // The host hands queued parameter changes to the plug-in with the next block.
    hosted::process (plugin, {}, 32);
}
} // namespace

TEST (HostedShell, LoadsWithTheExpectedName)
{
    auto plugin = hosted::load();
    // ASSERT is needed here because load only reports its failure non-fatally.
    ASSERT_NE (plugin, nullptr);
    const auto description = plugin->getPluginDescription();
    EXPECT_EQ (description.name, "Morovin MIDI");
    EXPECT_EQ (description.manufacturerName, "Ostrevan");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_EQ (description.category, "Fx");
    // Zero inputs and outputs match process, which always runs with an audio buffer of no
    // channels.
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 0);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_TRUE (plugin->producesMidi());
}

TEST (HostedShell, MidiOutEqualsMidiIn)
{
    struct Stream
    {
        const char* name;
        int blockSize;
        std::vector<Event> events;
        // Defaults to a copy of events, which is initialised first because it is declared first;
        // only a stream that gives a third value expects output unlike its input.
        std::vector<Event> expected = events;
    };

    // Block sizes stay within the 512 the instance is prepared with; events at 255 of 256 and 511
    // of 512 check that a block's last frame is kept.
    const std::vector<Stream> streams = {
        { "nothing", 256, {} },
        { "one note at offset 0", 256, { { 0, { 0x90, 60, 100 } } } },
        { "note on and off at the last sample", 256, { { 0, { 0x90, 69, 1 } }, { 255, { 0x80, 69, 0 } } } },
        { "notes on several channels",
          512,
          { { 3, { 0x90, 60, 100 } },
            { 3, { 0x91, 64, 90 } },
            { 10, { 0x9F, 67, 80 } },
            { 100, { 0x81, 64, 0 } },
            { 200, { 0x8F, 67, 64 } },
            { 511, { 0x80, 60, 0 } } } },
        // VST3 events have no velocity-0 note-on: the host sends it as a note-off.
        { "velocity-0 note-on",
          128,
          { { 5, { 0x90, 62, 100 } }, { 6, { 0x90, 62, 0 } } },
          { { 5, { 0x90, 62, 100 } }, { 6, { 0x80, 62, 0 } } } },
        { "poly pressure", 128, { { 0, { 0x90, 62, 100 } }, { 50, { 0xA0, 62, 33 } } } },
        { "sysex", 256, { { 17, { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 } } } },
    };

    // One instance processes every stream in turn, so an event held back into a later block would
    // show up as a mismatch in the next stream.
    auto plugin = hosted::load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    for (const auto& s : streams)
    {
        const auto out = hosted::process (*plugin, bufferOf (s.events), s.blockSize);
        EXPECT_EQ (eventsOf (out), s.expected) << s.name;
    }
}

TEST (HostedShell, ControllerMessagesComeBackAsMidi)
{
    // A VST3 host turns controller, pressure and wheel messages into
    // parameter changes; the plug-in turns them back into MIDI.
    struct Stream
    {
        const char* name;
        std::vector<Event> events;
    };

    // Each stream expects exactly what it sends: frame, channel and value must survive the trip
    // through parameters.
    const std::vector<Stream> streams = {
        { "controller", { { 10, { 0xB0, 1, 64 } } } },
        { "all notes off", { { 0, { 0x90, 60, 90 } }, { 20, { 0xB0, 123, 0 } } } },
        { "all sound off on channel 5", { { 30, { 0xB4, 120, 0 } } } },
        { "channel pressure", { { 40, { 0xD2, 77 } } } },
        { "pitch wheel at the last sample", { { 255, { 0xE0, 0x00, 0x50 } } } },
        { "pitch wheel full up", { { 0, { 0xE3, 0x7F, 0x7F } } } },
    };

    // Prepared for and run with 256-sample blocks, so 255 is the last frame.
    auto plugin = hosted::load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    for (const auto& s : streams)
    {
        const auto out = hosted::process (*plugin, bufferOf (s.events), 256);
        EXPECT_EQ (eventsOf (out), s.events) << s.name;
    }
}

TEST (HostedShell, HostPitchBendParameterBecomesAPitchWheelMessage)
{
    auto plugin = hosted::load();
    ASSERT_NE (plugin, nullptr);
    // midiCcId (0, 129) works out to 0x6D636D00 + 129 = 0x6D636D81, the id this test treats as the
    // bend parameter.
    auto* bend = vst3hosting::parameterById (*plugin, hosted::midiCcId (0, 129));
    ASSERT_NE (bend, nullptr);

    // 0.5 should land on the wheel's centre, 8192, and 1.0 on its 14-bit top, 16383.
    for (auto [value, wheel] : { std::pair { 0.5f, 8192 }, std::pair { 1.0f, 16383 } })
    {
        bend->setValueNotifyingHost (value);
        const auto out = hosted::process (*plugin, {}, 128);
        const auto events = eventsOf (out);
        // ASSERT ends the test here, so events[0] below is read only when exactly one message came
        // back.
        ASSERT_EQ (events.size(), 1u) << value;
        const auto message = juce::MidiMessage (events[0].bytes.data(), (int)events[0].bytes.size());
        EXPECT_TRUE (message.isPitchWheel());
        // Parameter channel 0 comes out as channel 1 in JUCE's 1-based MIDI numbering.
        EXPECT_EQ (message.getChannel(), 1);
        EXPECT_EQ (message.getPitchWheelValue(), wheel) << value;
    }
}

TEST (HostedShell, StateRoundTripRestoresChannelAndBypass)
{
    auto plugin = hosted::load();
    ASSERT_NE (plugin, nullptr);
    auto* linkCh = vst3hosting::parameterById (*plugin, linkparameter::vst3Id);
    auto* bypass = vst3hosting::parameterById (*plugin, hosted::bypassId);
    ASSERT_NE (linkCh, nullptr);
    ASSERT_NE (bypass, nullptr);

    // Each change is flushed by a block before saving, so the saved state holds channel 7 with
    // bypass on.
    setAndFlush (*plugin, *linkCh, linkparameter::normalised (7));
    setAndFlush (*plugin, *bypass, 1.0f);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    const auto component = hosted::componentState (saved);
    // More than 15 bytes, so the 15-byte trailer read below stays inside the block.
    ASSERT_GT (component.getSize(), 15u);
    EXPECT_EQ (component.toString().substring (0, 4), "VC2!");
    const auto* bytes = static_cast<const char*> (component.getData());
    EXPECT_EQ (std::string (bytes + component.getSize() - 15, 15), "JUCEPrivateData");

    // Both values are moved away first, so only the restore can bring them back.
    setAndFlush (*plugin, *linkCh, linkparameter::normalised (21));
    setAndFlush (*plugin, *bypass, 0.0f);
    plugin->setStateInformation (saved.getData(), (int)saved.getSize());
    // Checked as a normalised float within a tolerance, and as text to see the channel number
    // itself.
    EXPECT_NEAR (normalised (*linkCh), linkparameter::normalised (7), 1e-6f);
    EXPECT_EQ (linkCh->getCurrentValueAsText(), "7");
    EXPECT_EQ (normalised (*bypass), 1.0f);

    // The processor's own blob, without the trailer, restores the channel
    // and leaves bypass as it is.
    const auto blobSize =
        9 + (size_t)juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (component.getData(), 4));
    // The blob must be shorter than the whole component state, so the trailer is cut off.
    ASSERT_LT (blobSize, component.getSize());
    juce::MemoryBlock blob (component.getData(), blobSize);
    const auto blobOnly = hosted::withComponentState (saved, blob);

    setAndFlush (*plugin, *linkCh, linkparameter::normalised (21));
    setAndFlush (*plugin, *bypass, 0.0f);
    // Bypass was just set to 0 and is expected to stay 0.
    plugin->setStateInformation (blobOnly.getData(), (int)blobOnly.getSize());
    EXPECT_EQ (linkCh->getCurrentValueAsText(), "7");
    EXPECT_EQ (normalised (*bypass), 0.0f);

    // Starting from the opposite values, bypass on and channel at 0, shows that bypass keeps
    // whatever it had rather than happening to match.
    setAndFlush (*plugin, *bypass, 1.0f);
    setAndFlush (*plugin, *linkCh, 0.0f);
    plugin->setStateInformation (blobOnly.getData(), (int)blobOnly.getSize());
    EXPECT_EQ (linkCh->getCurrentValueAsText(), "7");
    EXPECT_EQ (normalised (*bypass), 1.0f);
}
