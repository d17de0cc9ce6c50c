// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include <cstddef>
#include <cstdint>

// Note choice and frequency for the tracker that runs inside processBlock.
// Plain functions on plain data, so they can be checked without a host.
namespace tracker
{
// Notes struck within this many seconds of the newest one count as struck together.
constexpr double recentWindowSeconds = 0.03;
constexpr std::int32_t searchStart = 128;
constexpr std::int32_t bendCentre = 8192;
constexpr std::size_t maxHeldNotes = 128;

// The notes being held, one record per MIDI note number, so that a strike or
// a release finds its record at once however many notes are held. Fixed
// size: nothing in it ever allocates.
class HeldNotes
{
public:
    bool empty() const noexcept { return (held[0] | held[1]) == 0; }

    std::size_t size() const noexcept
    {
        return static_cast<std::size_t> (__builtin_popcountll (held[0]))
               + static_cast<std::size_t> (__builtin_popcountll (held[1]));
    }

    // note in 0..127
    bool contains (std::int32_t note) const noexcept { return (held[note >> 6] >> (note & 63)) & 1u; }

    // When the held note was last struck.
    std::uint64_t startOf (std::int32_t note) const noexcept { return start[note]; }

    // Holds the note (0..127) from sample time t, replacing an earlier strike of it.
    void strike (std::int32_t note, std::uint64_t t) noexcept
    {
        // A strike at or after every start seen is the newest, known or not;
        // striking the newest note earlier than before is the one strike that
        // can make another note the newest.
        if (t >= newestStart)
        {
            newestStart = t;
            newestKnown = true;
        }
        else if (contains (note) && start[note] == newestStart)
        {
            newestKnown = false;
        }
        start[note] = t;
        held[note >> 6] |= std::uint64_t { 1 } << (note & 63);
    }

    // Lets go of the note (0..127) if it is held.
    void release (std::int32_t note) noexcept
    {
        if (contains (note) && start[note] == newestStart)
            newestKnown = false;
        held[note >> 6] &= ~(std::uint64_t { 1 } << (note & 63));
    }

    void clear() noexcept
    {
        held[0] = held[1] = 0;
        newestStart = 0;
        newestKnown = true;
    }

    // The latest start among the held notes; 0 when none is held.
    std::uint64_t newest() const noexcept
    {
        if (! newestKnown)
        {
            // Only after the newest note was released or struck again: the
            // cost of a search is paid once per such change, not per event.
            std::uint64_t latest = 0;
            for (int w = 0; w < 2; ++w)
                for (auto bits = held[w]; bits != 0; bits &= bits - 1)
                {
                    const auto t = start[w * 64 + __builtin_ctzll (bits)];
                    latest = t > latest ? t : latest;
                }
            newestStart = latest;
            newestKnown = true;
        }
        return newestStart;
    }

    // The lowest held note whose start is at most `window` before `latest`;
    // searchStart when there is none.
    std::int32_t lowestSince (std::uint64_t latest, std::uint64_t window) const noexcept
    {
        // latest - start <= window is start + window >= latest without the
        // wrap-around.
        for (int w = 0; w < 2; ++w)
            for (auto bits = held[w]; bits != 0; bits &= bits - 1)
            {
                const auto note = w * 64 + __builtin_ctzll (bits);
                if (latest - start[note] <= window)
                    return note;
            }
        return searchStart;
    }

private:
    std::uint64_t held[2] {}; // bit n of word n / 64: note n is held
    // The latest start while newestKnown; otherwise at least as late as any.
    mutable std::uint64_t newestStart = 0;
    mutable bool newestKnown = true;
    std::uint64_t start[maxHeldNotes] {};
};

// sampleRate * 0.03, truncated to whole samples (1440 at 48 kHz).
std::uint64_t recentWindowSamples (double sampleRate) noexcept;

// Applies one MIDI event struck at sample time t to the held notes and the
// wheel; never reads a data byte the event does not have. Inline, as it runs
// once per event.
inline void applyEvent (HeldNotes& heldNotes,
                        std::int32_t& pitchBend,
                        const std::uint8_t* data,
                        int numBytes,
                        std::uint64_t t) noexcept
{
    // Every message acted on here has a status and two data bytes.
    if (data == nullptr || numBytes < 3)
        return;

    const auto kind = data[0] >> 4;
    const std::int32_t d1 = data[1];
    const std::int32_t d2 = data[2];

    // A data byte with its top bit set is no MIDI note.
    const bool isNoteNumber = d1 < 128;

    if (kind == 0x9 && d2 != 0)
    {
        if (isNoteNumber)
            heldNotes.strike (d1, t);
    }
    else if (kind == 0x8 || kind == 0x9)
    {
        if (isNoteNumber)
            heldNotes.release (d1);
    }
    else if (kind == 0xB && (d1 == 123 || d1 == 120))
    {
        heldNotes.clear();
    }
    else if (kind == 0xE)
    {
        pitchBend = d1 | (d2 << 7);
    }
}

// The lowest note among those struck within the window of the newest one;
// searchStart when no note is held.
inline std::int32_t chooseNote (const HeldNotes& heldNotes, std::uint64_t window) noexcept
{
    return heldNotes.lowestSince (heldNotes.newest(), window);
}

// 440 * 2^((note - 69 + 2 * (pitchBend - 8192) / 8192) / 12), in single
// precision; 0 for a note below 0.
float frequencyFor (std::int32_t note, std::int32_t pitchBend) noexcept;
} // namespace tracker
