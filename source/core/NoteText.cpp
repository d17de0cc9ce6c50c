// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "NoteText.h"

#include <charconv>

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
    // Locale-free: a host that sets its user's locale must not turn this into
    // "261,6 Hz", as printf's "%.1f" would. The text is "%.1f" in the C
    // locale all the same, "nan" and "inf" with their signs included. The
    // widest float takes 39 digits before the point.
    char text[64];
    const auto written =
        std::to_chars (text, text + sizeof (text), static_cast<double> (hz), std::chars_format::fixed, 1);
    return std::string (text, written.ptr) + " Hz";
}
} // namespace notetext
