// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "hosts/hosted/HostedPlugin.h"

#include "Vst3Hosting.h"

#include <gtest/gtest.h>

namespace hosted
{
// Each call reads MOROVIN_TEST_BUNDLE afresh; an unset variable gives an empty path rather than a
// null pointer.
juce::String bundlePath()
{
    const auto* env = std::getenv ("MOROVIN_TEST_BUNDLE");
    return env != nullptr ? env : "";
}

// A failed load becomes a non-fatal test failure carrying the hosting error, and null is still
// returned, so each caller must stop on null itself.
std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize)
{
    juce::String error;
    auto instance = vst3hosting::load (bundlePath(), sampleRate, blockSize, error);
    if (instance == nullptr)
        ADD_FAILURE() << "could not load " << bundlePath() << ": " << error;
    return instance;
}

juce::MidiBuffer process (juce::AudioPluginInstance& plugin, const juce::MidiBuffer& in, int numSamples)
{
    // Zero channels but numSamples frames: the length bounds the MIDI sample positions while no
    // audio is touched.
    juce::AudioBuffer<float> audio (0, numSamples);
    // processBlock rewrites the MIDI buffer in place, so working on a copy leaves the caller's
    // input unchanged.
    juce::MidiBuffer midi (in);
    plugin.processBlock (audio, midi);
    return midi;
}

static std::unique_ptr<juce::XmlElement> parseHostState (const juce::MemoryBlock& hostState)
{
    return juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int)hostState.getSize());
}

// Gives an empty block when the state does not parse or has no IComponent child; otherwise that
// child's text decoded from base64.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock result;
    if (auto xml = parseHostState (hostState))
        if (auto* component = xml->getChildByName ("IComponent"))
            result.fromBase64Encoding (component->getAllSubText());
    return result;
}

// A state without an IComponent child comes back re-serialised unchanged; one that does not parse
// yields an empty block.
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    juce::MemoryBlock result;
    if (auto xml = parseHostState (hostState))
    {
        if (auto* element = xml->getChildByName ("IComponent"))
        {
            // Drops the old text so the new base64 is the element's only content.
            element->deleteAllChildElements();
            element->addTextElement (component.toBase64Encoding());
        }
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
    }
    return result;
}
} // namespace hosted
