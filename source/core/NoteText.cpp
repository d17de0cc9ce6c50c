// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "NoteText.h"

#include <cmath>
#include <cstdio>

namespace notetext
{
std::string noteName (std::int32_t note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    if (note == -1)
        return "--";
    if (note < 0 || note > 127)
        return "?" + std::to_string (note);
    return names[note % 12] + std::to_string (note / 12 - 1);
}

std::string frequencyText (float hz)
{
    // The text printf's "%.1f" gives in the C locale, without %f itself,
    // which writes the locale's decimal separator: a host that sets its
    // user's locale would otherwise show "261,6 Hz". A float times ten is
    // exact in a double, and nearbyint rounds half to even as printf does.
    const double value = static_cast<double> (hz);
    std::string text;
    if (std::isnan (value))
        text = std::signbit (value) ? "-nan" : "nan";
    else if (std::isinf (value))
        text = value < 0 ? "-inf" : "inf";
    else
    {
        char digits[64];
        std::snprintf (digits, sizeof (digits), "%02.0f", std::nearbyint (std::fabs (value) * 10.0));
        text = digits;
        text.insert (text.size() - 1, ".");
        if (std::signbit (value))
            text.insert (0, "-");
    }
    return text + " Hz";
}
} // namespace notetext
