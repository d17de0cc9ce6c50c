// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// "Link Ch": a whole channel from 1 to 32, described to every format as the
// framework's integer parameter describes itself, except that a value that
// names no channel is ignored rather than clamped: a normalised value outside
// 0 to 1 or not a number (the framework's VST3 wrapper hands the processor's
// parameter changes over as the host sent them), and a plain value outside 1
// to 32 (a patch:Set of 0, a stale host value, through the LV2 wrapper).
class LinkChannelParameter final : public juce::RangedAudioParameter
{
public:
    // withoutSteps: described as continuous (hosts that keep a stepped
    // VST3 value as a whole number of its normalised value, see
    // linkparameter::hostTruncatesSteppedValues).
    explicit LinkChannelParameter (bool withoutSteps = false);

    int get() const noexcept { return juce::roundToInt (value.load()); }
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

private:
    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    int getNumSteps() const override;
    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

    const juce::NormalisableRange<float> range;
    const bool withoutSteps;
    std::atomic<float> value;
};
