// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "LinkParameter.h"
#include "RozeDireradid.h"

#include <string>
#include <vector>

namespace testcommon
{
// The link channel the processor's parameter holds now.
inline int linkChannel (RozeDireradidProcessor& p)
{
    return juce::roundToInt (p.apvts.getRawParameterValue (linkparameter::id)->load());
}

// Sets the link channel as a host's automation would: value and notification.
inline void setLinkChannel (RozeDireradidProcessor& p, int channel)
{
    auto* param = p.apvts.getParameter (linkparameter::id);
    param->setValueNotifyingHost (param->convertTo0to1 (static_cast<float> (channel)));
}

// What a host hears of a processor's parameters, in order: "begin", "set "
// and the parameter's text of the value, "end"; and "state" for a change of
// state beyond the parameters (the LV2 wrapper's state:StateChanged).
struct HostEventRecorder : juce::AudioProcessorListener
{
    std::vector<std::string> events;

    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float value) override
    {
        const auto* param = p->getParameters()[index];
        events.push_back ("set " + param->getText (value, 10).toStdString());
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            events.push_back ("state");
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { events.push_back ("begin"); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { events.push_back ("end"); }
};
} // namespace testcommon
