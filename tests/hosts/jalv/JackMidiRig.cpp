// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "JackMidiRig.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

namespace jalvtest
{
// Closing both clients first means no process callback can still touch this object's logs or
// phrase pointer while its members are destroyed.
JackMidiRig::~JackMidiRig() { close(); }

bool JackMidiRig::open (const std::string& senderName, const std::string& recorderName)
{
    // JackNoStartServer makes the open fail rather than start a server, and JackUseExactName makes
    // it fail rather than hand out a changed client name.
    const auto options = static_cast<jack_options_t> (JackNoStartServer | JackUseExactName);
    jack_status_t status {};
    sender = jack_client_open (senderName.c_str(), options, &status);
    // The recorder is opened only once the sender is, so status holds the bits of whichever call
    // failed. A sender opened before a failure stays open until close().
    recorder = sender != nullptr ? jack_client_open (recorderName.c_str(), options, &status) : nullptr;
    if (sender == nullptr || recorder == nullptr)
    {
        lastError = "jack_client_open failed, status 0x" + std::to_string (static_cast<unsigned> (status));
        return false;
    }

    senderOut = jack_port_register (sender, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    recorderIn = jack_port_register (recorder, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // The cycle pair runs from the sender straight to the recorder, outside the host, and carries
    // the sender's cycle count in every cycle.
    senderCycle = jack_port_register (sender, "cycle", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    recorderCycleIn = jack_port_register (recorder, "cycle", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (senderOut == nullptr || recorderIn == nullptr || senderCycle == nullptr || recorderCycleIn == nullptr)
    {
        lastError = "jack_port_register failed";
        return false;
    }

    // Every callback gets this object as its argument, so it must outlive the activated clients.
    jack_set_process_callback (sender, senderProcess, this);
    jack_set_process_callback (recorder, recorderProcess, this);
    jack_on_shutdown (sender, onShutdown, this);
    jack_on_shutdown (recorder, onShutdown, this);
    // The server tells every client of every xrun; hearing it once will do.
    jack_set_xrun_callback (sender, onXrun, this);
    if (jack_activate (sender) != 0 || jack_activate (recorder) != 0)
    {
        lastError = "jack_activate failed";
        return false;
    }
    return true;
}

bool JackMidiRig::connect (const std::string& hostIn, const std::string& hostOut)
{
    // All three connections go through the sender's client, since jack_connect takes full port
    // names of any client.
    if (jack_connect (sender, jack_port_name (senderOut), hostIn.c_str()) != 0)
    {
        lastError = std::string ("cannot connect ") + jack_port_name (senderOut) + " to " + hostIn;
        return false;
    }
    if (jack_connect (sender, hostOut.c_str(), jack_port_name (recorderIn)) != 0)
    {
        lastError = "cannot connect " + hostOut + " to " + jack_port_name (recorderIn);
        return false;
    }
    if (jack_connect (sender, jack_port_name (senderCycle), jack_port_name (recorderCycleIn)) != 0)
    {
        lastError = "cannot connect the sender's cycle port to the recorder's";
        return false;
    }
    return true;
}

bool JackMidiRig::play (const Phrase& phrase)
{
    // The phrase is pointed to, not copied, so it must live until play returns. On giving up,
    // close() stops the sender before returning so the pointer is no longer read.
    armed.store (&phrase, std::memory_order_release);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (armed.load (std::memory_order_acquire) != nullptr)
    {
        if (std::chrono::steady_clock::now() > giveUp || serverGone())
        {
            // The sender may be inside the phrase still: stop both clients
            // before the caller lets go of it.
            close();
            lastError = "the sender did not get through the phrase";
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

void JackMidiRig::close()
{
    // A closed client is null and skipped, so close() after a failed open, or twice, does nothing
    // more.
    for (auto** client : { &sender, &recorder })
        if (*client != nullptr)
        {
            jack_deactivate (*client);
            jack_client_close (*client);
            *client = nullptr;
        }
}

int JackMidiRig::senderProcess (jack_nframes_t frames, void* self)
{
    auto& rig = *static_cast<JackMidiRig*> (self);
    void* buffer = jack_port_get_buffer (rig.senderOut, frames);
    // JACK requires every MIDI output buffer to be cleared in each cycle before events are written
    // to it.
    jack_midi_clear_buffer (buffer);
    void* cycleBuffer = jack_port_get_buffer (rig.senderCycle, frames);
    jack_midi_clear_buffer (cycleBuffer);
    std::array<std::uint8_t, sizeof (std::uint64_t)> stamp {};
    // The 64-bit count goes out as an 8-byte event at frame 0, and recorderProcess copies it back
    // the same way within one process.
    std::memcpy (stamp.data(), &rig.cycles, stamp.size());
    if (jack_midi_event_write (cycleBuffer, 0, stamp.data(), stamp.size()) != 0)
        rig.failedWrites.fetch_add (1);

    // A phrase is taken up only at the start of a cycle with none playing, and its sample times
    // count from that cycle. For example, a phrase armed during cycle 41 starts at cycle 42.
    if (rig.playing == nullptr)
        if (const auto* phrase = rig.armed.load (std::memory_order_acquire))
        {
            rig.playing = phrase;
            rig.next = 0;
            rig.phraseStartCycle = rig.cycles;
        }

    if (rig.playing != nullptr)
    {
        const auto& events = *rig.playing;
        // The phrase's sample time at the start of this cycle.
        const auto first = (rig.cycles - rig.phraseStartCycle) * frames;
        // The loop stops at the first event at or past the cycle's end, so events are expected in
        // order of at.
        for (; rig.next < events.size() && events[rig.next].at < first + frames; ++rig.next)
        {
            const auto& e = events[rig.next];
            SeenEvent seen;
            seen.cycleIndex = rig.cycles;
            seen.offset = static_cast<jack_nframes_t> (e.at - first);
            seen.size = static_cast<std::uint32_t> (e.bytes.size());
            // The logged copy is cut at maxBytes, while size keeps the full length and the port
            // gets every byte.
            std::memcpy (seen.bytes.data(), e.bytes.data(), std::min (e.bytes.size(), SeenEvent::maxBytes));
            if (jack_midi_event_write (buffer, seen.offset, e.bytes.data(), e.bytes.size()) != 0)
                rig.failedWrites.fetch_add (1);
            rig.sentLog.add (seen);
        }
        // An empty phrase ends in the cycle it is taken up in, with nothing written.
        if (rig.next == events.size())
        {
            rig.playing = nullptr;
            rig.armed.store (nullptr, std::memory_order_release);
        }
    }

    ++rig.cycles;
    // The count is published after the increment, so it counts finished cycles.
    rig.cyclesRun.store (rig.cycles, std::memory_order_release);
    return 0;
}

int JackMidiRig::recorderProcess (jack_nframes_t frames, void* self)
{
    auto& rig = *static_cast<JackMidiRig*> (self);
    void* buffer = jack_port_get_buffer (rig.recorderIn, frames);
    // Without exactly one 8-byte stamp, for example before connect(), the events are logged with
    // noCycle.
    auto cycle = noCycle;
    void* cycleBuffer = jack_port_get_buffer (rig.recorderCycleIn, frames);
    jack_midi_event_t stamp {};
    if (jack_midi_get_event_count (cycleBuffer) == 1 && jack_midi_event_get (&stamp, cycleBuffer, 0) == 0
        && stamp.size == sizeof (cycle))
        std::memcpy (&cycle, stamp.buffer, sizeof (cycle));
    const auto count = jack_midi_get_event_count (buffer);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};
        if (jack_midi_event_get (&event, buffer, i) != 0)
            continue;
        SeenEvent seen;
        seen.cycleIndex = cycle;
        seen.offset = event.time;
        seen.size = static_cast<std::uint32_t> (event.size);
        std::memcpy (seen.bytes.data(), event.buffer, std::min (event.size, SeenEvent::maxBytes));
        rig.receivedLog.add (seen);
    }
    // recorderSaw is stored after the events are logged, so a reader that sees cycle c finds that
    // cycle's events in received().
    if (cycle != noCycle)
        rig.recorderSaw.store (cycle, std::memory_order_release);
    return 0;
}

// play() and serverGone() read this flag once the server drops either client.
void JackMidiRig::onShutdown (void* self) { static_cast<JackMidiRig*> (self)->shutDown.store (true); }

int JackMidiRig::onXrun (void* self)
{
    // On the sender's notification thread, some time after the xrun itself:
    // EchoComparison.h allows for the lag.
    auto& rig = *static_cast<JackMidiRig*> (self);
    // This is the sender's count at notice time, which may be some cycles after the xrun itself.
    rig.xrunLog.add (rig.cyclesRun.load (std::memory_order_acquire));
    return 0;
}
} // namespace jalvtest
