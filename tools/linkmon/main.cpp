// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// morovin-linkmon: shows what the plug-in's instances publish into the link
// region, once as a table or JSON, or redrawn every second with --watch.
// Reads the region only; see LinkMonitor.h for the details and --help for
// the options.

#include "LinkMonitor.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <signal.h>
#include <string>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void onInterrupt (int) { stopRequested = 1; }

void catchInterrupts()
{
    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

// Sleeps for the given time; false when an interrupt cut it short.
bool sleepUnlessStopped (std::chrono::nanoseconds duration)
{
    if (duration.count() <= 0)
        return stopRequested == 0;

    timespec remaining {};
    remaining.tv_sec = static_cast<time_t> (duration.count() / 1000000000);
    remaining.tv_nsec = static_cast<long> (duration.count() % 1000000000);
    while (nanosleep (&remaining, &remaining) != 0)
    {
        if (errno != EINTR || stopRequested != 0)
            break;
    }
    return stopRequested == 0;
}

enum class Sampled
{
    ok,
    unavailable,
    interrupted
};

// Reads the region twice, intervalMs apart, for the publish rates.
Sampled sample (const linkmon::Options& options, linkmon::Frame& frame, std::string& message)
{
    using Clock = std::chrono::steady_clock;

    auto status = linkmon::MappedRegion::Status::absent;
    const auto region = linkmon::MappedRegion::open (options.name, status, message);
    if (region.get() == nullptr)
        return Sampled::unavailable;

    frame.regionName = options.name;
    frame.first = linkmon::readSnapshot (*region.get());
    const auto start = Clock::now();
    if (! sleepUnlessStopped (std::chrono::milliseconds (options.intervalMs)))
        return Sampled::interrupted;
    frame.second = linkmon::readSnapshot (*region.get());
    frame.elapsedMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    frame.nowMs = morovin_link_now_ms();
    return Sampled::ok;
}

int showOnce (const linkmon::Options& options)
{
    linkmon::Frame frame;
    std::string message;
    if (sample (options, frame, message) != Sampled::ok)
    {
        std::fprintf (stderr, "morovin-linkmon: %s\n", message.c_str());
        return 2;
    }
    const auto text =
        options.json ? linkmon::formatJson (frame) : linkmon::formatText (frame, options.showAll, options.channel);
    std::fputs (text.c_str(), stdout);
    return std::fflush (stdout) == 0 ? 0 : 1;
}

int watch (const linkmon::Options& options)
{
    catchInterrupts();
    const auto period = std::chrono::seconds (1);

    for (;;)
    {
        const auto frameStart = std::chrono::steady_clock::now();
        linkmon::Frame frame;
        std::string message;
        const auto result = sample (options, frame, message);
        if (result == Sampled::interrupted)
            break;
        if (result == Sampled::unavailable)
        {
            std::fprintf (stderr, "morovin-linkmon: %s\n", message.c_str());
            return 2;
        }

        // Home the cursor and clear the screen, then draw the frame.
        std::string text = "\x1b[H\x1b[2J";
        text += linkmon::formatText (frame, options.showAll, options.channel);
        text += "\nRedrawn every second; Ctrl-C stops.\n";
        std::fputs (text.c_str(), stdout);
        std::fflush (stdout);

        if (! sleepUnlessStopped (period - (std::chrono::steady_clock::now() - frameStart)))
            break;
    }
    std::fputs ("\n", stdout);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    linkmon::Options options;
    if (const auto status = linkmon::parseOptions (argc, argv, options, std::cout, std::cerr))
        return *status;
    return options.watch ? watch (options) : showOnce (options);
}
