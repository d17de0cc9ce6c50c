// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// processBlock on an audio thread must not touch the heap or take a lock.
#include "RozeDireradid.h"
#include "plugin/realtime/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Blocks of random MIDI, built before the measured thread starts.
std::vector<juce::MidiBuffer> randomBlocks (int count, int blockSize, unsigned seed)
{
    // The generator is seeded, so one seed always yields the same blocks; pick(n) returns 0 to n-1
    // by taking the raw output modulo n.
    std::mt19937 rng (seed);
    auto pick = [&rng] (int n) { return (int)(rng() % (unsigned)n); };

    // Every buffer is built here on the calling thread, before any counting starts, so the
    // measured loop only hands existing buffers to processBlock.
    std::vector<juce::MidiBuffer> blocks ((size_t)count);
    // The first block strikes every note there is.
    for (int n = 0; n < 128; ++n)
        blocks[0].addEvent (juce::MidiMessage::noteOn (1 + n % 16, n, (juce::uint8)100), n % blockSize);

    // Block 0 was filled above with all 128 note-ons; every later block gets random events.
    for (size_t b = 1; b < blocks.size(); ++b)
    {
        // pick(40) gives between 0 and 39 events, so some blocks are empty.
        const int events = pick (40);
        for (int e = 0; e < events; ++e)
        {
            const int t = pick (blockSize);
            const int channel = 1 + pick (16);
            // Cases 0 and 1 both add a note-on, so note-ons are twice as likely as each other
            // kind; the velocity 1 + pick(127) ranges from 1 to 127 and is never 0.
            switch (pick (8))
            {
                case 0:
                case 1:
                    blocks[b].addEvent (juce::MidiMessage::noteOn (channel, pick (128), (juce::uint8) (1 + pick (127))),
                                        t);
                    break;
                case 2:
                    blocks[b].addEvent (juce::MidiMessage::noteOff (channel, pick (128)), t);
                    break;
                case 3:
                    blocks[b].addEvent (juce::MidiMessage::pitchWheel (channel, pick (16384)), t);
                    break;
                case 4:
                    blocks[b].addEvent (juce::MidiMessage::controllerEvent (channel, pick (128), pick (128)), t);
                    break;
                case 5:
                    blocks[b].addEvent (juce::MidiMessage::allNotesOff (channel), t);
                    break;
                case 6:
                {
                    const juce::uint8 sysex[] = { 0xF0, 0x7D, (juce::uint8)pick (128), 0xF7 };
                    blocks[b].addEvent (sysex, 4, t);
                    break;
                }
                default:
                    blocks[b].addEvent (juce::MidiMessage::channelPressureChange (channel, pick (128)), t);
                    break;
            }
        }
    }
    return blocks;
}

// begin() and end() run inside the new thread because the counts are per thread; the thread's own
// creation happens before begin() and is not counted.
realtime::Counts runOnAudioThread (RozeDireradidProcessor& p, std::vector<juce::MidiBuffer>& blocks, int blockSize)
{
    juce::AudioBuffer<float> audio (0, blockSize);
    realtime::Counts counts;
    std::thread audioThread (
        [&]
        {
            realtime::begin();
            for (auto& midi : blocks)
                p.processBlock (audio, midi);
            // The result is copied out before the thread ends, and join() makes that write visible
            // to the caller.
            counts = realtime::end();
        });
    audioThread.join();
    return counts;
}
} // namespace

TEST (Realtime, TheGuardSeesAllocationsAndLocks)
{
    // Without this the test below could pass by counting nothing.
    static std::vector<int>* volatile sink = nullptr;
    std::mutex m;
    realtime::begin();
    // Storing through the volatile pointer keeps the compiler from dropping this new/delete pair.
    sink = new std::vector<int> (100);
    delete sink;
    {
        std::lock_guard<std::mutex> lock (m);
    }
    const auto counts = realtime::end();
    EXPECT_GE (counts.allocations, 1);
    EXPECT_GE (counts.frees, 1);
    EXPECT_GE (counts.locks, 1);
}

TEST (Realtime, ProcessBlockNeitherAllocatesNorLocks)
{
    constexpr int blockSize = 64;
    // 10000 blocks of 64 samples each, from a fixed seed so any failure repeats.
    auto blocks = randomBlocks (10000, blockSize, 20261212);

    RozeDireradidProcessor p;
    p.prepareToPlay (48000.0, blockSize);
    const auto counts = runOnAudioThread (p, blocks, blockSize);

    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_EQ (counts.locks, 0);
    // The first block holds every note, so a note must have been chosen; this shows the blocks
    // were really processed.
    EXPECT_GE (p.displayNote.load(), 0);
}
