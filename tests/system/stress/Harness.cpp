// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "Harness.h"

#include <csignal>
#include <cstdio>
#include <thread>

namespace stress
{
namespace
{
// Keeps a failure message short: text of at most maxChars comes back whole, longer text comes back
// as "..." followed by its last maxChars characters.
std::string lastLines (const std::string& text, std::size_t maxChars = 300)
{
    if (text.size() <= maxChars)
        return text;
    return "..." + text.substr (text.size() - maxChars);
}

// The channel a peer printed as it ended (a line "channel N"), or 0.
int printedChannel (const std::string& out)
{
    // Only lines that end in a newline are examined, and the first one that matches wins. Text
    // after the last newline is ignored.
    std::size_t start = 0;
    while (start < out.size())
    {
        const auto end = out.find ('\n', start);
        if (end == std::string::npos)
            break; // a line without its newline was cut short
        int channel = 0;
        char tail = 0;
        // The %c must read the newline itself, so the number has to end the line. "channel 5"
        // followed by a newline matches, while "channel 5 ok" or "channel 5 " is rejected because
        // the tail is not '\n'.
        if (std::sscanf (out.c_str() + start, "channel %d%c", &channel, &tail) == 2 && tail == '\n')
            return channel;
        start = end + 1;
    }
    return 0;
}
} // namespace

Harness::Harness (PeerPool& p, Checker& c, RegionProbe& r)
    : pool (p), checker (c), probe (r), next (std::chrono::steady_clock::now())
{
}

// An Entry exists only for a peer the pool actually started. The checker gets both the steady
// start time and the wall clock, which its stale-slot rules compare with heartbeats.
int Harness::spawn (double seconds, int channel, int note)
{
    const int peer = pool.spawn (seconds, channel, note);
    if (peer < 0)
        return -1;
    Entry entry;
    entry.note = note;
    entry.started = steadyNow();
    entries[peer] = entry;
    checker.peerStarted (peer, note, channel, entry.started, nowMillis());
    return peer;
}

void Harness::terminate (int peer)
{
    auto it = entries.find (peer);
    // Sends SIGTERM at most once and never after a kill or a reap. A peer that was already killed
    // is left alone.
    if (it == entries.end() || it->second.told != Told::nothing || it->second.exited >= 0)
        return;
    pool.terminate (peer);
    it->second.told = Told::terminate;
    it->second.toldAt = steadyNow();
    checker.terminateSent (peer, it->second.toldAt);
}

void Harness::kill (int peer)
{
    auto it = entries.find (peer);
    // A kill may follow a terminate, which is how stopAll escalates. It is still sent at most once
    // and only before the peer is reaped.
    if (it == entries.end() || it->second.told == Told::kill || it->second.exited >= 0)
        return;
    pool.killHard (peer);
    it->second.told = Told::kill;
    it->second.toldAt = steadyNow();
    checker.killSent (peer, it->second.toldAt, nowMillis());
}

// An empty string means the exit matched what the peer was told. With e.exited false, e.code holds
// the signal number rather than an exit code.
std::string Harness::judge (const Entry& entry, const PeerPool::Exit& e) const
{
    const auto how = e.exited ? "exit code " + std::to_string (e.code) : "signal " + std::to_string (e.code);
    switch (entry.told)
    {
        case Told::kill:
            return ! e.exited && e.code == SIGKILL ? "" : "ended with " + how + " instead of SIGKILL";
        case Told::terminate:
            if (! e.exited || e.code != 0)
                return "ended with " + how + " after SIGTERM; stderr: " + lastLines (e.err);
            // A clean stop must exit 0 and also print a final "channel N" line with N from 1 to
            // 32. A missing line gives 0 and fails too.
            if (printedChannel (e.out) < 1 || printedChannel (e.out) > 32)
                return "printed \"" + lastLines (e.out) + "\" instead of \"channel N\"";
            return "";
        case Told::nothing:
            break;
    }
    // Any exit the harness did not ask for is reported, whatever its code.
    return "ended on its own with " + how + "; stderr: " + lastLines (e.err);
}

void Harness::reap()
{
    for (const auto& e : pool.reap())
    {
        // Exits of indexes that spawn never recorded are skipped. Setting exited makes the peer
        // non-live for every query below.
        auto it = entries.find (e.index);
        if (it == entries.end())
            continue;
        auto& entry = it->second;
        entry.exited = steadyNow();
        entry.finalChannel = printedChannel (e.out);
        checker.peerExited (e.index, entry.exited, nowMillis(), judge (entry, e));
    }
}

void Harness::readReports()
{
    for (auto& [peer, entry] : entries)
    {
        // Reaped peers keep the block count read at their last tick.
        if (entry.exited >= 0)
            continue;
        const auto& report = pool.report (peer);
        entry.blocks = report.blocks.load();
        checker.peerReport (peer, entry.blocks, report.identity.load());
    }
}

const Sample* Harness::tick()
{
    // Aims for one tick per millisecond. If the schedule is more than 5 ms behind, it restarts
    // from now. For example, after a 20 ms stall the next tick runs at once and later ticks are 1
    // ms apart again, rather than 20 ticks running back to back.
    next += std::chrono::milliseconds (1);
    const auto now = std::chrono::steady_clock::now();
    if (next < now - std::chrono::milliseconds (5))
        next = now; // fell behind: do not race to catch up
    std::this_thread::sleep_until (next);

    reap();
    // Reports first: every block counted here has been published by the
    // time the region is read.
    readReports();
    // Reaping and reports go on even before the region can be attached, so exits are never missed
    // while it is absent.
    if (! probe.attach())
        return nullptr;
    probe.read (current);
    checker.sample (current);
    return &current;
}

// Same order as tick but with no wait and no reap.
void Harness::sampleNow()
{
    readReports();
    if (! probe.attach())
        return;
    probe.read (current);
    checker.sample (current);
}

std::vector<int> Harness::livePeers() const
{
    std::vector<int> result;
    for (const auto& [peer, entry] : entries)
        if (entry.exited < 0)
            result.push_back (peer);
    return result;
}

std::vector<int> Harness::runningPeers() const
{
    std::vector<int> result;
    for (const auto& [peer, entry] : entries)
        if (entry.exited < 0 && entry.told == Told::nothing)
            result.push_back (peer);
    return result;
}

bool Harness::isLive (int peer) const
{
    const auto it = entries.find (peer);
    return it != entries.end() && it->second.exited < 0;
}

Micros Harness::startedAt (int peer) const
{
    const auto it = entries.find (peer);
    return it == entries.end() ? -1 : it->second.started;
}

Micros Harness::exitedAt (int peer) const
{
    const auto it = entries.find (peer);
    return it == entries.end() ? -1 : it->second.exited;
}

int Harness::finalChannel (int peer) const
{
    const auto it = entries.find (peer);
    return it == entries.end() ? 0 : it->second.finalChannel;
}

int Harness::noteOf (int peer) const
{
    const auto it = entries.find (peer);
    return it == entries.end() ? 0 : it->second.note;
}

std::uint64_t Harness::blocksOf (int peer) const
{
    const auto it = entries.find (peer);
    return it == entries.end() ? 0 : it->second.blocks;
}

// Also true when no peer is live.
bool Harness::allProcessing() const
{
    for (const auto& [peer, entry] : entries)
        if (entry.exited < 0 && entry.blocks == 0)
            return false;
    return true;
}

Harness::BlockMark Harness::markBlocks() const
{
    BlockMark mark;
    // Only peers still running unstopped are marked. Counts are as of the last readReports.
    for (const int peer : runningPeers())
        mark[peer] = blocksOf (peer);
    return mark;
}

// A marked peer that has since been reaped, stopped or killed no longer holds the wait, so it
// cannot hang on a peer that will not count further. Example: mark 10 and blocks 5 need a count of
// at least 15.
bool Harness::allProcessedSince (const BlockMark& mark, std::uint64_t blocks) const
{
    for (const auto& [peer, at] : mark)
    {
        const auto it = entries.find (peer);
        if (it != entries.end() && it->second.exited < 0 && it->second.told == Told::nothing
            && it->second.blocks < at + blocks)
            return false;
    }
    return true;
}

void Harness::stopAll (Micros exitWithin)
{
    for (const int peer : runningPeers())
        terminate (peer);
    const auto deadline = steadyNow() + exitWithin;
    // Ticks until every peer is reaped or the deadline passes.
    while (! livePeers().empty() && steadyNow() < deadline)
        tick();
    // Each peer still live at the deadline is reported first, then killed. kill is still allowed
    // after the earlier terminate.
    for (const int peer : livePeers())
    {
        checker.peerProblem (
            peer, steadyNow(), "still running " + std::to_string (exitWithin / 1000) + " ms after SIGTERM");
        kill (peer);
    }
    // No deadline here: this waits until the killed peers are reaped.
    while (! livePeers().empty())
        tick();
    // About 400 more ticks with no peers let the checker see the slots of cleanly exited peers
    // released, or report them.
    const auto settle = steadyNow() + millis (400);
    while (steadyNow() < settle)
        tick();
}
} // namespace stress
