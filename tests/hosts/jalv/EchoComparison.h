// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// What the jalv test makes of the MIDI that came back through the host: the
// events of each cycle must come back in that cycle, at the same frames, with
// the same bytes, in order. Plain data in and a verdict out, so that the
// judgement can be checked without a JACK server.
//
// A JACK server that gives up waiting for a late client runs the next cycle
// over buffers the late one has not finished with: a client then reads a
// buffer twice, or one overwritten before it read it, and events come back
// twice, a cycle late or not at all. The server reports this as an xrun. The
// host is not to blame for that, so a cycle near an xrun may lose events or
// hold copies of events sent in it or next to it; nothing else: an event
// with other bytes or at another frame is the host's, xrun or not.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jalvtest
{
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t noCycle = ~std::uint64_t {};

// One MIDI event as a JACK client saw it.
struct SeenEvent
{
    static constexpr std::size_t maxBytes = 32;

    // the sender's count of the cycle it was sent in (the recorder's: as the
    // sender's cycle port told it in the same cycle, noCycle without one)
    std::uint64_t cycleIndex = 0;
    std::uint32_t offset = 0; // frame within the cycle
    std::uint32_t size = 0; // its length, even when longer than maxBytes
    std::array<std::uint8_t, maxBytes> bytes {};

    Bytes data() const { return Bytes (bytes.begin(), bytes.begin() + (size < maxBytes ? size : maxBytes)); }

    static SeenEvent make (std::uint64_t cycle, std::uint32_t frame, const Bytes& data);
};

// Same frame, length and bytes; the cycle is not compared.
bool sameEvent (const SeenEvent& a, const SeenEvent& b) noexcept;

// JACK tells of an xrun through threads of no real-time priority, so the
// sender may have finished this many more cycles by the time it hears of it.
inline constexpr std::uint64_t xrunNoticeLag = 8;

// Whether an xrun the rig heard of while the sender had finished `xrunMark`
// cycles may have disturbed cycle `cycle`: the one in progress then, the one
// after it (which the server starts over the late one's buffers) or one of
// the xrunNoticeLag cycles before.
bool nearXrun (std::uint64_t cycle, std::uint64_t xrunMark) noexcept;

enum class EchoVerdict : std::uint8_t
{
    exact, // every cycle came back as it was sent
    serverDisturbed, // only cycles near an xrun differ, and only as the server makes them
    hostFault, // a difference no xrun explains
};

struct EchoComparison
{
    EchoVerdict verdict = EchoVerdict::exact;
    // "cycle 63: ..." for every cycle that differs, each with what made it
    // the server's or the host's.
    std::string differences;
};

// Compares one phrase's events as sent with those that came back, given the
// cycles (the sender's counts of finished cycles) at which xruns were heard of.
EchoComparison compareEcho (const std::vector<SeenEvent>& sent,
                            const std::vector<SeenEvent>& received,
                            const std::vector<std::uint64_t>& xrunMarks);

// "63+66: 90 46 5A", one line per event.
std::string describe (const std::vector<SeenEvent>& events);
} // namespace jalvtest
