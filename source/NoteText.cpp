/*
 * Formats a MIDI note number as a name with its octave, and a frequency in hertz with one decimal
 * place, as text for display.
 */
#include "NoteText.h"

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
    // Octave counts from -1, so note 60 gives "C" and 60 / 12 - 1 = 4, making "C4".
    return names[note % 12] + std::to_string (note / 12 - 1);
}

std::string frequencyText (float hz)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.1f Hz", static_cast<double> (hz));
    return text;
}
} // namespace notetext
