#include "PitchTracker.h"

#include <algorithm>
#include <cmath>

namespace tracker
{
std::uint64_t recentWindowSamples (double sampleRate) noexcept
{
    const auto window = sampleRate * recentWindowSeconds;
    return window > 0.0 ? static_cast<std::uint64_t> (window) : 0;
}

static void removeNote (std::vector<HeldNote>& heldNotes, std::int32_t note) noexcept
{
    // erase never gives storage back, so this stays allocation-free.
    heldNotes.erase (
        std::remove_if (heldNotes.begin(), heldNotes.end(), [note] (const HeldNote& h) { return h.note == note; }),
        heldNotes.end());
}

void applyEvent (std::vector<HeldNote>& heldNotes,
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

    // A data byte with its top bit set is no MIDI note; keeping it would let
    // the list outgrow the 128 records reserved for it.
    const bool isNoteNumber = d1 < 128;

    if (kind == 0x9 && d2 != 0)
    {
        if (! isNoteNumber)
            return;
        removeNote (heldNotes, d1);
        heldNotes.push_back ({ d1, t });
    }
    else if (kind == 0x8 || kind == 0x9)
    {
        removeNote (heldNotes, d1);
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

std::int32_t chooseNote (const std::vector<HeldNote>& heldNotes, std::uint64_t window) noexcept
{
    std::uint64_t newest = 0;
    for (const auto& h : heldNotes)
        newest = std::max (newest, h.startSample);

    // newest - start <= window is start + window >= newest without the
    // wrap-around, so the newest note always takes part.
    std::int32_t note = searchStart;
    for (const auto& h : heldNotes)
        if (newest - h.startSample <= window)
            note = std::min (note, h.note);
    return note;
}

float frequencyFor (std::int32_t note, std::int32_t pitchBend) noexcept
{
    if (note < 0)
        return 0.0f;

    auto b = static_cast<float> (pitchBend - bendCentre) * (1.0f / 8192.0f);
    b = b + b;
    auto x = (static_cast<float> (note) + (-69.0f)) + b;
    x = x / 12.0f;
    return std::exp2 (x) * 440.0f;
}
} // namespace tracker
