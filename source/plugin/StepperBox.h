// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "Palette.h"

#include <juce_audio_processors/juce_audio_processors.h>

// A small box showing an integer parameter as "LABEL value", with up and down
// arrows in a 20-pixel column at its right edge. Click an arrow, drag
// vertically or turn the wheel to step it; every change is one complete host
// gesture, and the box shows every change of the parameter, whoever made it.
class StepperBox : public juce::Component
{
public:
    StepperBox (juce::RangedAudioParameter& parameter, juce::String label);
    ~StepperBox() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    int getValue() const noexcept { return value; }

private:
    int clamp (int candidate) const noexcept;
    void write (int newValue);

    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    juce::String label;
    int value = 1;
    int minValue;
    int maxValue;
    int dragStartValue = 1;
    float dragStartY = 0.0f;

public:
    // Set by the creator before the box is shown; they trigger no repaint.
    juce::Colour textColour = palette::stepperText;
    juce::Typeface::Ptr typeface;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepperBox)
};
