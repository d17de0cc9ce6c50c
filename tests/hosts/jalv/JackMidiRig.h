// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// Two JACK clients around one host under test: a sender whose MIDI output
// feeds the host's input and a recorder fed by the host's output. JACK runs
// its clients in the order their connections give, so within one cycle the
// sender writes, the host processes and the recorder reads: an event the
// host passes straight through comes back in the cycle it was sent, at the
// same frame. (One client with both ports would close a loop, and JACK
// would hand the host's output back one period late.)
//
// Which cycle that was, the recorder learns from the sender itself: a second
// port, connected straight from the sender to the recorder, carries the
// sender's count of cycles in every cycle. The frame time each client reads
// from the server does not tell: under load a client still busy with one
// cycle can read the next cycle's.
//
// A server that stops waiting for a late client reports an xrun; the rig
// notes the sender's count of finished cycles each time JACK tells it of one,
// so that a comparison can tell what the server did to a cycle's buffers
// from what the host did (EchoComparison.h).

#include "EchoComparison.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jalvtest
{
// Filled by one JACK thread, read by the test's thread once count says so.
template<typename Entry, std::size_t capacity>
class ThreadLog
{
public:
    void add (const Entry& entry) noexcept
    {
        const auto n = count.load (std::memory_order_relaxed);
        if (n >= entries.size())
        {
            overflowed.store (true, std::memory_order_relaxed);
            return;
        }
        entries[n] = entry;
        count.store (n + 1, std::memory_order_release);
    }

    std::size_t size() const noexcept { return count.load (std::memory_order_acquire); }
    const Entry& operator[] (std::size_t i) const noexcept { return entries[i]; }
    bool overflow() const noexcept { return overflowed.load(); }

    // Entries [from, to) as a vector.
    std::vector<Entry> range (std::size_t from, std::size_t to) const
    {
        return std::vector<Entry> (entries.begin() + static_cast<std::ptrdiff_t> (from),
                                   entries.begin() + static_cast<std::ptrdiff_t> (to));
    }

private:
    std::array<Entry, capacity> entries {};
    std::atomic<std::size_t> count { 0 };
    std::atomic<bool> overflowed { false };
};

using EventLog = ThreadLog<SeenEvent, 4096>;
// The sender's count of finished cycles each time JACK told of an xrun.
using XrunLog = ThreadLog<std::uint64_t, 65536>;

// A phrase: events at sample times counted from the first cycle it is sent in.
struct TimedEvent
{
    std::uint32_t at;
    Bytes bytes;
};
using Phrase = std::vector<TimedEvent>;

class JackMidiRig
{
public:
    JackMidiRig() = default;
    JackMidiRig (const JackMidiRig&) = delete;
    JackMidiRig& operator= (const JackMidiRig&) = delete;
    ~JackMidiRig();

    // Opens both clients on the running server (never starting one) and
    // activates them; false with error() set otherwise.
    bool open (const std::string& senderName, const std::string& recorderName);

    // Connects the sender to hostIn and hostOut to the recorder.
    bool connect (const std::string& hostIn, const std::string& hostOut);

    // Sends the phrase from the next cycle on and returns once its last
    // event is written (false if that took longer than a generous bound).
    // Its events are then sent()[first, sent().size()).
    bool play (const Phrase& phrase);

    // Cycles the sender has finished.
    std::uint64_t senderCycles() const noexcept { return cyclesRun.load (std::memory_order_acquire); }

    // The newest sender cycle the recorder has run in (noCycle before the
    // first): once past an event's cycleIndex, all the recorder will ever
    // receive from that cycle is in received().
    std::uint64_t recorderCycle() const noexcept { return recorderSaw.load (std::memory_order_acquire); }

    const EventLog& sent() const noexcept { return sentLog; }
    const EventLog& received() const noexcept { return receivedLog; }
    const XrunLog& xruns() const noexcept { return xrunLog; }

    jack_client_t* client() const noexcept { return sender; }
    jack_nframes_t bufferSize() const noexcept { return jack_get_buffer_size (sender); }
    jack_nframes_t sampleRate() const noexcept { return jack_get_sample_rate (sender); }
    int writeFailures() const noexcept { return failedWrites.load(); }
    bool serverGone() const noexcept { return shutDown.load(); }
    const std::string& error() const noexcept { return lastError; }

    // Closes both clients.
    void close();

private:
    static int senderProcess (jack_nframes_t frames, void* self);
    static int recorderProcess (jack_nframes_t frames, void* self);
    static void onShutdown (void* self);
    static int onXrun (void* self);

    jack_client_t* sender = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* senderOut = nullptr;
    jack_port_t* recorderIn = nullptr;
    jack_port_t* senderCycle = nullptr;
    jack_port_t* recorderCycleIn = nullptr;

    // Handed from the test's thread to the sender's and back: the sender
    // clears it once the phrase's last event is written.
    std::atomic<const Phrase*> armed { nullptr };
    // The sender's thread only.
    const Phrase* playing = nullptr;
    std::size_t next = 0;
    std::uint64_t cycles = 0;
    std::uint64_t phraseStartCycle = 0;
    std::atomic<std::uint64_t> cyclesRun { 0 };
    std::atomic<std::uint64_t> recorderSaw { noCycle };

    EventLog sentLog;
    EventLog receivedLog;
    XrunLog xrunLog;
    std::atomic<int> failedWrites { 0 };
    std::atomic<bool> shutDown { false };
    std::string lastError;
};
} // namespace jalvtest
