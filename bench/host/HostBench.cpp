// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// What a host pays for a VST3 MIDI effect, measured through the VST3
// interfaces alone, for the plug-in and the empty effect alike. Every block is
// 64 samples at 48 kHz; HELD notes are struck in the first block, then each
// block carries EVENTS note-ons that strike held notes again and PARAMS
// MIDI-controller parameter changes, with a playing transport.
//
//   vst3_host_bench blocks BUNDLE EVENTS HELD PARAMS N [evict]
//       N process calls of one instance (for callgrind; runBlock is the call);
//       with evict, 8 MB are written between calls so each starts cold
//   vst3_host_bench timing BUNDLE EVENTS HELD PARAMS CYCLES INSTANCES THREADS [evict]
//       INSTANCES instances on distinct link channels, processed each cycle
//       by THREADS threads (a host running tracks in parallel); prints the
//       median and the mean nanoseconds of one process call
//   vst3_host_bench startup BUNDLE
//       milliseconds from loading the module to the first processed block
//   vst3_host_bench memory BUNDLE INSTANCES
//       resident KiB of the loaded module, and per instance set up and processing
//   vst3_host_bench editor BUNDLE
//       milliseconds from creating the editor's view to its first paint (needs X)
#include "CommandLine.h"
#include "HostLists.h"
#include "raw_host.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Steinberg;
using rawhost::HostObject;

constexpr int blockSize = 64;
constexpr double sampleRate = 48000.0;
constexpr Vst::ParamID midiControllerBase = 0x6D636D00; // the framework's MIDI-controller parameters

double nowNs()
{
    return static_cast<double> (
        std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

using rawhost::EventList;
using rawhost::noteOn;
using rawhost::ParameterChanges;

int heldNote (int i) { return (40 + i) % 128; }

// One plug-in instance set up the way a host runs it, with the host's side
// of process(): its event and parameter lists and its transport.
class Plug
{
public:
    explicit Plug (const rawhost::PluginModule& module) : instance (module) {}

    bool start (int linkChannel, int held, int events, int params)
    {
        if (! instance.isReady())
        {
            std::fprintf (stderr, "%s\n", instance.setupError().c_str());
            return false;
        }
        auto* component = instance.getComponent();
        processor = rawhost::queryInterface<Vst::IAudioProcessor> (component);
        if (processor == nullptr)
            return false;

        component->activateBus (Vst::kEvent, Vst::kInput, 0, true);
        component->activateBus (Vst::kEvent, Vst::kOutput, 0, true);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
        if (processor->setupProcessing (setup) != kResultOk || component->setActive (true) != kResultOk)
            return false;
        processor->setProcessing (true);

        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid
                        | Vst::ProcessContext::kTimeSigValid | Vst::ProcessContext::kProjectTimeMusicValid;
        context.sampleRate = sampleRate;
        context.tempo = 120.0;
        context.timeSigNumerator = context.timeSigDenominator = 4;

        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.inputParameterChanges = inParams.get();
        data.outputParameterChanges = outParams.get();
        data.inputEvents = inEvents.get();
        data.outputEvents = outEvents.get();
        data.processContext = &context;

        // The first block strikes the held notes and, for a plug-in with a
        // link channel, moves the instance to its own channel (none: stays).
        for (int i = 0; i < held; ++i)
            inEvents->events.push_back (noteOn (heldNote (i), 0));
        if (const auto id = linkChannel > 0 ? findParameter ("Link Ch") : -1; id >= 0)
            inParams->set (static_cast<Vst::ParamID> (id), 0, (linkChannel - 1) / 31.0);
        block();

        inEvents->events.clear();
        inParams->clear();
        for (int e = 0; e < events && held > 0; ++e)
            inEvents->events.push_back (noteOn (heldNote (e % held), e * blockSize / events));
        for (int p = 0; p < params; ++p)
            inParams->set (midiControllerBase + 1 + static_cast<Vst::ParamID> (p % 127),
                           p * blockSize / params,
                           (p % 100) / 127.0);
        return true;
    }

    void block()
    {
        outEvents->events.clear();
        outParams->clear();
        processor->process (data);
        context.projectTimeSamples += blockSize;
        context.continousTimeSamples += blockSize;
    }

    ~Plug()
    {
        if (processor != nullptr)
        {
            processor->setProcessing (false);
            instance.getComponent()->setActive (false);
        }
    }

    Vst::IEditController* controller() const { return instance.getController(); }

private:
    long findParameter (const std::string& title) const
    {
        auto* c = instance.getController();
        for (int32 i = 0; i < c->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (c->getParameterInfo (i, info) == kResultOk && rawhost::toUtf8 (info.title) == title)
                return static_cast<long> (info.id);
        }
        return -1;
    }

    rawhost::PluginInstance instance;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<EventList> inEvents = owned (new EventList), outEvents = owned (new EventList);
    IPtr<ParameterChanges> inParams = owned (new ParameterChanges), outParams = owned (new ParameterChanges);
    Vst::ProcessContext context {};
    Vst::ProcessData data {};
};

// Writes over more than the core's own caches, as the other tracks of a host's
// cycle do between two blocks of one plug-in.
void evictCaches()
{
    static std::vector<unsigned char> junk (8 << 20);
    static unsigned char value = 0;
    ++value;
    for (std::size_t i = 0; i < junk.size(); i += 64)
        junk[i] = value;
}

// Touched before and after each counted call, so that a memory trace
// (valgrind's lackey) can tell the call's own accesses apart.
volatile int callMarker = 0;

// The call callgrind counts: keep it out of line.
__attribute__ ((noinline)) void runBlock (Plug& plug)
{
    callMarker = 1;
    plug.block();
    callMarker = 2;
}

struct Load
{
    int events, held, params;
};

int blocksMode (const std::string& bundle, Load load, long n, bool evict)
{
    rawhost::PluginModule module (bundle);
    if (! module.isLoaded())
        return std::fprintf (stderr, "%s\n", module.loadError().c_str()), 2;
    Plug plug (module);
    if (! plug.start (1, load.held, load.events, load.params))
        return 2;
    std::fprintf (stderr, "marker %p\n", static_cast<void*> (const_cast<int*> (&callMarker)));
    for (long i = 0; i < n; ++i)
    {
        if (evict)
            evictCaches();
        runBlock (plug);
    }
    return 0;
}

int timingMode (const std::string& bundle, Load load, long cycles, int instances, int threads, bool evict)
{
    rawhost::PluginModule module (bundle);
    if (! module.isLoaded())
        return std::fprintf (stderr, "%s\n", module.loadError().c_str()), 2;
    std::vector<std::unique_ptr<Plug>> plugs;
    for (int i = 0; i < instances; ++i)
    {
        plugs.push_back (std::make_unique<Plug> (module));
        if (! plugs.back()->start (i % 32 + 1, load.held, load.events, load.params))
            return 2;
    }

    // Each cycle every thread processes its share of the instances, then
    // waits for the others, as a host's cycle does.
    std::atomic<long> arrived { 0 };
    std::vector<std::vector<double>> durations (static_cast<std::size_t> (threads));
    const auto run = [&] (int t)
    {
        auto& mine = durations[static_cast<std::size_t> (t)];
        mine.reserve (static_cast<std::size_t> (cycles * instances / threads + cycles));
        for (long c = 0; c < cycles; ++c)
        {
            for (int i = t; i < instances; i += threads)
            {
                if (evict)
                    evictCaches();
                const auto start = nowNs();
                plugs[static_cast<std::size_t> (i)]->block();
                mine.push_back (nowNs() - start);
            }
            const auto target = (c + 1) * threads;
            arrived.fetch_add (1);
            while (arrived.load() < target)
                std::this_thread::yield();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back (run, t);
    run (0);
    for (auto& t : pool)
        t.join();

    std::vector<double> all;
    for (auto& d : durations)
        all.insert (all.end(), d.begin(), d.end());
    std::sort (all.begin(), all.end());
    double sum = 0;
    for (auto d : all)
        sum += d;
    std::printf ("%.0f %.0f\n", all[all.size() / 2], sum / static_cast<double> (all.size()));
    return 0;
}

int startupMode (const std::string& bundle)
{
    const auto start = nowNs();
    rawhost::PluginModule module (bundle);
    if (! module.isLoaded())
        return std::fprintf (stderr, "%s\n", module.loadError().c_str()), 2;
    const auto loaded = nowNs();
    Plug plug (module);
    const auto created = nowNs();
    if (! plug.start (0, 0, 0, 0))
        return 2;
    const auto processed = nowNs();
    // total, then its parts: loading the module, making the instance, its first block
    std::printf ("%.2f %.2f %.2f %.2f\n",
                 (processed - start) / 1e6,
                 (loaded - start) / 1e6,
                 (created - loaded) / 1e6,
                 (processed - created) / 1e6);
    return 0;
}

long residentKiB()
{
    long pages = 0, resident = 0;
    std::ifstream ("/proc/self/statm") >> pages >> resident;
    return resident * sysconf (_SC_PAGESIZE) / 1024;
}

int memoryMode (const std::string& bundle, int instances)
{
    const auto before = residentKiB();
    rawhost::PluginModule module (bundle);
    if (! module.isLoaded())
        return std::fprintf (stderr, "%s\n", module.loadError().c_str()), 2;
    const auto loaded = residentKiB();
    std::vector<std::unique_ptr<Plug>> plugs;
    for (int i = 0; i < instances; ++i)
    {
        plugs.push_back (std::make_unique<Plug> (module));
        if (! plugs.back()->start (i % 32 + 1, 16, 16, 0))
            return 2;
        plugs.back()->block();
    }
    std::printf ("%ld %ld\n", loaded - before, (residentKiB() - loaded) / instances);
    return 0;
}

int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

int editorMode (const std::string& bundle)
{
    XSetErrorHandler (ignoreXErrors);
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return std::fprintf (stderr, "no X display\n"), 2;

    rawhost::PluginModule module (bundle);
    if (! module.isLoaded())
        return std::fprintf (stderr, "%s\n", module.loadError().c_str()), 2;
    Plug plug (module);
    if (! plug.start (1, 0, 0, 0))
        return 2;

    // A parent of a colour no editor paints, so the first paint shows.
    const auto screen = DefaultScreen (display);
    const unsigned long magenta = 0xff00ff;
    const auto parent =
        XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 300, 200, 0, magenta, magenta);
    XMapWindow (display, parent);
    XSync (display, False);

    const auto painted = [&]
    {
        auto* image = XGetImage (display, RootWindow (display, screen), 10, 10, 280, 180, AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        bool changed = false;
        for (int y = 0; y < 180 && ! changed; y += 8)
            for (int x = 0; x < 280 && ! changed; x += 8)
                changed = (XGetPixel (image, x, y) & 0xffffff) != magenta;
        XDestroyImage (image);
        return changed;
    };
    if (painted())
        return std::fprintf (stderr, "the parent window does not show its own colour\n"), 2;

    const auto start = nowNs();
    auto view = owned (plug.controller()->createView (Vst::ViewType::kEditor));
    if (view == nullptr
        || view->attached (reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID) != kResultOk)
        return std::fprintf (stderr, "the editor could not be attached\n"), 2;
    while (! painted())
    {
        if (nowNs() - start > 10e9)
            return std::fprintf (stderr, "no paint within 10 s\n"), 3;
        usleep (200);
    }
    std::printf ("%.2f\n", (nowNs() - start) / 1e6);

    view->removed();
    view = nullptr;
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    return 0;
}

int runBench (int argc, char** argv)
{
    CLI::App app { "What a host pays for a VST3 MIDI effect, through the VST3 interfaces alone:\n"
                   "64-sample blocks at 48 kHz; HELD notes struck in the first block, then EVENTS\n"
                   "note-ons striking them again and PARAMS MIDI-controller parameter changes in\n"
                   "each block, with a playing transport.",
                   "vst3_host_bench" };
    commandline::addVersion (app);
    app.require_subcommand (1);
    app.footer ("vst3_host_bench MODE --help describes a mode's arguments.\n"
                "Exit status: 0 on success, 2 when the bundle cannot be loaded or set up, 3 when\n"
                "the editor paints nothing within 10 s, 64 for a bad command line.");

    std::string bundle;
    Load load {};
    long count = 0;
    int instances = 0, threads = 0;
    std::string evict;
    const auto addBundle = [&] (CLI::App* mode)
    { mode->add_option ("BUNDLE", bundle, "The .vst3 bundle, or the shared object itself")->required(); };
    const auto addLoad = [&] (CLI::App* mode)
    {
        mode->add_option ("EVENTS", load.events, "Note-ons a block (at most the 4096 the host's list holds)")
            ->required()
            ->check (CLI::Range (0, 4096));
        mode->add_option ("HELD", load.held, "Notes held throughout")->required()->check (CLI::Range (0, 128));
        mode->add_option ("PARAMS", load.params, "Parameter changes a block")->required()->check (CLI::Range (0, 128));
    };
    const auto addEvict = [&] (CLI::App* mode)
    {
        mode->add_option ("evict", evict, "The word evict: 8 MB are written before each call, so each starts cold")
            ->check (CLI::IsMember ({ "evict" }));
    };

    auto* blocks =
        app.add_subcommand ("blocks", "N process calls of one instance, for callgrind (runBlock is the call)");
    addBundle (blocks);
    addLoad (blocks);
    blocks->add_option ("N", count, "Process calls")->required()->check (commandline::atLeastOne());
    addEvict (blocks);

    auto* timing = app.add_subcommand ("timing",
                                       "Median and mean nanoseconds of one process call, INSTANCES instances on "
                                       "distinct link channels processed each cycle by THREADS threads");
    addBundle (timing);
    addLoad (timing);
    timing->add_option ("CYCLES", count, "Cycles")->required()->check (commandline::atLeastOne());
    timing->add_option ("INSTANCES", instances, "Instances")->required()->check (commandline::atLeastOne());
    timing->add_option ("THREADS", threads, "Threads, as a host running tracks in parallel")
        ->required()
        ->check (commandline::atLeastOne());
    addEvict (timing);

    auto* startup = app.add_subcommand ("startup", "Milliseconds from loading the module to the first processed block");
    addBundle (startup);

    auto* memory =
        app.add_subcommand ("memory", "Resident KiB of the loaded module, and per instance set up and processing");
    addBundle (memory);
    memory->add_option ("INSTANCES", instances, "Instances")->required()->check (commandline::atLeastOne());

    auto* editor =
        app.add_subcommand ("editor", "Milliseconds from creating the editor's view to its first paint (needs X)");
    addBundle (editor);

    if (const auto status = commandline::parse (app, argc, argv))
        return *status;

    const auto module = rawhost::modulePath (bundle);
    if (blocks->parsed())
        return blocksMode (module, load, count, ! evict.empty());
    if (timing->parsed())
        return timingMode (module, load, count, instances, threads, ! evict.empty());
    if (startup->parsed())
        return startupMode (module);
    if (memory->parsed())
        return memoryMode (module, instances);
    return editorMode (module);
}

} // namespace

int main (int argc, char** argv)
{
    return commandline::runMain ("vst3_host_bench", [&] { return runBench (argc, argv); });
}
