// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// What an LV2 host pays for a MIDI effect, measured through the module's
// run() as a host calls it, for the plug-in and the empty effect alike. Every
// block is 64 samples at 48 kHz; HELD notes are struck in the first block,
// with a playing transport's position, then each block carries EVENTS
// note-ons that strike held notes again, as the VST3 host's bench sends them;
// with --mixed, every second event is a controller change instead, as the
// processBlock bench sends them.
//
//   lv2_host_bench blocks MODULE URI EVENTS HELD N [--mixed]
//       N run() calls of one instance (for callgrind; runBlock is the call)
#include "CommandLine.h"
#include "LinkParameter.h"
#include "lv2_host.h"

#include <cstdio>
#include <string>

namespace
{
constexpr int blockSize = 64;
constexpr double sampleRate = 48000.0;

std::vector<std::uint8_t> noteOn (int note, int velocity = 100)
{
    return { 0x90, static_cast<std::uint8_t> (note), static_cast<std::uint8_t> (velocity) };
}
std::vector<std::uint8_t> controller (int value) { return { 0xb0, 1, static_cast<std::uint8_t> (value % 128) }; }

// Touched before and after each counted call, as in the VST3 host's bench.
volatile int callMarker = 0;

// The call callgrind counts: keep it out of line.
__attribute__ ((noinline)) void runBlock (lv2host::Instance& instance)
{
    callMarker = 1;
    instance.run (blockSize);
    callMarker = 2;
}

int blocksMode (const std::string& modulePath, const std::string& uri, int events, int held, long n, bool mixed)
{
    // The notes each bench strikes: the VST3 host's from 40, the processBlock bench's from 0.
    const auto heldNote = [mixed] (int i) { return ((mixed ? 0 : 40) + i) % 128; };
    lv2host::Module module (modulePath, uri.c_str());
    if (! module.isLoaded())
        return std::fprintf (stderr, "%s\n", module.loadError().c_str()), 2;

    lv2host::UridMap map;
    const lv2host::Urids urids (map);
    // Mapped before the instance runs: the map locks. A plug-in without the
    // property ignores the patch:Set.
    const auto linkCh = map.map ((uri + ':' + linkparameter::id).c_str());
    lv2host::Instance instance (module, map, sampleRate, blockSize);
    if (! instance.isReady())
        return std::fprintf (stderr, "%s did not instantiate\n", uri.c_str()), 2;

    lv2host::SequenceWriter writer (map, urids);
    lv2host::TimePosition playing;
    playing.frame = 0;
    playing.speed = 1.0f;
    playing.beatsPerMinute = 120.0f;
    playing.beatsPerBar = 4.0f;
    playing.beatUnit = 4;
    writer.begin (instance.input);
    bool fits = writer.timePosition (0, playing) && writer.patchSet (0, linkCh, 1.0f);
    for (int i = 0; i < held; ++i)
        fits = fits && writer.midi (0, noteOn (heldNote (i)));
    writer.end();
    // The first two blocks: an LV2 instance's first block only tracks.
    runBlock (instance);
    writer.begin (instance.input);
    writer.end();
    runBlock (instance);

    // Every later block reads the same input, as the VST3 bench's does.
    writer.begin (instance.input);
    for (int e = 0; e < events; ++e)
    {
        const auto t = e * blockSize / events;
        if (! mixed)
            fits = fits && (held == 0 || writer.midi (t, noteOn (heldNote (e % held))));
        else if (e % 2 == 0 && held > 0)
            fits = fits && writer.midi (t, noteOn (heldNote ((e / 2) % held), 90));
        else
            fits = fits && writer.midi (t, controller (e));
    }
    writer.end();
    if (! fits)
        return std::fprintf (stderr, "the input does not fit the host's atom buffer\n"), 2;

    std::fprintf (stderr, "marker %p\n", static_cast<void*> (const_cast<int*> (&callMarker)));
    for (long i = 0; i < n; ++i)
        runBlock (instance);
    return 0;
}

int runBench (int argc, char** argv)
{
    CLI::App app { "What a host pays for an LV2 MIDI effect, through its run(): 64-sample blocks at\n"
                   "48 kHz; HELD notes struck in the first block, then EVENTS note-ons striking\n"
                   "them again in each block, with a playing transport.",
                   "lv2_host_bench" };
    commandline::addVersion (app);
    app.require_subcommand (1);
    app.footer ("Exit status: 0 on success, 2 when the module cannot be loaded or set up, 64 for a bad\n"
                "command line.");

    std::string module, uri;
    int events = 0, held = 0;
    long count = 0;
    bool mixed = false;
    auto* blocks = app.add_subcommand ("blocks", "N run() calls of one instance, for callgrind (runBlock is the call)");
    blocks->add_option ("MODULE", module, "The LV2 module (the .so inside the bundle)")->required();
    blocks->add_option ("URI", uri, "The plug-in's URI")->required();
    blocks->add_option ("EVENTS", events, "Note-ons a block")->required()->check (CLI::Range (0, 1024));
    blocks->add_option ("HELD", held, "Notes held throughout")->required()->check (CLI::Range (0, 128));
    blocks->add_option ("N", count, "run() calls")->required()->check (commandline::atLeastOne());
    blocks->add_flag ("--mixed", mixed, "Every second event a controller change, as the processBlock bench sends");

    if (const auto status = commandline::parse (app, argc, argv))
        return *status;
    return blocksMode (module, uri, events, held, count, mixed);
}
} // namespace

int main (int argc, char** argv)
{
    return commandline::runMain ("lv2_host_bench", [&] { return runBench (argc, argv); });
}
