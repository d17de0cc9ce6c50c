// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "PitchTracker.h"

#include <cmath>

namespace tracker
{
// The test is false for NaN, so a NaN or non-positive rate gives an empty window and is never
// converted to an unsigned integer.
std::uint64_t recentWindowSamples (double sampleRate) noexcept
{
    const auto window = sampleRate * recentWindowSeconds;
    return window > 0.0 ? static_cast<std::uint64_t> (window) : 0;
}

float frequencyFor (std::int32_t note, std::int32_t pitchBend) noexcept
{
    if (note < 0)
        return 0.0f;

    // This is the bend in semitones, two at each end: 16383 gives 8191/8192 * 2, about 1.9998.
    auto b = static_cast<float> (pitchBend - bendCentre) * (1.0f / 8192.0f);
    b = b + b;
    auto x = (static_cast<float> (note) + (-69.0f)) + b;
    x = x / 12.0f;
    return std::exp2 (x) * 440.0f;
}
} // namespace tracker
