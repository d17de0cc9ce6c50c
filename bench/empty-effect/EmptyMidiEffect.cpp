// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "EmptyMidiEffect.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new emptyeffect::EmptyMidiEffect(); }
