// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstring>

// Calls fn (data, numBytes, samplePosition) for every event of the buffer, in
// order. The framework's iterator is compiled out of line and costs two calls
// an event, a third of what an event costs the tracker; with the framework
// version whose storage this was checked against (the processor tests compare
// the walk with the iterator), this reads the storage in place: records of an
// int32 sample position, a uint16 size and that many bytes, back to back.
// Only the framework writes those records, each whole, so none is checked
// against the end (a check costs 4 instructions an event, an eighth of an
// event's cost). Any other version takes the iterator.
template<typename Fn>
inline void forEachMidiEvent (const juce::MidiBuffer& buffer, Fn&& fn) noexcept
{
#if JUCE_MAJOR_VERSION == 8 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 6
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
#else
    for (const auto metadata : buffer)
        fn (metadata.data, metadata.numBytes, metadata.samplePosition);
#endif
}
