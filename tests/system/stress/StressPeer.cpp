// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// One host process running one instance of the plug-in in real time, for the
// tests that need several hosts at once (the stress test, the hosted test's
// two processes):
//
//   stress_peer SECONDS CHANNEL NOTE [REPORT_FD]
//
// Loads the bundle named by MOROVIN_TEST_BUNDLE, sets the link channel,
// strikes NOTE in its first block and then processes 64-sample blocks at
// 48 kHz, paced by the clock, until it has processed SECONDS worth of blocks
// or SIGTERM asks it to stop. Either way it prints "channel N" with its final
// link channel and destroys the instance the way a host does. With REPORT_FD
// (shared memory holding a PeerReport) it counts its blocks there, shows its
// channel after each and names its identity once its own slot has shown it.

#include "PeerReport.h"
#include "Vst3Hosting.h"

#include "morovin/link_reader.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/mman.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop (int) { stopRequested = 1; }

// Learns the instance's identity from its own slot: right after a block of
// its own, the slot of its channel holds its note and its identity. Another
// instance writing the same slot in the same moment can mix the two, so an
// identity counts once three publishes in a row have shown it.
class IdentityWatch
{
public:
    explicit IdentityWatch (int noteToFind) : note (noteToFind) {}
    ~IdentityWatch() { morovin_link_close (region); }

    IdentityWatch (const IdentityWatch&) = delete;
    IdentityWatch& operator= (const IdentityWatch&) = delete;

    // Called after each block with the channel the host shows; the identity once known, else 0.
    std::uint32_t afterBlock (int channel)
    {
        if (found != 0)
            return found;
        if (region == nullptr
            && morovin_link_open_readonly (MOROVIN_LINK_REGION_NAME, &region, nullptr) != MOROVIN_LINK_OPEN_MAPPED)
            return 0;
        const auto index = morovin_link_slot_of_channel (channel);
        if (index < 0)
            return 0;
        morovin_link_slot slot;
        if (! morovin_link_read_slot (&region->slots[index], &slot) || slot.sequence == lastSequence)
            return 0;
        lastSequence = slot.sequence;
        if (slot.note != note || slot.ownerId == 0)
        {
            seen = 0;
            return 0;
        }
        seen = slot.ownerId == candidate ? seen + 1 : 1;
        candidate = slot.ownerId;
        if (seen >= 3)
            found = candidate;
        return found;
    }

private:
    int note;
    const morovin_link_region* region = nullptr;
    std::int32_t lastSequence = 0;
    std::uint32_t candidate = 0;
    int seen = 0;
    std::uint32_t found = 0;
};

stress::PeerReport* mapReport (const char* fdText)
{
    char* end = nullptr;
    const long fd = std::strtol (fdText, &end, 10);
    if (end == fdText || *end != 0 || fd < 0)
        return nullptr;
    void* page =
        mmap (nullptr, sizeof (stress::PeerReport), PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int> (fd), 0);
    // The test made the page with zeros, which is a PeerReport's starting state.
    return page == MAP_FAILED ? nullptr : static_cast<stress::PeerReport*> (page);
}

void processBlock (juce::AudioPluginInstance& plugin, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> audio (0, blockSize);
    plugin.processBlock (audio, midi);
}

int run (double seconds, int channel, int note, stress::PeerReport* report)
{
    const auto* bundle = std::getenv ("MOROVIN_TEST_BUNDLE");
    juce::String error;
    auto plugin = vst3hosting::load (bundle != nullptr ? bundle : "", sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "stress_peer: cannot load %s: %s\n", bundle, error.toRawUTF8());
        return 2;
    }
    auto* linkCh = vst3hosting::parameterById (*plugin, linkparameter::vst3Id);
    if (linkCh == nullptr)
    {
        std::fprintf (stderr, "stress_peer: the plug-in has no link channel parameter\n");
        return 3;
    }
    linkCh->setValueNotifyingHost (linkparameter::normalised (channel));

    IdentityWatch identity (note);
    auto shownChannel = [&] { return linkCh->getCurrentValueAsText().getIntValue(); };
    auto reportBlock = [&] (std::uint64_t blocks)
    {
        if (report == nullptr)
            return;
        const auto shown = shownChannel();
        if (const auto id = identity.afterBlock (shown); id != 0)
            report->identity.store (id);
        report->channel.store (shown);
        report->blocks.store (blocks);
    };

    const juce::uint8 noteOn[] = { 0x90, static_cast<juce::uint8> (note), 100 };
    juce::MidiBuffer midi;
    midi.addEvent (noteOn, 3, 0);
    processBlock (*plugin, midi);
    reportBlock (1);

    // Paced by the clock; a process that fell behind catches up at once.
    const auto totalBlocks = static_cast<std::uint64_t> (seconds * sampleRate / blockSize);
    const auto period = std::chrono::microseconds (1333);
    auto next = std::chrono::steady_clock::now();
    for (std::uint64_t done = 1; done < totalBlocks && stopRequested == 0;)
    {
        midi.clear();
        processBlock (*plugin, midi);
        reportBlock (++done);
        // Moves arrive as parameter edits through the message loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        next += period;
        std::this_thread::sleep_until (next);
    }

    std::printf ("channel %d\n", shownChannel());
    std::fflush (stdout);
    plugin->releaseResources();
    plugin.reset();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4 && argc != 5)
    {
        std::fprintf (stderr, "usage: stress_peer SECONDS CHANNEL NOTE [REPORT_FD]\n");
        return 64;
    }
    stress::PeerReport* report = argc == 5 ? mapReport (argv[4]) : nullptr;
    if (argc == 5 && report == nullptr)
    {
        std::fprintf (stderr, "stress_peer: cannot map the report page %s\n", argv[4]);
        return 64;
    }
    std::signal (SIGTERM, requestStop);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return run (std::atof (argv[1]), std::atoi (argv[2]), std::atoi (argv[3]), report);
}
