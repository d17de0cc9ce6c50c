// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Arbitrary MIDI bytes and block sizes through processBlock: the MIDI comes
// back untouched, note and frequency stay in range, and the tracker never
// reads a byte an event does not have (each event is also fed to it from an
// exact-size heap copy, so AddressSanitizer sees any overread). Those copies
// go to held notes of their own, struck at times that also run backwards,
// and their answers are checked against a plain model of the same rules:
// which notes are held, and which one is chosen (the held notes keep their
// newest start up to date incrementally; the model searches every time).
//
// Input: [block size byte] then events of [offset byte][length byte][bytes...].
#include "RozeDireradid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace
{
// The held notes as the rules define them, searched in full on every question.
struct Model
{
    bool held[tracker::maxHeldNotes] {};
    std::uint64_t start[tracker::maxHeldNotes] {};

    void apply (const std::uint8_t* data, size_t length, std::uint64_t t)
    {
        if (length < 3)
            return;
        const int kind = data[0] >> 4, d1 = data[1], d2 = data[2];
        if ((kind == 0x8 || kind == 0x9) && d1 < 128)
        {
            held[d1] = kind == 0x9 && d2 != 0;
            if (held[d1])
                start[d1] = t;
        }
        else if (kind == 0xB && (d1 == 123 || d1 == 120))
        {
            std::fill (std::begin (held), std::end (held), false);
        }
    }

    std::int32_t choose (std::uint64_t window) const
    {
        std::uint64_t newest = 0;
        for (size_t n = 0; n < tracker::maxHeldNotes; ++n)
            if (held[n])
                newest = std::max (newest, start[n]);
        for (size_t n = 0; n < tracker::maxHeldNotes; ++n)
            if (held[n] && newest - start[n] <= window)
                return static_cast<std::int32_t> (n);
        return tracker::searchStart;
    }
};

struct World
{
    juce::ScopedJuceInitialiser_GUI juce;
    RozeDireradidProcessor processor { { "/morovin-fuzz-process", nowMillis } };
    tracker::HeldNotes held;
    Model model;
    std::int32_t bend = 8192;
    std::uint64_t clock = 1'000'000;

    World() { processor.prepareToPlay (48000.0, 1024); }
};

World* world = nullptr;
} // namespace

// libFuzzer's entry points, declared as its own header would.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    world = new World(); // lives for the whole run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int blockSize = (int)data[0] * 4; // 0 to 1020 samples
    juce::MidiBuffer midi;
    size_t at = 1;
    while (at + 2 <= size)
    {
        const int offset = (int)data[at] * 4 - 16; // a few negative offsets too
        const size_t length = juce::jmin ((size_t)data[at + 1] % 9, size - at - 2);
        const auto stepsBack = static_cast<std::uint64_t> (data[at + 1] >> 6); // 0 to 3
        const auto* bytes = data + at + 2;
        at += 2 + length;
        if (length == 0)
            continue;
        midi.addEvent (bytes, (int)length, offset);

        std::unique_ptr<std::uint8_t[]> exact (new std::uint8_t[length]);
        std::memcpy (exact.get(), bytes, length);
        // Mostly forward in time, sometimes back, so strikes land before
        // the newest start as well as after it.
        world->clock += static_cast<std::uint64_t> (offset + 16) * 8;
        const auto t = world->clock - stepsBack * 1000;
        tracker::applyEvent (world->held, world->bend, exact.get(), (int)length, t);
        world->model.apply (exact.get(), length, t);

        for (size_t n = 0; n < tracker::maxHeldNotes; ++n)
            if (world->held.contains (static_cast<std::int32_t> (n)) != world->model.held[n])
                std::abort();
        constexpr std::uint64_t window = 1440;
        if (tracker::chooseNote (world->held, window) != world->model.choose (window))
            std::abort();
    }

    const juce::MidiBuffer before (midi);
    juce::AudioBuffer<float> audio (0, blockSize);
    world->processor.processBlock (audio, midi);

    if (midi.getNumEvents() != before.getNumEvents())
        std::abort();
    auto it = before.begin();
    for (const auto m : midi)
    {
        const auto b = *it++;
        if (m.samplePosition != b.samplePosition || m.numBytes != b.numBytes
            || std::memcmp (m.data, b.data, (size_t)m.numBytes) != 0)
            std::abort();
    }

    const auto note = world->processor.displayNote.load();
    const auto frequency = world->processor.displayFrequency.load();
    if (note < -1 || note > 127)
        std::abort();
    if (note == -1 ? ! juce::exactlyEqual (frequency, 0.0f) : ! (std::isfinite (frequency) && frequency > 0.0f))
        std::abort();
    return 0;
}
