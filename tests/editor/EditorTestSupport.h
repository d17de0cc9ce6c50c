#pragma once

#include "RozeDireradid.h"
#include "StepperBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/mman.h>
#include <unistd.h>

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
    std::string name = "/morovin-editor-test-" + std::to_string (getpid());
    RozeDireradidProcessor processor { RozeDireradidProcessor::LinkOptions { name.c_str(), nowMillis } };
    ~PrivateProcessor() { shm_unlink (name.c_str()); }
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

// What a host hears of a processor's parameters, in order.
struct HostLog : juce::AudioProcessorListener
{
    std::vector<std::string> events;

    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float value) override
    {
        const auto* param = p->getParameters()[index];
        events.push_back ("set " + param->getText (value, 10).toStdString());
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { events.push_back ("begin"); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { events.push_back ("end"); }
};

inline void setChannel (RozeDireradidProcessor& p, int channel)
{
    auto* param = p.apvts.getParameter ("linkCh");
    param->setValueNotifyingHost (param->convertTo0to1 ((float)channel));
}
} // namespace editortest
