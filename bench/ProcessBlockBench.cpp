// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Cost of processBlock: the tracker and the publisher for blocks of 64
// samples with E events and H held notes, against an empty MIDI effect.
//   processblock_bench                      Google Benchmark run
//   processblock_bench --blocks E H N       N blocks of one case (for callgrind)
//   processblock_bench --blocks empty 0 N   the empty effect
#include "CommandLine.h"
#include "EmptyMidiEffect.h"
#include "RozeDireradid.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using emptyeffect::EmptyMidiEffect;

constexpr int blockSize = 64;

// A processor on a private region, holding `held` notes, and one block of
// `events` events that leave the held set as it is (re-strikes and controllers).
struct Case
{
    // The process id keeps concurrent runs on separate regions; the same name is handed to the
    // processor and unlinked again in the destructor.
    std::string regionName = "/morovin-bench-" + std::to_string (getpid());
    std::unique_ptr<juce::AudioProcessor> processor;
    // No channels and 64 samples: a MIDI effect is given a block length but no audio.
    juce::AudioBuffer<float> audio { 0, blockSize };
    juce::MidiBuffer midi;

    Case (bool empty, int events, int held)
    {
        if (empty)
            processor = std::make_unique<EmptyMidiEffect>();
        else
            processor = std::make_unique<RozeDireradidProcessor> (
                RozeDireradidProcessor::LinkOptions { regionName.c_str(), nowMillis });
        // Called once before any processBlock, at 48 kHz with the bench's block size.
        processor->prepareToPlay (48000.0, blockSize);

        juce::MidiBuffer strike;
        for (int n = 0; n < held; ++n)
            strike.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8)100), 0);
        // One block strikes notes 0 to held-1, all at sample 0, so the timed blocks start with
        // that many notes held; held stays at most 128 so every note number is valid.
        processor->processBlock (audio, strike);

        for (int e = 0; e < events; ++e)
        {
            // Spreads events evenly over the block: 16 events land on 0, 4, …, 60, while 256 give
            // e/4, so four events share each sample.
            const auto t = e * blockSize / juce::jmax (1, events);
            // Even events strike a held note again at velocity 90 (held 16, e 4: note 2); odd
            // events, and every event when nothing is held, are controller 1 with value e % 128.
            if (e % 2 == 0 && held > 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, (e / 2) % held, (juce::uint8)90), t);
            else
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, e % 128), t);
        }
    }

    ~Case()
    {
        // The processor goes first, then the region's name is removed; the unlink's result is not
        // checked, so it also runs for the empty effect.
        processor.reset();
        shm_unlink (regionName.c_str());
    }

    // Every call reuses the one block built in the constructor.
    void block() { processor->processBlock (audio, midi); }
};

void BM_ProcessBlock (benchmark::State& state)
{
    Case c (false, (int)state.range (0), (int)state.range (1));
    for (auto _ : state)
        c.block();
    // One item per block, so the report gives blocks per second.
    state.SetItemsProcessed (state.iterations());
}
// Every pairing of the two lists: 4 × 3 = 12 cases.
BENCHMARK (BM_ProcessBlock)->ArgsProduct ({ { 0, 1, 16, 256 }, { 1, 16, 128 } })->ArgNames ({ "events", "held" });

void BM_EmptyMidiEffect (benchmark::State& state)
{
    Case c (true, (int)state.range (0), 0);
    for (auto _ : state)
        c.block();
}
// Held is 0 here, so all events are controller changes.
BENCHMARK (BM_EmptyMidiEffect)->Arg (0)->Arg (256)->ArgName ("events");

// The first value of --blocks: a count of events, or the empty effect.
std::string eventsOrEmpty (std::string& text)
{
    // At most six digits, so the later std::stoi cannot overflow; an empty text is refused.
    const bool count = ! text.empty() && text.size() <= 6 && text.find_first_not_of ("0123456789") == std::string::npos;
    // CLI11 takes an empty string as acceptance and any other string as the error message.
    return count || text == "empty" ? std::string() : "E is 0 to 999999 events or the word empty, not " + text;
}

int runBench (int argc, char** argv)
{
    CLI::App app { "Cost of processBlock for blocks of 64 samples: the plug-in's tracker and\n"
                   "publisher against an empty MIDI effect. Without --blocks, a Google Benchmark\n"
                   "run over every case.",
                   "processblock_bench" };
    commandline::addVersion (app);
    std::tuple<std::string, int, long> blocks;
    auto* blocksOption = app.add_option ("--blocks",
                                         blocks,
                                         "Process N blocks of one case and stop, for callgrind: E events (or the "
                                         "word empty: the empty effect) with H held notes (0 to 128)")
                             ->type_name ("E H N")
                             ->check (CLI::Validator (eventsOrEmpty, "").application_index (0))
                             ->check (CLI::Range (0, 128).description ("").application_index (1))
                             ->check (commandline::atLeastOne().application_index (2));
    // Google Benchmark reads its own flags from what is left.
    app.allow_extras();
    app.footer ("Google Benchmark's own flags (--benchmark_filter=REGEX and the others its\n"
                "documentation lists) pass through to it.\n"
                "Exit status: 0 on success, 64 for a bad command line.");
    if (const auto status = commandline::parse (app, argc, argv))
        return *status;

    // Google Benchmark expects the program name first, then the arguments CLI11 left over.
    std::vector<std::string> rest { argv[0] };
    for (const auto& extra : app.remaining())
        rest.push_back (extra);

    if (blocksOption->count() > 0)
    {
        // In --blocks mode any leftover argument is an error rather than a benchmark flag.
        if (rest.size() > 1)
            return commandline::refuse (app, "--blocks takes no other arguments, not " + rest[1]);
        const auto& [events, held, count] = blocks;
        const bool empty = events == "empty";
        // Declared before the Case, so the processor is made and destroyed while JUCE is
        // initialised.
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        Case c (empty, empty ? 0 : std::stoi (events), held);
        for (long i = count; i > 0; --i)
            c.block();
        return 0;
    }

    // These pointers point into rest's strings, which stay alive until the function returns.
    std::vector<char*> benchmarkArgs;
    benchmarkArgs.reserve (rest.size());
    for (auto& arg : rest)
        benchmarkArgs.push_back (arg.data());
    int benchmarkArgc = (int)benchmarkArgs.size();
    benchmark::Initialize (&benchmarkArgc, benchmarkArgs.data());
    // Initialize removes the flags it knows; anything left beyond the program name is unknown.
    if (benchmark::ReportUnrecognizedArguments (benchmarkArgc, benchmarkArgs.data()))
        return commandline::refuse (app, "unknown argument");
    // Started only after parsing succeeded, so a bad command line returns without initialising
    // JUCE.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    return commandline::runMain ("processblock_bench", [&] { return runBench (argc, argv); });
}
