#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstring>

// The walk below reads the MIDI buffer's storage as this framework version
// lays it out; a new version must be checked against it (the processor tests
// compare the walk with the framework's own iterator).
static_assert (JUCE_MAJOR_VERSION == 8 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 6,
               "check forEachMidiEvent against this version's MidiBuffer storage");

// Calls fn (data, numBytes, samplePosition) for every event of the buffer, in
// order. The framework's iterator is compiled out of line and costs two calls
// an event, a third of what an event costs the tracker; this reads the
// storage in place: records of an int32 sample position, a uint16 size and
// that many bytes, back to back.
template<typename Fn>
inline void forEachMidiEvent (const juce::MidiBuffer& buffer, Fn&& fn) noexcept
{
    constexpr int header = sizeof (std::int32_t) + sizeof (std::uint16_t);
    const auto* d = buffer.data.begin();
    const auto* end = buffer.data.end();
    while (end - d >= header)
    {
        std::int32_t samplePosition;
        std::uint16_t numBytes;
        std::memcpy (&samplePosition, d, sizeof (samplePosition));
        std::memcpy (&numBytes, d + sizeof (samplePosition), sizeof (numBytes));
        fn (d + header, static_cast<int> (numBytes), samplePosition);
        d += header + numBytes;
    }
}
