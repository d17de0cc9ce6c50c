// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Cost of processBlock: the tracker and the publisher for blocks of 64
// samples with E events and H held notes, against an empty MIDI effect.
//   processblock_bench                      Google Benchmark run
//   processblock_bench --blocks E H N       N blocks of one case (for callgrind)
//   processblock_bench --blocks empty 0 N   the empty effect
#include "EmptyMidiEffect.h"
#include "RozeDireradid.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace
{
using emptyeffect::EmptyMidiEffect;

constexpr int blockSize = 64;

// A processor on a private region, holding `held` notes, and one block of
// `events` events that leave the held set as it is (re-strikes and controllers).
struct Case
{
    std::string regionName = "/morovin-bench-" + std::to_string (getpid());
    std::unique_ptr<juce::AudioProcessor> processor;
    juce::AudioBuffer<float> audio { 0, blockSize };
    juce::MidiBuffer midi;

    Case (bool empty, int events, int held)
    {
        if (empty)
            processor = std::make_unique<EmptyMidiEffect>();
        else
            processor = std::make_unique<RozeDireradidProcessor> (
                RozeDireradidProcessor::LinkOptions { regionName.c_str(), nowMillis });
        processor->prepareToPlay (48000.0, blockSize);

        juce::MidiBuffer strike;
        for (int n = 0; n < held; ++n)
            strike.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8)100), 0);
        processor->processBlock (audio, strike);

        for (int e = 0; e < events; ++e)
        {
            const auto t = e * blockSize / juce::jmax (1, events);
            if (e % 2 == 0 && held > 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, (e / 2) % held, (juce::uint8)90), t);
            else
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, e % 128), t);
        }
    }

    ~Case()
    {
        processor.reset();
        shm_unlink (regionName.c_str());
    }

    void block() { processor->processBlock (audio, midi); }
};

void BM_ProcessBlock (benchmark::State& state)
{
    Case c (false, (int)state.range (0), (int)state.range (1));
    for (auto _ : state)
        c.block();
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_ProcessBlock)->ArgsProduct ({ { 0, 1, 16, 256 }, { 1, 16, 128 } })->ArgNames ({ "events", "held" });

void BM_EmptyMidiEffect (benchmark::State& state)
{
    Case c (true, (int)state.range (0), 0);
    for (auto _ : state)
        c.block();
}
BENCHMARK (BM_EmptyMidiEffect)->Arg (0)->Arg (256)->ArgName ("events");
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    if (argc == 5 && std::string (argv[1]) == "--blocks")
    {
        const bool empty = std::string (argv[2]) == "empty";
        Case c (empty, empty ? 0 : std::stoi (argv[2]), std::stoi (argv[3]));
        for (long i = std::stol (argv[4]); i > 0; --i)
            c.block();
        return 0;
    }
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
