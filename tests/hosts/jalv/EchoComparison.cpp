// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "EchoComparison.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace jalvtest
{
// size keeps the full length while at most maxBytes are copied: a 40-byte message gets size 40 and
// its first 32 bytes stored.
SeenEvent SeenEvent::make (std::uint64_t cycle, std::uint32_t frame, const Bytes& data)
{
    SeenEvent event;
    event.cycleIndex = cycle;
    event.offset = frame;
    event.size = static_cast<std::uint32_t> (data.size());
    std::memcpy (event.bytes.data(), data.data(), std::min (data.size(), maxBytes));
    return event;
}

// Sizes are compared first, so both stored prefixes span the same count; two events of equal size
// that differ only past the 32nd byte compare equal.
bool sameEvent (const SeenEvent& a, const SeenEvent& b) noexcept
{
    return a.offset == b.offset && a.size == b.size
           && std::equal (
               a.bytes.begin(), a.bytes.begin() + std::min<std::size_t> (a.size, SeenEvent::maxBytes), b.bytes.begin());
}

// noCycle is never near any mark, not even noCycle itself.
bool nearXrun (std::uint64_t cycle, std::uint64_t xrunMark) noexcept
{
    if (cycle == noCycle)
        return false;
    // Each branch subtracts the smaller value from the larger, so nothing wraps; with mark 100,
    // cycles 92 through 101 are near and 91 and 102 are not.
    return cycle <= xrunMark ? xrunMark - cycle <= xrunNoticeLag : cycle - xrunMark <= 1;
}

namespace
{
std::string event (const SeenEvent& e)
{
    // Renders "?" for an unplaced event, otherwise e.g. "63+66: 90 46 5A"; byte holds a space, two
    // hex digits and the terminator.
    std::string text = (e.cycleIndex == noCycle ? std::string ("?") : std::to_string (e.cycleIndex)) + "+"
                       + std::to_string (e.offset) + ":";
    char byte[4];
    for (auto b : e.data())
    {
        std::snprintf (byte, sizeof byte, " %02X", b);
        text += byte;
    }
    return text;
}

std::string list (const std::vector<SeenEvent>& events)
{
    if (events.empty())
        return "nothing";
    std::string text;
    for (const auto& e : events)
        text += (text.empty() ? "" : ", ") + event (e);
    return text;
}
} // namespace

std::string describe (const std::vector<SeenEvent>& events)
{
    std::string text;
    for (const auto& e : events)
        text += event (e) + "\n";
    return text;
}

EchoComparison compareEcho (const std::vector<SeenEvent>& sent,
                            const std::vector<SeenEvent>& received,
                            const std::vector<std::uint64_t>& xrunMarks)
{
    // Ordered containers: cycles are visited in ascending order, and noCycle, the largest value,
    // comes last.
    std::map<std::uint64_t, std::vector<SeenEvent>> sentIn;
    std::map<std::uint64_t, std::vector<SeenEvent>> receivedIn;
    std::set<std::uint64_t> cycles;
    for (const auto& e : sent)
    {
        sentIn[e.cycleIndex].push_back (e);
        cycles.insert (e.cycleIndex);
    }
    for (const auto& e : received)
    {
        receivedIn[e.cycleIndex].push_back (e);
        cycles.insert (e.cycleIndex);
    }

    // The xrun that may have disturbed the cycle; noCycle if none.
    const auto xrunNear = [&] (std::uint64_t cycle)
    {
        for (auto mark : xrunMarks)
            if (nearXrun (cycle, mark))
                return mark;
        return noCycle;
    };
    // Whether an event with the same frame, length and bytes was sent in that cycle; a cycle with
    // nothing sent gives false.
    const auto wasSent = [&] (const SeenEvent& e, std::uint64_t cycle)
    {
        const auto found = sentIn.find (cycle);
        return found != sentIn.end()
               && std::any_of (
                   found->second.begin(), found->second.end(), [&] (const SeenEvent& s) { return sameEvent (s, e); });
    };

    // An event the recorder could not place in a cycle may be from any cycle
    // of the phrase an xrun may have disturbed.
    auto phraseXrun = noCycle;
    // The first sent cycle, in ascending order, that has an xrun near it supplies the phrase's
    // mark; nothing sent or no xrun near leaves noCycle.
    for (const auto& [cycle, events] : sentIn)
        if (phraseXrun == noCycle)
            phraseXrun = xrunNear (cycle);

    EchoComparison result;
    bool fault = false;
    bool disturbed = false;
    std::ostringstream text;
    for (const auto cycle : cycles)
    {
        static const std::vector<SeenEvent> none;
        const auto s = sentIn.find (cycle);
        const auto r = receivedIn.find (cycle);
        // A cycle present on only one side is compared against an empty list.
        const auto& out = s != sentIn.end() ? s->second : none;
        const auto& back = r != receivedIn.end() ? r->second : none;
        // With both ranges given, std::equal also needs equal counts, so one extra, missing or
        // reordered event makes the cycle differ.
        if (std::equal (out.begin(), out.end(), back.begin(), back.end(), sameEvent))
            continue;

        text << "cycle " << (cycle == noCycle ? std::string ("unknown") : std::to_string (cycle)) << ": sent "
             << list (out) << "; received " << list (back) << ": ";
        // An unplaced event has no cycle to measure from, so it uses the phrase's xrun.
        const auto xrun = cycle == noCycle ? phraseXrun : xrunNear (cycle);
        if (xrun == noCycle)
        {
            fault = true;
            text << "no xrun near it, the host's\n";
            continue;
        }

        // Near an xrun, what came back must be whole events sent in this
        // cycle or next to it: the server moves and drops buffers, never
        // bytes or frames within one.
        const auto copied = [&] (const SeenEvent& e)
        {
            if (cycle == noCycle)
                return std::any_of (sentIn.begin(),
                                    sentIn.end(),
                                    [&] (const auto& sentCycle)
                                    { return xrunNear (sentCycle.first) != noCycle && wasSent (e, sentCycle.first); });
            // The cycle > 0 guard keeps cycle - 1 from wrapping at 0; noCycle never reaches this
            // line, so cycle + 1 cannot wrap either.
            return (cycle > 0 && wasSent (e, cycle - 1)) || wasSent (e, cycle) || wasSent (e, cycle + 1);
        };
        // Only received events are checked, so a near-xrun cycle that merely lost events finds no
        // stray and counts as the server's.
        const auto stray = std::find_if_not (back.begin(), back.end(), copied);
        if (stray != back.end())
        {
            fault = true;
            text << event (*stray) << " was not sent in it or next to it, the host's (xrun heard of at cycle " << xrun
                 << ")\n";
            continue;
        }
        disturbed = true;
        text << "lost or copied whole, the server's (xrun heard of at cycle " << xrun << ")\n";
    }

    // One host fault anywhere outweighs any number of disturbed cycles.
    result.verdict = fault ? EchoVerdict::hostFault : (disturbed ? EchoVerdict::serverDisturbed : EchoVerdict::exact);
    result.differences = text.str();
    return result;
}
} // namespace jalvtest
