// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The stepper bound to the real link-channel parameter, driven by
// synthesised mouse events; a host-side listener hears every change.
#include "plugin/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace editortest;

namespace
{
// The link channel is set before the box is built, so the box's starting value comes from the
// parameter. The host listener is attached last, so that setup change is never logged.
struct Fixture
{
    PrivateProcessor owner;
    RozeDireradidProcessor& p = owner.processor;
    juce::RangedAudioParameter& param =
        *dynamic_cast<juce::RangedAudioParameter*> (p.apvts.getParameter (linkparameter::id));
    HostLog host;
    std::unique_ptr<StepperBox> box;

    explicit Fixture (int start)
    {
        setLinkChannel (p, start);
        box = std::make_unique<StepperBox> (param, "LINK");
        box->setSize (112, 32);
        p.addListener (&host);
    }
    // The destructor body runs before any member is destroyed, so the listener is removed while
    // both `host` and `p` still exist.
    ~Fixture() { p.removeListener (&host); }

    // Maps the normalised value back to a channel number, rounded. The cases use channels 1 to 32.
    int channel() const { return juce::roundToInt (param.convertFrom0to1 (param.getValue())); }
};

using Log = std::vector<std::string>;
} // namespace

TEST (StepperBox, ShowsTheParameterFromTheStart)
{
    Fixture f (7);
    EXPECT_EQ (f.box->getValue(), 7);
}

// Each case gets a fresh fixture. A press strictly right of x = 92 steps up above y = 16 and down
// at or below it. A step logs one begin/set/end triple; a press that changes nothing, including at
// 1 or 32, logs nothing.
TEST (StepperBox, PressesOnTheArrowColumn)
{
    struct Case
    {
        const char* name;
        int start;
        float x, y;
        int expected;
    };
    // 112 x 32: the arrow column starts after x = 92, the halves meet at y = 16.
    const Case cases[] = {
        { "up arrow", 5, 100.0f, 4.0f, 6 },
        { "down arrow", 5, 100.0f, 28.0f, 4 },
        { "just inside the column", 5, 92.01f, 2.0f, 6 },
        { "on the column's edge is outside", 5, 92.0f, 2.0f, 5 },
        { "on the middle line steps down", 5, 100.0f, 16.0f, 4 },
        { "just above the middle", 5, 100.0f, 15.99f, 6 },
        { "text area", 5, 40.0f, 4.0f, 5 },
        { "up at the top of the range", 32, 100.0f, 4.0f, 32 },
        { "down at the bottom of the range", 1, 100.0f, 28.0f, 1 },
    };
    for (const auto& c : cases)
    {
        Fixture f (c.start);
        f.box->mouseDown (mouseAt (*f.box, c.x, c.y));
        EXPECT_EQ (f.channel(), c.expected) << c.name;
        EXPECT_EQ (f.box->getValue(), c.expected) << c.name;
        if (c.expected == c.start)
            EXPECT_TRUE (f.host.events.empty()) << c.name;
        else
            EXPECT_EQ (f.host.events, (Log { "begin", "set " + std::to_string (c.expected), "end" })) << c.name;
    }
}

// Distance is measured from the press at y = 20: 9 pixels makes one step and 8 makes none. Each
// move that changes the value is its own gesture. In "up then back", y = 11 goes to 11 and y = 20
// returns to 10, giving two gestures.
TEST (StepperBox, DragsStepEveryNinePixels)
{
    struct Case
    {
        const char* name;
        int start;
        std::vector<float> path; // y positions after a press at y = 20 in the text area
        int expected;
        int gestures;
    };
    const Case cases[] = {
        { "8 up does nothing", 10, { 12.0f }, 10, 0 },
        { "9 up", 10, { 11.0f }, 11, 1 },
        { "18 up in one move", 10, { 2.0f }, 12, 1 },
        { "18 up in two moves", 10, { 11.0f, 2.0f }, 12, 2 },
        { "9 down", 10, { 29.0f }, 9, 1 },
        { "up then back", 10, { 11.0f, 20.0f }, 10, 2 },
        { "beyond the top", 31, { -100.0f }, 32, 1 },
        { "beyond the bottom", 2, { 300.0f }, 1, 1 },
    };
    for (const auto& c : cases)
    {
        Fixture f (c.start);
        f.box->mouseDown (mouseAt (*f.box, 40.0f, 20.0f));
        for (auto y : c.path)
            f.box->mouseDrag (mouseAt (*f.box, 70.0f, y));
        EXPECT_EQ (f.channel(), c.expected) << c.name;
        EXPECT_EQ ((int)f.host.events.size(), 3 * c.gestures) << c.name;
        // Only the outer entries of each triple are checked here; the value is checked through
        // `channel()`.
        for (size_t i = 0; i + 2 < f.host.events.size(); i += 3)
        {
            EXPECT_EQ (f.host.events[i], "begin") << c.name;
            EXPECT_EQ (f.host.events[i + 2], "end") << c.name;
        }
    }
}

// The drag to y = 13 is 9 pixels below the press, so it steps once from the arrow's result 6 down
// to 5, not from the starting 5.
TEST (StepperBox, DragAfterAnArrowCountsFromTheSteppedValue)
{
    Fixture f (5);
    f.box->mouseDown (mouseAt (*f.box, 100.0f, 4.0f));
    EXPECT_EQ (f.channel(), 6);
    f.box->mouseDrag (mouseAt (*f.box, 100.0f, 13.0f));
    EXPECT_EQ (f.channel(), 5);
    EXPECT_EQ (f.host.events, (Log { "begin", "set 6", "end", "begin", "set 5", "end" }));
}

// Only the sign counts. The vertical delta is used unless it is zero, then the horizontal one, and
// both zero does nothing.
TEST (StepperBox, WheelStepsOneWhateverTheDelta)
{
    struct Case
    {
        const char* name;
        int start;
        float dx, dy;
        int expected;
    };
    const Case cases[] = {
        { "tiny up", 10, 0.0f, 0.01f, 11 },          { "horizontal when vertical is zero", 10, -0.3f, 0.0f, 9 },
        { "vertical wins", 10, -5.0f, 0.2f, 11 },    { "both zero", 10, 0.0f, 0.0f, 10 },
        { "huge down", 10, 0.0f, -40.0f, 9 },        { "up at the top", 32, 0.0f, 1.0f, 32 },
        { "down at the bottom", 1, 0.0f, -1.0f, 1 },
    };
    for (const auto& c : cases)
    {
        Fixture f (c.start);
        f.box->mouseWheelMove (mouseAt (*f.box, 50.0f, 10.0f), wheel (c.dx, c.dy));
        EXPECT_EQ (f.channel(), c.expected) << c.name;
        EXPECT_EQ (f.host.events.size(), c.expected == c.start ? 0u : 3u) << c.name;
    }
}

// Changes on the message thread and from `setStateInformation` reach the box at once. A change
// from another thread shows only after the posted message is dispatched.
TEST (StepperBox, FollowsChangesMadeElsewhere)
{
    Fixture f (3);
    // Host automation on the message thread.
    setLinkChannel (f.p, 12);
    EXPECT_EQ (f.box->getValue(), 12);

    // A restored state.
    juce::MemoryBlock state;
    setLinkChannel (f.p, 20);
    f.p.getStateInformation (state);
    setLinkChannel (f.p, 1);
    EXPECT_EQ (f.box->getValue(), 1);
    f.p.setStateInformation (state.getData(), (int)state.getSize());
    EXPECT_EQ (f.box->getValue(), 20);

    // A change from another thread arrives through the message loop.
    std::thread other ([&] { setLinkChannel (f.p, 25); });
    other.join();
    EXPECT_EQ (f.box->getValue(), 20);
    dispatchPendingMessages();
    EXPECT_EQ (f.box->getValue(), 25);
}

TEST (StepperBox, FollowsTheProcessorsOwnMove)
{
    Fixture f (1);
    // Another instance with the smallest identity there is holds channel 1.
    auto& slot = const_cast<LinkRegion*> (f.p.getLinkRegion())->slots[0];
    slot.ownerId = 1;
    slot.heartbeatMs = nowMillis() + 60000;
    f.p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> audio (0, 64);
    juce::MidiBuffer midi;
    f.p.processBlock (audio, midi);
    // Delivers the pending async update. The processor's own move reaches the host as a bare "set
    // 2", with no begin or end.
    f.p.handleUpdateNowIfNeeded();
    EXPECT_EQ (f.box->getValue(), 2);
    EXPECT_EQ (f.host.events, (Log { "set 2" }));
}
