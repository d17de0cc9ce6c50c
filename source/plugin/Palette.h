// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include <juce_graphics/juce_graphics.h>

// The colours of the plug-in's window and of its stepper, named by what they
// paint. The editor's pixel tests check these exact values.
namespace palette
{
inline const juce::Colour panel { 0xFF08080Cu }; // the window's background
inline const juce::Colour accentLine { 0x80D9A441u }; // middle of the fading line along the top edge
inline const juce::Colour separator { 0x0FFFFFFFu }; // the rule under the title
inline const juce::Colour textBright { 0xFFF4F4F7u }; // title, the note, the stepper's value
inline const juce::Colour textMuted { 0xFFBDBDC8u }; // the subtitle, the stepper's arrows
inline const juce::Colour caption { 0xFF55555Fu }; // small captions, "NO NOTE"
inline const juce::Colour notePlaceholder { 0xFF2E2E38u }; // "--" while no note is held
inline const juce::Colour frequency { 0xFFA87DE8u }; // the frequency line
inline const juce::Colour outline { 0x1AFFFFFFu }; // the stepper's rounded border
inline const juce::Colour stepperText { 0xFFE7E2DAu }; // a stepper's text until its creator sets one
} // namespace palette
