// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// The floor a host's user compares a MIDI effect against: built from the same
// framework with the same settings as the plug-in, it hands its MIDI back and
// does nothing else. Its window is as large as the plug-in's and only fills
// its background, so opening it measures the framework's share alone. The
// processBlock benchmark runs it in-process as its floor.
#include <juce_audio_processors/juce_audio_processors.h>

namespace emptyeffect
{
class EmptyMidiEditor : public juce::AudioProcessorEditor
{
public:
    explicit EmptyMidiEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (300, 200); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

class EmptyMidiEffect : public juce::AudioProcessor
{
public:
    EmptyMidiEffect() : juce::AudioProcessor (BusesProperties()) {}

    const juce::String getName() const override { return "Empty MIDI Effect"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return new EmptyMidiEditor (*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmptyMidiEffect)
};
} // namespace emptyeffect
