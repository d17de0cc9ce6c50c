// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The tracker as the processor runs it: events spread over blocks, sample
// times, the display values and the untouched buffers.
#include "MidiEvents.h"
#include "RozeDireradid.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct Ev
{
    juce::uint64 time; // absolute sample time since prepareToPlay
    std::vector<juce::uint8> bytes;
};

struct Run
{
    int note;
    float frequency;
};

// Feeds the events to the processor in blocks of blockSize samples and
// returns the display values after the last block.
Run play (RozeDireradidProcessor& p, const std::vector<Ev>& events, int blockSize, juce::uint64 totalSamples)
{
    juce::AudioBuffer<float> audio (0, blockSize);
    size_t next = 0;
    for (juce::uint64 start = 0; start < totalSamples; start += (juce::uint64)blockSize)
    {
        juce::MidiBuffer midi;
        while (next < events.size() && events[next].time < start + (juce::uint64)blockSize)
        {
            const auto& e = events[next++];
            midi.addEvent (e.bytes.data(), (int)e.bytes.size(), (int)(e.time - start));
        }
        p.processBlock (audio, midi);
    }
    return { p.displayNote.load(), p.displayFrequency.load() };
}

std::vector<juce::uint8> on (int n) { return { 0x90, (juce::uint8)n, 100 }; }
std::vector<juce::uint8> off (int n) { return { 0x80, (juce::uint8)n, 0 }; }
} // namespace

TEST (ProcessorTracker, ScriptedSequencesAtSeveralRates)
{
    struct Case
    {
        const char* name;
        std::vector<Ev> events;
        int expectedNote; // at every rate unless the window matters
    };
    const std::vector<Case> cases = {
        { "nothing struck", {}, -1 },
        { "one note", { { 10, on (69) } }, 69 },
        { "chord in one block", { { 0, on (64) }, { 0, on (60) }, { 0, on (67) } }, 60 },
        { "release keeps the last note", { { 0, on (62) }, { 9000, off (62) } }, 62 },
        { "release all keys of a chord",
          { { 0, on (50) }, { 0, on (55) }, { 9000, off (50) }, { 9001, off (55) } },
          50 },
        { "velocity-0 release then new note", { { 0, on (48) }, { 100, { 0x90, 48, 0 } }, { 200, on (72) } }, 72 },
        { "note-off for an unheld note", { { 0, on (52) }, { 10, off (40) } }, 52 },
        { "all notes off keeps the note until a new one",
          { { 0, on (45) }, { 9000, { 0xB0, 123, 0 } }, { 20000, { 0xB3, 120, 0 } } },
          45 },
        { "all sound off then a new note", { { 0, on (45) }, { 10, { 0xB0, 120, 0 } }, { 20, on (70) } }, 70 },
        { "one note on two channels, released on the other",
          { { 0, on (57) }, { 1, { 0x95, 57, 80 } }, { 2, on (59) }, { 3, { 0x85, 57, 0 } } },
          59 },
        { "re-strike makes the held low note recent again",
          { { 0, on (40) }, { 20000, on (60) }, { 20100, on (40) } },
          40 },
        { "low note held long ago is not recent", { { 0, on (40) }, { 20000, on (60) } }, 60 },
    };

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 64, 441, 4096 })
            for (const auto& c : cases)
            {
                RozeDireradidProcessor p;
                p.prepareToPlay (rate, blockSize);
                const auto result = play (p, c.events, blockSize, 24000);
                EXPECT_EQ (result.note, c.expectedNote) << c.name << " @" << rate << "/" << blockSize;
                if (c.expectedNote >= 0)
                    EXPECT_EQ (result.frequency, tracker::frequencyFor (c.expectedNote, 8192)) << c.name;
                else
                    EXPECT_EQ (result.frequency, 0.0f) << c.name;
            }
}

TEST (ProcessorTracker, OnlyNotesHeldAtTheEndOfABlockAreChosen)
{
    // The choice is made once per block, from the notes still held.
    RozeDireradidProcessor p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (play (p, { { 0, on (60) }, { 100, off (60) } }, 512, 512).note, -1);
    EXPECT_EQ (play (p, { { 0, on (64) } }, 512, 512).note, 64);
    EXPECT_EQ (play (p, { { 0, on (50) }, { 10, off (50) } }, 512, 512).note, 64);
}

TEST (ProcessorTracker, WindowBoundaryCountsAcrossBlocks)
{
    struct Case
    {
        double rate;
        juce::uint64 secondAt;
        int expected;
    };
    // 60 struck at sample 0, 64 at secondAt; the window is rate * 0.03 samples.
    const Case cases[] = {
        { 48000.0, 1440, 60 }, { 48000.0, 1441, 64 }, { 44100.0, 1323, 60 },
        { 44100.0, 1324, 64 }, { 96000.0, 2880, 60 }, { 96000.0, 2881, 64 },
    };
    for (const auto& c : cases)
        for (int blockSize : { 1, 32, 1440, 3000 })
        {
            RozeDireradidProcessor p;
            p.prepareToPlay (c.rate, blockSize);
            const auto result = play (p, { { 0, on (60) }, { c.secondAt, on (64) } }, blockSize, 6000);
            EXPECT_EQ (result.note, c.expected) << c.rate << " " << c.secondAt << " block " << blockSize;
        }
}

TEST (ProcessorTracker, HundredAndTwentyEightNotesAtOnce)
{
    RozeDireradidProcessor p;
    p.prepareToPlay (48000.0, 512);
    std::vector<Ev> events;
    for (int n = 127; n >= 0; --n)
        events.push_back ({ 5, on (n) });
    EXPECT_EQ (play (p, events, 512, 512).note, 0);
    std::vector<Ev> releases;
    releases.reserve (128);
    for (int n = 0; n < 128; ++n)
        releases.push_back ({ 0, off (n) });
    EXPECT_EQ (play (p, releases, 512, 512).note, 0); // last choice stays after release
}

TEST (ProcessorTracker, PitchWheelMovesTheFrequencyAfterRelease)
{
    RozeDireradidProcessor p;
    p.prepareToPlay (48000.0, 256);
    auto r = play (p, { { 0, on (69) } }, 256, 256);
    EXPECT_EQ (r.frequency, 440.0f);
    r = play (p, { { 10, off (69) }, { 20, { 0xE0, 0, 0 } } }, 256, 256);
    EXPECT_EQ (r.note, 69);
    EXPECT_NEAR (r.frequency, 391.995f, 0.001f);
    r = play (p, { { 0, { 0xE7, 0x7F, 0x7F } } }, 256, 256);
    EXPECT_NEAR (r.frequency, 493.876f, 0.001f);
    r = play (p, { { 0, { 0xB0, 123, 0 } } }, 256, 256); // all notes off keeps the bend
    EXPECT_EQ (r.note, 69);
    EXPECT_NEAR (r.frequency, 493.876f, 0.001f);
}

TEST (ProcessorTracker, PrepareToPlayResetsTheTracker)
{
    RozeDireradidProcessor p;
    p.prepareToPlay (48000.0, 256);
    play (p, { { 0, on (60) }, { 0, { 0xE0, 0, 0x60 } } }, 256, 256);
    ASSERT_EQ (p.displayNote.load(), 60);

    p.prepareToPlay (44100.0, 128);
    EXPECT_EQ (p.displayNote.load(), -1);
    EXPECT_EQ (p.displayFrequency.load(), 0.0f);
    EXPECT_EQ (p.getPitchBend(), 8192);
    EXPECT_EQ (p.getTrackerSampleRate(), 44100.0);
    // The note held before the reset is forgotten: blocks show nothing until a new note.
    EXPECT_EQ (play (p, {}, 128, 1024).note, -1);
    EXPECT_EQ (p.displayFrequency.load(), 0.0f);
    // The window is 44.1 kHz's now: a note 1324 samples after another is past its 1323 samples.
    EXPECT_EQ (play (p, { { 0, on (50) }, { 1324, on (55) } }, 128, 2048).note, 55);
}

TEST (ProcessorTracker, BuffersAreLeftExactlyAsPassed)
{
    RozeDireradidProcessor p;
    p.prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;
    const juce::uint8 sysex[] = { 0xF0, 1, 2, 3, 0xF7 };
    midi.addEvent (juce::MidiMessage::noteOn (3, 60, (juce::uint8)90), 0);
    midi.addEvent (sysex, 5, 7);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 100), 7);
    midi.addEvent (juce::MidiMessage::allNotesOff (2), 63);
    const juce::MidiBuffer before (midi);

    juce::AudioBuffer<float> audio (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            audio.setSample (ch, i, (float)(i * (ch + 1)) * 0.01f);
    const juce::AudioBuffer<float> audioBefore (audio);

    p.processBlock (audio, midi);

    ASSERT_EQ (midi.getNumEvents(), before.getNumEvents());
    auto a = midi.begin();
    for (const auto b : before)
    {
        const auto m = *a++;
        EXPECT_EQ (m.samplePosition, b.samplePosition);
        ASSERT_EQ (m.numBytes, b.numBytes);
        EXPECT_EQ (std::memcmp (m.data, b.data, (size_t)b.numBytes), 0);
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ (audio.getSample (ch, i), audioBefore.getSample (ch, i));
}

// A negative time is the block's start: struck together with a note a few
// samples later, the lower note wins. Taken as a time before the clock began,
// it would wrap to the far future and stand alone as the newest.
TEST (ProcessorTracker, NegativeOffsetsCountAsZero)
{
    RozeDireradidProcessor p;
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> audio (0, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)90), -5);
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8)90), 10);
    p.processBlock (audio, midi);
    EXPECT_EQ (p.displayNote.load(), 40);
}

// processBlock reads the buffer's storage itself rather than through the
// framework's iterator: both must give the same events, sysex and
// single-byte messages, odd sizes and negative times included.
TEST (ProcessorTracker, MidiWalkMatchesTheFrameworksIterator)
{
    juce::Random random (7);
    for (int round = 0; round < 200; ++round)
    {
        juce::MidiBuffer buffer;
        const auto count = random.nextInt (40);
        for (int e = 0; e < count; ++e)
        {
            const auto kind = random.nextInt (4);
            std::vector<juce::uint8> bytes;
            if (kind == 0)
                bytes.push_back (0xF8);
            else if (kind == 1)
                for (int i = random.nextInt (300); i >= 0; --i) // sysex
                    bytes.push_back (bytes.empty() ? 0xF0 : (juce::uint8)random.nextInt (128));
            else
                for (const auto status : { kind == 2 ? 0x90 : 0xE3, random.nextInt (128), random.nextInt (128) })
                    bytes.push_back ((juce::uint8)status);
            if (kind == 1)
                bytes.push_back (0xF7);
            buffer.addEvent (bytes.data(), (int)bytes.size(), random.nextInt (600) - 50);
        }

        std::vector<juce::MidiMessageMetadata> walked;
        forEachMidiEvent (buffer,
                          [&walked] (const juce::uint8* data, int numBytes, int samplePosition) {
                              walked.push_back ({ data, numBytes, samplePosition });
                          });

        ASSERT_EQ ((int)walked.size(), buffer.getNumEvents());
        auto it = walked.begin();
        for (const auto event : buffer)
        {
            EXPECT_EQ (it->data, event.data);
            EXPECT_EQ (it->numBytes, event.numBytes);
            EXPECT_EQ (it->samplePosition, event.samplePosition);
            ++it;
        }
    }
}
