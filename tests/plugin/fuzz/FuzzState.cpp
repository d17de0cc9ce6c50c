// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Arbitrary bytes as a saved state: the channel is either left alone or set
// to a valid channel, whatever was restored saves and restores stably, and a
// channel chosen afterwards is what the next save holds. Each input starts
// from the same clean state, so a finding replays on its own.
#include "ProcessorTestSupport.h"
#include "RozeDireradid.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
struct World
{
    juce::ScopedJuceInitialiser_GUI juce;
    RozeDireradidProcessor restored { { "/morovin-fuzz-state", nowMillis } };
    RozeDireradidProcessor copy { { "/morovin-fuzz-state", nowMillis } };
    juce::MemoryBlock clean;
};

World* world = nullptr;

// Unrounded, so a restore that left a fraction behind shows.
float channelOf (RozeDireradidProcessor& p) { return p.apvts.getRawParameterValue (linkparameter::id)->load(); }

using testcommon::setLinkChannel;

juce::MemoryBlock save (RozeDireradidProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

// libFuzzer's entry points, declared as its own header would.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    world = new World(); // lives for the whole run
    setLinkChannel (world->restored, 5);
    world->clean = save (world->restored);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto& p = world->restored;
    p.setStateInformation (world->clean.getData(), (int)world->clean.getSize());
    if (! juce::exactlyEqual (channelOf (p), 5.0f))
        std::abort();
    p.setStateInformation (data, (int)size);

    const auto channel = channelOf (p);
    if (! (channel >= 1.0f && channel <= 32.0f && juce::exactlyEqual (channel, std::floor (channel))))
        std::abort();

    // Whatever state it holds now survives a save and restore with its
    // channel. The text may change once (an instance already on channel 5
    // keeps a restored "5.1" as it is, one that moves to 5 saves "5.0"), and
    // from then on saves and restores unchanged.
    const auto first = save (p);
    setLinkChannel (world->copy, juce::exactlyEqual (channel, 7.0f) ? 8 : 7);
    world->copy.setStateInformation (first.getData(), (int)first.getSize());
    if (! juce::exactlyEqual (channelOf (world->copy), channel))
        std::abort();
    const auto settled = save (world->copy);
    setLinkChannel (p, juce::exactlyEqual (channel, 7.0f) ? 8 : 7);
    p.setStateInformation (settled.getData(), (int)settled.getSize());
    if (! juce::exactlyEqual (channelOf (p), channel) || save (p) != settled)
        std::abort();

    // A channel chosen after the restore is the one the next save restores.
    const auto chosen = juce::exactlyEqual (channel, 9.0f) ? 10 : 9;
    setLinkChannel (p, chosen);
    const auto second = save (p);
    world->copy.setStateInformation (second.getData(), (int)second.getSize());
    if (! juce::exactlyEqual (channelOf (world->copy), (float)chosen))
        std::abort();
    return 0;
}
