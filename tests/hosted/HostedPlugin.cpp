/*
 * Loads the VST3 bundle named by the MOROVIN_TEST_BUNDLE environment variable, prepares it, runs
 * single MIDI-only blocks through it, and finds its parameters by VST3 id. It also reads and
 * replaces the base64 IComponent element inside the XML state a host saves.
 */
#include "hosted/HostedPlugin.h"

#include <gtest/gtest.h>

namespace hosted
{
// Empty when the variable is unset.
juce::String bundlePath()
{
    const auto* env = std::getenv ("MOROVIN_TEST_BUNDLE");
    return env != nullptr ? env : "";
}

std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath());
    // Failures are recorded with ADD_FAILURE and return null, so callers must check for null
    // before using the instance.
    if (types.isEmpty())
    {
        ADD_FAILURE() << "no plug-in found in " << bundlePath();
        return {};
    }

    juce::String error;
    // Only the first description found in the bundle is loaded.
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        ADD_FAILURE() << "could not load " << bundlePath() << ": " << error;
        return {};
    }
    // No audio channels in or out, matching the zero-channel buffers that process passes.
    instance->setPlayConfigDetails (0, 0, sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

juce::AudioProcessorParameter* parameterById (juce::AudioPluginInstance& plugin, juce::uint32 id)
{
    // Plain parameters are skipped; the id is compared as its decimal string, and null means no
    // match.
    for (auto* p : plugin.getParameters())
        if (auto* hp = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hp->getParameterID() == juce::String (id))
                return p;
    return nullptr;
}

juce::MidiBuffer process (juce::AudioPluginInstance& plugin, const juce::MidiBuffer& in, int numSamples)
{
    // The input MIDI is copied, so the caller's buffer is untouched and the result is what the
    // plug-in left.
    juce::AudioBuffer<float> audio (0, numSamples);
    juce::MidiBuffer midi (in);
    plugin.processBlock (audio, midi);
    return midi;
}

static std::unique_ptr<juce::XmlElement> parseHostState (const juce::MemoryBlock& hostState)
{
    return juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int)hostState.getSize());
}

juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock result;
    // Returns an empty block if the state does not parse or has no IComponent element.
    if (auto xml = parseHostState (hostState))
        if (auto* component = xml->getChildByName ("IComponent"))
            result.fromBase64Encoding (component->getAllSubText());
    return result;
}

juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    juce::MemoryBlock result;
    // An unparsable state gives an empty block; with no IComponent element, the state is
    // re-encoded unchanged.
    if (auto xml = parseHostState (hostState))
    {
        if (auto* element = xml->getChildByName ("IComponent"))
        {
            element->deleteAllChildElements();
            element->addTextElement (component.toBase64Encoding());
        }
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
    }
    return result;
}
} // namespace hosted
