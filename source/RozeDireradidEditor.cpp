/*
 * Builds a fixed 300 by 200 window for a processor and paints it one solid dark colour.
 */
#include "RozeDireradidEditor.h"

#include "RozeDireradid.h"

RozeDireradidEditor::RozeDireradidEditor (RozeDireradidProcessor& p) : juce::AudioProcessorEditor (p), processorRef (p)
{
    setSize (300, 200);
}

RozeDireradidEditor::~RozeDireradidEditor() = default;

void RozeDireradidEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xFF08080Cu)); }
