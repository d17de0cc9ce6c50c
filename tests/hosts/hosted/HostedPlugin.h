// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "Vst3Hosting.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Loads the built bundle through JUCE's VST3 hosting, as a DAW would.
namespace hosted
{
juce::String bundlePath();

std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512);

// Runs one block with no audio channels; returns the MIDI the plug-in hands back.
juce::MidiBuffer process (juce::AudioPluginInstance& plugin, const juce::MidiBuffer& in, int numSamples);

constexpr juce::uint32 bypassId = 0x62797073u;
constexpr juce::uint32 midiCcId (int channel, int number)
{
    return 0x6D636D00u + (juce::uint32) (130 * channel + number);
}

// The component's own state inside JUCE's host-side state wrapper.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState);
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component);
} // namespace hosted
