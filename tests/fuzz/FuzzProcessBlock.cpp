// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Arbitrary MIDI bytes and block sizes through processBlock: the MIDI comes
// back untouched, note and frequency stay in range, and the tracker never
// reads a byte an event does not have (each event is also fed to it from an
// exact-size heap copy, so AddressSanitizer sees any overread).
//
// Input: [block size byte] then events of [offset byte][length byte][bytes...].
#include "RozeDireradid.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
struct World
{
    juce::ScopedJuceInitialiser_GUI juce;
    RozeDireradidProcessor processor { { "/morovin-fuzz-process", nowMillis } };
    tracker::HeldNotes held;
    std::int32_t bend = 8192;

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
        const auto* bytes = data + at + 2;
        at += 2 + length;
        if (length == 0)
            continue;
        midi.addEvent (bytes, (int)length, offset);

        std::unique_ptr<std::uint8_t[]> exact (new std::uint8_t[length]);
        std::memcpy (exact.get(), bytes, length);
        tracker::applyEvent (world->held, world->bend, exact.get(), (int)length, 0);
        if (world->held.size() > tracker::maxHeldNotes)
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
