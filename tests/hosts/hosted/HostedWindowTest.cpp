// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The plug-in's own window, opened by a host from the real bundle in a real
// X window (under Xvfb), again and again while audio blocks run.
#include "hosts/hosted/HostedPlugin.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <thread>

namespace
{
// Without a window manager, Xvfb answers some of the framework's requests
// with harmless errors; Xlib's default handler would end the process.
int lenientErrorHandler (Display*, XErrorEvent*) { return 0; }
} // namespace

TEST (HostedWindow, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    // Run by hand without the window test's environment it stays out of the
    // way; asked to run, it fails without a display instead of skipping.
    if (std::getenv ("MOROVIN_WINDOW_TESTS") == nullptr)
        GTEST_SKIP() << "runs under Xvfb as the 'window' test";
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the window test needs a display: run it under xvfb-run";
    XSetErrorHandler (lenientErrorHandler);

    auto plugin = hosted::load (48000.0, 64);
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->hasEditor());

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            int note = 40;
            while (running)
            {
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8)100), 0);
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 32);
                note = note == 80 ? 40 : note + 1;
                hosted::process (*plugin, midi, 64);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

    for (int round = 0; round < 6; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
        ASSERT_NE (editor, nullptr) << round;
        EXPECT_EQ (editor->getWidth(), 300) << round;
        EXPECT_EQ (editor->getHeight(), 200) << round;
        editor->addToDesktop (0);
        editor->setVisible (true);
        EXPECT_TRUE (editor->isOnDesktop());
        // Long enough for several of the window's 33 ms ticks and repaints.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
        EXPECT_EQ (editor->getWidth(), 300);
        EXPECT_EQ (editor->getHeight(), 200);
        editor->setVisible (false);
        editor->removeFromDesktop();
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 100);
}
