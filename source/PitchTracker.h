#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Note choice and frequency for the tracker that runs inside processBlock.
// Plain functions on plain data, so they can be checked without a host.
namespace tracker
{
struct HeldNote
{
    std::int32_t note;
    std::uint64_t startSample;
};

// Notes struck within this many seconds of the newest one count as struck together.
constexpr double recentWindowSeconds = 0.03;
constexpr std::int32_t searchStart = 128;
constexpr std::int32_t bendCentre = 8192;
constexpr std::size_t maxHeldNotes = 128;

// sampleRate * 0.03, truncated to whole samples (1440 at 48 kHz).
std::uint64_t recentWindowSamples (double sampleRate) noexcept;

// Applies one MIDI event struck at sample time t to the held notes and the
// wheel. Never allocates while heldNotes has room for every MIDI note number;
// never reads a data byte the event does not have.
void applyEvent (std::vector<HeldNote>& heldNotes,
                 std::int32_t& pitchBend,
                 const std::uint8_t* data,
                 int numBytes,
                 std::uint64_t t) noexcept;

// The lowest note among those struck within the window of the newest one.
// heldNotes must not be empty.
std::int32_t chooseNote (const std::vector<HeldNote>& heldNotes, std::uint64_t window) noexcept;

// 440 * 2^((note - 69 + 2 * (pitchBend - 8192) / 8192) / 12), in single
// precision; 0 for a note below 0.
float frequencyFor (std::int32_t note, std::int32_t pitchBend) noexcept;
} // namespace tracker
