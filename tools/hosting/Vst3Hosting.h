// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "LinkParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// What the project's own hosts (the player, the hosted tests) share: loading
// the bundle through JUCE's VST3 hosting and finding a parameter by its ID.
namespace vst3hosting
{
// The first plug-in in the bundle, prepared for a MIDI effect's empty buses.
inline std::unique_ptr<juce::AudioPluginInstance>
    load (const juce::String& bundle, double sampleRate, int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);
    if (types.isEmpty())
    {
        error = "no plug-in found";
        return {};
    }
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    if (instance != nullptr)
    {
        instance->setPlayConfigDetails (0, 0, sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
    }
    return instance;
}

// The host-side parameter with the given VST3 ID, or nullptr.
inline juce::AudioProcessorParameter* parameterById (juce::AudioPluginInstance& plugin, juce::uint32 id)
{
    for (auto* p : plugin.getParameters())
        if (auto* hp = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hp->getParameterID() == juce::String (id))
                return p;
    return nullptr;
}
} // namespace vst3hosting
