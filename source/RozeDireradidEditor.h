/*
 * Declares the editor window, which keeps a reference to its processor; the processor is only
 * forward-declared here, so this header needs no definition of it.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class RozeDireradidProcessor;

// The plug-in's fixed-size window.
class RozeDireradidEditor : public juce::AudioProcessorEditor
{
public:
    explicit RozeDireradidEditor (RozeDireradidProcessor& p);
    ~RozeDireradidEditor() override;

    void paint (juce::Graphics& g) override;

private:
    RozeDireradidProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RozeDireradidEditor)
};
