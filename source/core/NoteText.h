// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include <cstdint>
#include <string>

// The one way note numbers and frequencies become text, for the window, the
// player and the link monitor alike.
namespace notetext
{
// Sharps, with middle C (60) as "C4": "C-1" to "G9"; "--" for -1, the note
// a publisher writes when it has none; "?" and the number for anything else.
std::string noteName (std::int32_t note);

// One decimal and " Hz": "261.6 Hz".
std::string frequencyText (float hz);
} // namespace notetext
