// Entry point of the hosted test program. With --peer it instead hosts one
// instance that publishes in real time, so tests can run several hosts at once:
//   hosted_test --peer SECONDS CHANNEL NOTE
// It prints "channel N" with its final link channel when the time is up, or
// when SIGTERM asks it to stop early; either way it destroys the instance
// the way a host does.
#include "hosted/HostedPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace
{
std::atomic<bool> stopRequested { false };

void requestStop (int) { stopRequested = true; }

int runPeer (double seconds, int channel, int note)
{
    auto plugin = hosted::load (48000.0, 64);
    if (plugin == nullptr)
        return 2;
    auto* linkCh = hosted::parameterById (*plugin, hosted::linkChId);
    if (linkCh == nullptr)
        return 3;
    linkCh->setValueNotifyingHost ((float)(channel - 1) / 31.0f);

    const juce::uint8 noteOn[] = { 0x90, (juce::uint8)note, 100 };
    juce::MidiBuffer first;
    first.addEvent (noteOn, 3, 0);
    hosted::process (*plugin, first, 64);

    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::microseconds (1333); // 64 samples at 48 kHz
    auto next = start;
    while (! stopRequested && std::chrono::steady_clock::now() - start < std::chrono::duration<double> (seconds))
    {
        hosted::process (*plugin, {}, 64);
        next += period;
        // Moves arrive as parameter edits through the message loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        std::this_thread::sleep_until (next);
    }
    std::printf ("channel %s\n", linkCh->getCurrentValueAsText().toRawUTF8());
    std::fflush (stdout);
    plugin->releaseResources();
    plugin.reset();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    if (argc == 5 && juce::String (argv[1]) == "--peer")
    {
        std::signal (SIGTERM, requestStop);
        return runPeer (juce::String (argv[2]).getDoubleValue(),
                        juce::String (argv[3]).getIntValue(),
                        juce::String (argv[4]).getIntValue());
    }

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
