// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// morovin-player: plays MIDI through the real plug-in, hosted as a DAW would
// host it, and prints what the plug-in publishes on its link channel.
//
//   morovin-player [options] [file.mid]
//     --bundle PATH    the plug-in bundle (default: ~/.vst3/Morovin MIDI.vst3)
//     --rate HZ        sample rate (default 48000)
//     --block N        block size in samples (default 256)
//     --fast           as fast as possible instead of in real time
//     --channel N      link channel to start on (default: the plug-in's own)
//     --events         one machine-readable line per published change
//   Without a file it plays a short built-in phrase. Exit status: 0 when the
//   plug-in published, 2 when it could not be loaded, 3 when the link region
//   is absent or nothing was published, 1 for a bad command line.
#include "NoteText.h"
#include "Vst3Hosting.h"

#include <morovin/link_reader.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
struct Options
{
    juce::String bundle = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                              .getChildFile (".vst3/Morovin MIDI.vst3")
                              .getFullPathName();
    juce::String midiFile;
    double rate = 48000.0;
    int block = 256;
    bool fast = false;
    bool events = false;
    int channel = 0;
};

int usage (const char* message)
{
    std::fprintf (stderr,
                  "%s\nusage: morovin-player [--bundle PATH] [--rate HZ] [--block N] [--fast] "
                  "[--channel N] [--events] [file.mid]\n",
                  message);
    return 1;
}

// A few bars that show what the tracker does: single notes, a chord (its
// lowest note wins), a bend on a held note, a release and all-notes-off.
juce::MidiMessageSequence builtInPhrase()
{
    juce::MidiMessageSequence s;
    auto note = [&s] (double at, double length, int n)
    {
        s.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8)100), at);
        s.addEvent (juce::MidiMessage::noteOff (1, n), at + length);
    };
    note (0.00, 0.40, 60);
    note (0.50, 0.40, 64);
    note (1.00, 0.40, 67);
    note (1.50, 0.90, 72);
    note (1.51, 0.89, 76);
    note (1.52, 0.88, 69);
    for (int i = 0; i <= 8; ++i)
        s.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + i * 1000), 2.5 + i * 0.05);
    note (2.50, 0.60, 57);
    s.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 3.2);
    s.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8)90), 3.3);
    s.addEvent (juce::MidiMessage::allNotesOff (1), 3.8);
    s.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8)90), 4.0);
    s.addEvent (juce::MidiMessage::noteOff (1, 48), 4.5);
    s.updateMatchedPairs();
    return s;
}

bool loadMidiFile (const juce::String& path, juce::MidiMessageSequence& out)
{
    juce::FileInputStream in { juce::File (path) };
    juce::MidiFile file;
    if (! in.openedOk() || ! file.readFrom (in))
        return false;
    file.convertTimestampTicksToSeconds();
    for (int t = 0; t < file.getNumTracks(); ++t)
        out.addSequence (*file.getTrack (t), 0.0);
    out.updateMatchedPairs();
    return true;
}

int run (const Options& options)
{
    juce::MidiMessageSequence sequence;
    if (options.midiFile.isEmpty())
        sequence = builtInPhrase();
    else if (! loadMidiFile (options.midiFile, sequence))
        return usage (("cannot read MIDI file " + options.midiFile).toRawUTF8());

    juce::String error;
    auto plugin = vst3hosting::load (options.bundle, options.rate, options.block, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "could not load %s: %s\n", options.bundle.toRawUTF8(), error.toRawUTF8());
        return 2;
    }

    auto* linkCh = vst3hosting::parameterById (*plugin, vst3hosting::linkChId);
    if (linkCh != nullptr && options.channel > 0)
        linkCh->setValueNotifyingHost ((float)(options.channel - 1) / 31.0f);

    // Read the region the way the receiving synth does.
    const morovin_link_region* region = nullptr;
    if (morovin_link_open_readonly (MOROVIN_LINK_REGION_NAME, &region, nullptr) != MOROVIN_LINK_OPEN_MAPPED)
        region = nullptr;
    const double length = sequence.getEndTime() + 0.25;
    const auto totalBlocks = (juce::int64)std::ceil (length * options.rate / options.block);
    const bool tty = isatty (STDERR_FILENO) != 0;

    juce::AudioBuffer<float> audio (0, options.block);
    int next = 0;
    int shownNote = -2;
    float shownFrequency = -1.0f;
    juce::int64 published = 0;
    const auto start = std::chrono::steady_clock::now();

    for (juce::int64 b = 0; b < totalBlocks; ++b)
    {
        const double blockStart = (double)b * options.block / options.rate;
        const double blockEnd = (double)(b + 1) * options.block / options.rate;
        juce::MidiBuffer midi;
        for (; next < sequence.getNumEvents(); ++next)
        {
            const auto& m = sequence.getEventPointer (next)->message;
            if (m.getTimeStamp() >= blockEnd)
                break;
            const auto offset =
                juce::jlimit (0, options.block - 1, (int)((m.getTimeStamp() - blockStart) * options.rate));
            midi.addEvent (m, offset);
        }

        const int channel = linkCh != nullptr ? linkCh->getCurrentValueAsText().getIntValue() : 1;
        const auto slotIndex = morovin_link_slot_of_channel (channel);
        const morovin_link_slot* slot = region != nullptr && slotIndex >= 0 ? &region->slots[slotIndex] : nullptr;
        morovin_link_slot before {}, after {};
        if (slot != nullptr)
            morovin_link_read_slot (slot, &before);

        plugin->processBlock (audio, midi);

        if (slot != nullptr && morovin_link_read_slot (slot, &after) && after.sequence != before.sequence)
        {
            ++published;
            const auto note = after.note;
            const auto frequency = after.frequency;
            if (note != shownNote || ! juce::exactlyEqual (frequency, shownFrequency))
            {
                shownNote = note;
                shownFrequency = frequency;
                if (options.events)
                    std::printf ("publish %.4f %d %.4f %d\n", blockEnd, note, (double)frequency, channel);
                else
                    std::printf ("%8.3f s  ch %2d  %-4s %12s\n",
                                 blockEnd,
                                 channel,
                                 notetext::noteName (note).c_str(),
                                 notetext::frequencyText (frequency).c_str());
                std::fflush (stdout);
            }
        }

        if (tty && ! options.events && b % 16 == 0)
            std::fprintf (stderr, "\r  %5.1f / %.1f s", blockEnd, length);

        // Moves to another channel arrive as parameter edits through the message loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        if (! options.fast)
            std::this_thread::sleep_until (start + std::chrono::duration<double> (blockEnd));
    }
    if (tty && ! options.events)
        std::fprintf (stderr, "\r%40s\r", "");

    plugin->releaseResources();
    if (region == nullptr)
    {
        std::fprintf (stderr, "the link region %s is absent\n", MOROVIN_LINK_REGION_NAME);
        return 3;
    }
    morovin_link_close (region);
    if (published == 0)
    {
        std::fprintf (stderr, "the plug-in published nothing\n");
        return 3;
    }
    std::fprintf (stderr, "%lld blocks published\n", (long long)published);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto value = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        if (arg == "--bundle")
            options.bundle = value();
        else if (arg == "--rate")
            options.rate = value().getDoubleValue();
        else if (arg == "--block")
            options.block = value().getIntValue();
        else if (arg == "--channel")
            options.channel = value().getIntValue();
        else if (arg == "--fast")
            options.fast = true;
        else if (arg == "--events")
            options.events = true;
        else if (arg == "--help" || arg == "-h")
        {
            usage ("plays MIDI through the plug-in and prints what it publishes");
            return 0;
        }
        else if (arg.startsWith ("-"))
            return usage (("unknown option " + arg).toRawUTF8());
        else
            options.midiFile = arg;
    }
    if (options.rate < 8000.0 || options.rate > 768000.0 || options.block < 1 || options.block > 8192
        || options.channel < 0 || options.channel > 32)
        return usage ("rate, block or channel out of range");

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return run (options);
}
