// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "StepperBox.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class RozeDireradidProcessor;

// The plug-in's fixed 300 x 200 window: logo, title, the current note and
// its frequency, and the link-channel stepper. It repaints when the note
// shown by the processor changes.
class RozeDireradidEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    // The embedded files the window is drawn with; tests swap them out.
    struct Assets
    {
        const void* groteskBold;
        size_t groteskBoldSize;
        const void* monoRegular;
        size_t monoRegularSize;
        const void* monoSemiBold;
        size_t monoSemiBoldSize;
        const void* logo;
        size_t logoSize;

        static Assets embedded();
    };

    explicit RozeDireradidEditor (RozeDireradidProcessor& p);
    RozeDireradidEditor (RozeDireradidProcessor& p, const Assets& assets);
    ~RozeDireradidEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // A font of the given typeface, height in pixels and extra kerning; the
    // framework's default face when the typeface could not be made.
    juce::Font f (const juce::Typeface::Ptr& typeface, float height, float extraKerning) const;

    // "C4", "C#4", "A4"...: sharp names, middle C in octave 4.
    static juce::String noteText (int note);
    // One decimal and the unit: "440.0 Hz".
    static juce::String frequencyText (float frequency);

    StepperBox* getStepper() const noexcept { return linkStepper.get(); }
    int getLastPolledNote() const noexcept { return lastPolledNote; }

private:
    RozeDireradidProcessor& processorRef;
    std::unique_ptr<StepperBox> linkStepper;
    juce::Typeface::Ptr groteskBold;
    juce::Typeface::Ptr monoRegular;
    juce::Typeface::Ptr monoSemiBold;
    juce::Image logoImage;
    int lastPolledNote = -2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RozeDireradidEditor)
};
