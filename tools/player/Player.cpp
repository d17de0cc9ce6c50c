// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// morovin-player: plays MIDI through the real plug-in, hosted as a DAW would
// host it, and prints what the plug-in publishes on its link channel. It
// never disturbs an instance a DAW is running: it starts on the first link
// channel no live instance holds, and refuses a channel that one holds
// unless told to take it. --help lists the options and the exit statuses.
#include "CommandLine.h"
#include "NoteText.h"
#include "Vst3Hosting.h"

#include <morovin/link_reader.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace
{
// Exit statuses besides 0 and commandline::badUsage.
constexpr int cannotLoad = 2;
constexpr int nothingPublished = 3;
constexpr int channelHeld = 4;

constexpr int channelCount = MOROVIN_LINK_SLOT_COUNT;

// The user's own copy when there is one, else the one the package installs.
std::string defaultBundle()
{
    const auto own =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Morovin MIDI.vst3");
    return (own.isDirectory() ? own : juce::File ("/usr/lib/vst3/Morovin MIDI.vst3")).getFullPathName().toStdString();
}

struct Options
{
    std::string bundle = defaultBundle();
    std::string midiFile;
    std::string channelFile;
    double rate = 48000.0;
    int block = 256;
    bool fast = false;
    bool events = false;
    bool take = false;
    int channel = 0; // 0: the first channel no live instance holds
};

// Which link channels a live instance holds, as a synth reading the region
// sees it. Read before the plug-in is loaded, so the player's own instance is
// not among them; no region means no instance.
std::array<bool, channelCount> heldChannels()
{
    std::array<bool, channelCount> held {};
    const morovin_link_region* region = nullptr;
    if (morovin_link_open_readonly (MOROVIN_LINK_REGION_NAME, &region, nullptr) != MOROVIN_LINK_OPEN_MAPPED)
        return held;
    const auto now = morovin_link_now_ms();
    for (int i = 0; i < channelCount; ++i)
    {
        // A copy that a publish kept landing in still has a heartbeat at
        // least as new as the one before it: good enough to tell live.
        morovin_link_slot slot {};
        morovin_link_read_slot (&region->slots[i], &slot);
        held[static_cast<size_t> (i)] = morovin_link_slot_is_live (&slot, now);
    }
    morovin_link_close (region);
    return held;
}

// The channel to start on, or 0 after saying why there is none.
int chooseChannel (const Options& options)
{
    const auto held = heldChannels();
    if (options.channel > 0)
    {
        const bool isHeld = held[static_cast<size_t> (options.channel - 1)];
        if (isHeld && ! options.take)
        {
            std::fprintf (stderr,
                          "morovin-player: link channel %d is held by a live instance (a DAW's, perhaps); playing "
                          "there could move that instance to another channel for good.\n"
                          "Leave out --channel to play on the first free channel, or add --take to play on channel "
                          "%d all the same.\n",
                          options.channel,
                          options.channel);
            return 0;
        }
        if (isHeld)
            std::fprintf (stderr,
                          "morovin-player: playing on link channel %d, which a live instance holds (--take); of "
                          "the two, the one with the larger identity moves away\n",
                          options.channel);
        else
            std::fprintf (stderr, "morovin-player: playing on link channel %d\n", options.channel);
        return options.channel;
    }
    for (int i = 0; i < channelCount; ++i)
    {
        if (! held[static_cast<size_t> (i)])
        {
            std::fprintf (
                stderr, "morovin-player: playing on link channel %d, the first no live instance holds\n", i + 1);
            return i + 1;
        }
    }
    std::fprintf (stderr,
                  "morovin-player: live instances hold all %d link channels; name one with --channel N --take "
                  "to play there all the same.\n",
                  channelCount);
    return 0;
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

int run (const CLI::App& app, const Options& options)
{
    juce::MidiMessageSequence sequence;
    if (options.midiFile.empty())
        sequence = builtInPhrase();
    else if (! loadMidiFile (options.midiFile, sequence))
        return commandline::refuse (app, "cannot read the MIDI file " + options.midiFile);

    // Chosen before the plug-in is loaded: an instance of our own that
    // published on channel 1 first could already have moved a DAW's away.
    const int startChannel = chooseChannel (options);
    if (startChannel == 0)
        return channelHeld;

    juce::String error;
    auto plugin = vst3hosting::load (options.bundle, options.rate, options.block, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "morovin-player: could not load %s: %s\n", options.bundle.c_str(), error.toRawUTF8());
        return cannotLoad;
    }

    // The change reaches the plug-in with the first block, before it publishes.
    auto* linkCh = vst3hosting::parameterById (*plugin, linkparameter::vst3Id);
    if (linkCh != nullptr)
        linkCh->setValueNotifyingHost (linkparameter::normalised (startChannel));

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
    int channel = startChannel;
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

        if (linkCh != nullptr)
            channel = linkCh->getCurrentValueAsText().getIntValue();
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

        // Moves to another channel arrive as parameter edits through the
        // message loop, which sleeps a millisecond whenever it finds nothing
        // to do: played as fast as possible, it runs every 32 blocks.
        if (! options.fast || b % 32 == 31)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        if (! options.fast)
            std::this_thread::sleep_until (start + std::chrono::duration<double> (blockEnd));
    }
    if (tty && ! options.events)
        std::fprintf (stderr, "\r%40s\r", "");

    plugin->releaseResources();
    if (linkCh != nullptr)
        channel = linkCh->getCurrentValueAsText().getIntValue();
    if (! options.channelFile.empty())
        std::ofstream (options.channelFile) << channel << '\n';
    if (region == nullptr)
    {
        std::fprintf (stderr, "morovin-player: the link region %s is absent\n", MOROVIN_LINK_REGION_NAME);
        return nothingPublished;
    }
    morovin_link_close (region);
    if (published == 0)
    {
        std::fprintf (stderr, "morovin-player: the plug-in published nothing\n");
        return nothingPublished;
    }
    std::fprintf (stderr, "%lld blocks published, the last on link channel %d\n", (long long)published, channel);
    return 0;
}

int play (int argc, char** argv)
{
    Options options;
    CLI::App app { "Plays MIDI through the plug-in, hosted as a DAW hosts it, and prints what it\n"
                   "publishes on its link channel. Without a file it plays a short built-in phrase.",
                   "morovin-player" };
    commandline::addVersion (app);
    app.add_option ("file", options.midiFile, "Standard MIDI file to play")->type_name ("FILE.mid");
    app.add_option (
           "--bundle",
           options.bundle,
           "The plug-in bundle (default ~/.vst3/Morovin MIDI.vst3 if there, else /usr/lib/vst3/Morovin MIDI.vst3)")
        ->type_name ("PATH");
    app.add_option ("--rate", options.rate, "Sample rate (default 48000)")
        ->type_name ("HZ")
        ->check (CLI::Range (8000.0, 768000.0));
    app.add_option ("--block", options.block, "Block size in samples (default 256)")
        ->type_name ("N")
        ->check (CLI::Range (1, 8192));
    app.add_flag ("--fast", options.fast, "As fast as possible instead of in real time");
    auto* channel = app.add_option ("--channel",
                                    options.channel,
                                    "Link channel to start on (default: the first no live instance holds). "
                                    "A channel a live instance holds is refused, unless --take")
                        ->type_name ("N")
                        ->check (CLI::Range (1, channelCount));
    app.add_flag ("--take",
                  options.take,
                  "Play on the --channel given even when a live instance holds it: of the two, the one with "
                  "the larger identity moves to another channel for good")
        ->needs (channel);
    app.add_flag ("--events", options.events, "One machine-readable line per published change");
    app.add_option ("--channel-file", options.channelFile, "Write the link channel the plug-in ended on to PATH")
        ->type_name ("PATH");
    app.footer ("Exit status: 0 when the plug-in published, 2 when it could not be loaded, 3 when\n"
                "the link region is absent or nothing was published, 4 when the channel asked\n"
                "for is held by a live instance (or all 32 are) and --take was not given, 64 for\n"
                "a bad command line.");
    if (const auto status = commandline::parse (app, argc, argv))
        return *status;

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return run (app, options);
}

} // namespace

int main (int argc, char** argv)
{
    return commandline::runMain ("morovin-player", [&] { return play (argc, argv); });
}
