// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "LinkChannelParameter.h"

#include "LinkParameter.h"

#include <limits>

namespace
{
// Whole steps from 1 to 32. A channel outside them, or not a number, snaps to
// no value at all (NaN) rather than to the nearest end: the framework's
// wrappers convert a host's plain value through this range (the LV2
// wrapper's patch:Set, a state's value), and setValue() then ignores it.
juce::NormalisableRange<float> channelRange()
{
    juce::NormalisableRange<float> range { static_cast<float> (linkparameter::minChannel),
                                           static_cast<float> (linkparameter::maxChannel),
                                           [] (float start, float end, float v)
                                           { return juce::jlimit (start, end, v * (end - start) + start); },
                                           [] (float start, float end, float v)
                                           { return juce::jlimit (0.0f, 1.0f, (v - start) / (end - start)); },
                                           [] (float, float, float v)
                                           {
                                               return linkparameter::isChannel (v)
                                                          ? static_cast<float> (juce::roundToInt (v))
                                                          : std::numeric_limits<float>::quiet_NaN();
                                           } };
    range.interval = 1.0f;
    return range;
}
} // namespace

LinkChannelParameter::LinkChannelParameter (bool withoutStepsForHost)
    : juce::RangedAudioParameter (juce::ParameterID { linkparameter::id, 0 }, linkparameter::name)
    , range (channelRange())
    , withoutSteps (withoutStepsForHost)
    , value (static_cast<float> (linkparameter::defaultChannel))
{
}

float LinkChannelParameter::getValue() const { return convertTo0to1 (value.load()); }

void LinkChannelParameter::setValue (float newValue)
{
    if (linkparameter::isNormalised (newValue))
        value = convertFrom0to1 (newValue);
}

float LinkChannelParameter::getDefaultValue() const
{
    return convertTo0to1 (static_cast<float> (linkparameter::defaultChannel));
}

int LinkChannelParameter::getNumSteps() const
{
    // The framework's own count for a continuous parameter, which its VST3
    // wrapper reports as no steps.
    if (withoutSteps)
        return juce::AudioProcessor::getDefaultNumParameterSteps();
    return static_cast<int> (range.getRange().getLength()) + 1;
}

juce::String LinkChannelParameter::getText (float normalisedValue, int) const
{
    return juce::String (static_cast<int> (convertFrom0to1 (normalisedValue)));
}

float LinkChannelParameter::getValueForText (const juce::String& text) const
{
    return convertTo0to1 (static_cast<float> (text.getIntValue()));
}
