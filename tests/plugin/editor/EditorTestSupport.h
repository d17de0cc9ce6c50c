// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "ProcessorTestSupport.h"
#include "RozeDireradid.h"
#include "ScopedRegionName.h"
#include "StepperBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace juce::detail
{
// JUCE's own step of its message loop on Linux; the loop itself is not
// available to plug-in code, which never runs modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace editortest
{
// Delivers the messages already posted to this thread's message queue.
inline void dispatchPendingMessages()
{
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// A processor on a region of its own, so editor tests never share the link.
struct PrivateProcessor
{
    testcommon::ScopedRegionName name { "editor" };
    RozeDireradidProcessor processor { RozeDireradidProcessor::LinkOptions { name.c_str(), nowMillis } };
};

inline juce::MouseEvent mouseAt (juce::Component& c, float x, float y)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, { x, y }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, { x, y }, now, 1, false);
}

inline juce::MouseWheelDetails wheel (float deltaX, float deltaY)
{
    juce::MouseWheelDetails d {};
    d.deltaX = deltaX;
    d.deltaY = deltaY;
    return d;
}

using HostLog = testcommon::HostEventRecorder;
using testcommon::setLinkChannel;

} // namespace editortest
