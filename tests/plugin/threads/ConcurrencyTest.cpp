// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Two instances on one region, each with its own audio thread, while the
// message thread runs the window, the stepper, moves and state save/restore:
// the combination ThreadSanitizer needs to see (scripts/test.sh runs this
// under it), and one that must settle the instances on distinct channels.
#include "plugin/editor/EditorTestSupport.h"

#include "RozeDireradidEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace editortest;

namespace
{
void audioLoop (RozeDireradidProcessor& p, std::atomic<bool>& running, unsigned seed)
{
    std::mt19937 rng (seed);
    juce::AudioBuffer<float> audio (0, 64);
    juce::MidiBuffer midi;
    while (running)
    {
        midi.clear();
        const auto kind = rng() % 4;
        const auto note = (int)(36 + rng() % 48);
        if (kind == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8)90), 3);
        else if (kind == 1)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 5);
        else if (kind == 2)
            midi.addEvent (juce::MidiMessage::pitchWheel (1, (int)(rng() % 16384)), 7);
        p.processBlock (audio, midi);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
}
} // namespace

TEST (Concurrency, AudioMessageThreadAndAnotherInstance)
{
    const testcommon::ScopedRegionName name ("concurrency");
    {
        RozeDireradidProcessor a ({ name.c_str(), nowMillis });
        RozeDireradidProcessor b ({ name.c_str(), nowMillis });
        a.prepareToPlay (48000.0, 64);
        b.prepareToPlay (48000.0, 64);
        auto editor = std::make_unique<RozeDireradidEditor> (a);

        std::atomic<bool> running { true };
        std::thread audioA ([&] { audioLoop (a, running, 1); });
        std::thread audioB ([&] { audioLoop (b, running, 2); });

        juce::MemoryBlock state;
        const auto end = juce::Time::getMillisecondCounter() + 1500;
        for (int i = 0; juce::Time::getMillisecondCounter() < end; ++i)
        {
            dispatchPendingMessages(); // moves and the stepper's updates
            editor->timerCallback();
            if (i % 10 == 0)
                (void)editor->createComponentSnapshot (editor->getLocalBounds());
            if (i % 25 == 0)
            {
                b.getStateInformation (state);
                b.setStateInformation (state.getData(), (int)state.getSize());
            }
            if (i % 40 == 0)
            {
                // The user steps channel A; it may land on B's channel and move again.
                auto* stepper = editor->getStepper();
                stepper->mouseWheelMove (mouseAt (*stepper, 10.0f, 10.0f), wheel (0.0f, i % 80 == 0 ? 1.0f : -1.0f));
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        running = false;
        audioA.join();
        audioB.join();
        dispatchPendingMessages();

        // With both quiet, another block each and a last round of moves settles them apart.
        juce::AudioBuffer<float> audio (0, 64);
        juce::MidiBuffer none;
        for (int round = 0; round < 3; ++round)
        {
            a.processBlock (audio, none);
            b.processBlock (audio, none);
            dispatchPendingMessages();
        }
        const auto channelA = testcommon::linkChannel (a);
        const auto channelB = testcommon::linkChannel (b);
        EXPECT_NE (channelA, channelB);
        EXPECT_EQ (editor->getStepper()->getValue(), channelA);
        editor.reset();
    }
}
