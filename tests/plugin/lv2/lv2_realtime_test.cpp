// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The LV2 module's run() on an audio thread under the heap and lock counter,
// over blocks of random MIDI and of everything else the wrapper reads from
// its input: patch:Set and patch:Get, time:Position, varying block lengths,
// the free-wheeling and enabled ports. The host side (URID map, sequences)
// is built before the audio thread starts and never allocates in between.
//
// What the module's entry point adds to run() is counted with it: answering
// patch:Get, turning the wrapper's patch:Set values into ints, and the
// state:StateChanged notices after the instance's own moves.
//
// What the framework's wrapper (juce_audio_plugin_client_LV2.cpp, JUCE 8.0.6)
// itself does on that thread is counted too, and pinned here exactly, so that
// anything else fails:
//  - every run() takes the processor's callback lock (line 585), which no
//    other thread of a running instance takes;
//  - a patch:Set that changes a parameter's value goes through
//    setValueNotifyingHost (line 187): that takes the parameter's listener
//    lock (juce_AudioProcessor.cpp:1599) and the parameter state's listener
//    lock (juce_AudioProcessorValueTreeState.cpp:185, from line 156); one
//    whose value names no channel takes the first alone (the parameter
//    keeps its value, so the state has nothing to tell);
//  - run() sizes its audio buffer to the block (line 550); a block longer than
//    the one before makes AudioBuffer::setSize allocate and free
//    (juce_AudioSampleBuffer.h:406), even with no audio channel at all;
//  - a block whose MIDI outgrows what the wrapper reserved (line 794: 8192
//    bytes asked, about 12 KB given) makes the MidiBuffer grow (line 574).
// Usage: lv2_realtime_test <morovin-midi.lv2 bundle> [gtest flags]

#include "Lv2TestSupport.h"
#include "plugin/realtime/RealtimeGuard.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

using namespace lv2host;

namespace
{
constexpr std::int32_t maxBlock = 512;
constexpr int blockCount = 4000;
constexpr std::size_t blockBytes = 4096;

// Runs `body` on a thread of its own, as a host runs the audio, and returns
// what the guard counted there between begin() and end().
template<typename Body>
realtime::Counts measureOnAudioThread (Body&& body)
{
    realtime::Counts counts;
    std::thread audio (
        [&]
        {
            realtime::begin();
            body();
            counts = realtime::end();
        });
    audio.join();
    return counts;
}

// One block as the host feeds it, built ahead of the audio thread.
struct Block
{
    std::unique_ptr<AtomBuffer> input;
    std::uint32_t frames = 0;
    float freeWheeling = 0.0f, enabled = 1.0f;
    // The channel after the block's patch:Sets, and how many of them changed it.
    int channel = 1;
    int channelChanges = 0;
    int ignoredValues = 0; // patch:Sets of the channel that name none
    std::string summary;
};

class Plan
{
public:
    Plan (UridMap& map, const Urids& u, unsigned seed)
        : urids (u)
        , writer (map, u)
        , rng (seed)
        , linkCh (map.map (lv2test::linkChUri))
        , unknownProperty (map.map ("urn:ostrevan:morovin-midi:noSuchParameter"))
        , otherSubject (map.map ("urn:ostrevan:another-plugin"))
    {
    }

    std::vector<Block> make (int count)
    {
        std::vector<Block> blocks ((std::size_t)count);
        int channel = 1;
        float freeWheeling = 0.0f, enabled = 1.0f;

        for (auto& block : blocks)
        {
            if (pick (20) == 0)
                freeWheeling = 1.0f - freeWheeling;
            if (pick (50) == 0)
                enabled = 1.0f - enabled;

            block.input = std::make_unique<AtomBuffer> (blockBytes);
            block.frames = pick (10) == 0 ? (std::uint32_t)maxBlock : 1 + (std::uint32_t)pick (maxBlock);
            block.freeWheeling = freeWheeling;
            block.enabled = enabled;

            std::vector<std::pair<std::int64_t, int>> events;
            const int midiCount = pick (30);
            events.reserve ((std::size_t)midiCount + 5);
            for (int i = 0; i < midiCount; ++i)
                events.emplace_back (pick ((int)block.frames), 0);
            for (int kind = 1; kind <= 5; ++kind)
                if (pick (kind == 1 ? 6 : 20) == 0)
                    events.emplace_back (pick ((int)block.frames), kind);
            std::stable_sort (
                events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

            std::ostringstream summary;
            writer.begin (*block.input);
            for (const auto& [frame, kind] : events)
                write (frame, kind, channel, block, summary);
            writer.end();

            block.channel = channel;
            block.summary = summary.str();
        }
        return blocks;
    }

private:
    int pick (int n) { return (int)(rng() % (unsigned)n); }

    void write (std::int64_t frame, int kind, int& channel, Block& block, std::ostringstream& summary)
    {
        switch (kind)
        {
            case 0:
                writeMidi (frame);
                break;
            case 1:
            {
                // As Int or Float atoms; values past either end name no
                // channel and change nothing.
                const int value = pick (37) - 2;
                if (value < 1 || value > 32)
                    ++block.ignoredValues;
                else if (value != channel)
                {
                    ++block.channelChanges;
                    channel = value;
                }
                writer.patchSet (frame, linkCh, (float)value, pick (2) == 0);
                summary << " set(" << value << ")";
                break;
            }
            case 2:
                writer.patchSet (frame, unknownProperty, 3.0f);
                summary << " set(unknown)";
                break;
            case 3:
                writer.patchSet (frame, linkCh, (float)(1 + pick (32)), false, otherSubject);
                summary << " set(other subject)";
                break;
            case 4:
                writer.patchGet (frame, pick (2) == 0 ? linkCh : 0);
                summary << " get";
                break;
            default:
            {
                TimePosition position;
                position.frame = pick (1 << 30);
                position.speed = (float)pick (2);
                position.bar = pick (1000);
                position.barBeat = (float)pick (4);
                position.beat = pick (4000) / 4.0;
                position.beatUnit = 4;
                position.beatsPerBar = 4.0f;
                position.beatsPerMinute = 60.0f + (float)pick (120);
                writer.timePosition (frame, position);
                summary << " position";
                break;
            }
        }
    }

    void writeMidi (std::int64_t frame)
    {
        const auto channel = (std::uint8_t)pick (16);
        const auto d1 = (std::uint8_t)pick (128);
        const auto d2 = (std::uint8_t)pick (128);
        switch (pick (8))
        {
            case 0:
            case 1:
                writer.midi (frame, { (std::uint8_t) (0x90 | channel), d1, (std::uint8_t) (1 + d2 % 127) });
                break;
            case 2:
                writer.midi (frame, { (std::uint8_t) (0x80 | channel), d1, d2 });
                break;
            case 3:
                writer.midi (frame, { (std::uint8_t) (0xE0 | channel), d1, d2 });
                break;
            case 4:
                writer.midi (frame, { (std::uint8_t) (0xB0 | channel), d1, d2 });
                break;
            case 5:
                writer.midi (frame, { (std::uint8_t) (0xB0 | channel), 123, 0 });
                break;
            case 6:
            {
                std::vector<std::uint8_t> sysex (2 + (std::size_t)pick (60), d1);
                sysex.front() = 0xF0;
                sysex.back() = 0xF7;
                writer.midi (frame, sysex);
                break;
            }
            default:
                writer.midi (frame, { (std::uint8_t) (0xD0 | channel), d1 });
                break;
        }
    }

    const Urids& urids;
    SequenceWriter writer;
    std::mt19937 rng;
    LV2_URID linkCh, unknownProperty, otherSubject;
};

void copySequence (AtomBuffer& to, const AtomBuffer& from)
{
    std::memcpy (to.data(), from.sequence(), sizeof (LV2_Atom) + from.sequence()->atom.size);
}

class Lv2Realtime : public testing::Test
{
protected:
    void SetUp() override
    {
        // Slots that an earlier test's instance left live would leave no
        // channel free to move to: every test starts from no region, which
        // only a private /dev/shm allows.
        if (const char* isPrivate = std::getenv ("MOROVIN_PRIVATE_SHM"); isPrivate != nullptr && isPrivate[0] == '1')
            shm_unlink (MOROVIN_LINK_REGION_NAME);
        module = std::make_unique<Module> (lv2test::bundlePath(), lv2test::pluginUri);
        ASSERT_TRUE (module->isLoaded()) << module->loadError();
    }

    UridMap map;
    Urids urids { map };
    std::unique_ptr<Module> module;
};

TEST_F (Lv2Realtime, TheGuardSeesAllocationsAndLocksOnTheAudioThread)
{
    static std::vector<int>* volatile sink = nullptr;
    std::mutex mutex;
    const auto counts = measureOnAudioThread (
        [&]
        {
            sink = new std::vector<int> (100);
            delete sink;
            const std::lock_guard<std::mutex> lock (mutex);
        });
    EXPECT_GE (counts.allocations, 1);
    EXPECT_GE (counts.frees, 1);
    EXPECT_GE (counts.locks, 1);
}

// The guard also counts what the module does, which is loaded with dlopen
// after the counter took over malloc: a block with more MIDI than the
// wrapper reserved allocates inside run(), and every run() takes a lock.
TEST_F (Lv2Realtime, TheGuardSeesInsideTheModule)
{
    Instance instance (*module, map, lv2test::sampleRate, maxBlock);
    ASSERT_TRUE (instance.isReady());

    std::vector<std::uint8_t> sysex (20000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    SequenceWriter writer (map, urids);
    writer.begin (instance.input);
    ASSERT_TRUE (writer.midi (0, sysex));
    writer.end();

    const auto counts = measureOnAudioThread ([&] { instance.run (64); });
    EXPECT_GE (counts.allocations, 1) << "the MidiBuffer's growth past its reserve went unseen";
    EXPECT_EQ (counts.locks, 1) << "the callback lock of run() went unseen";
}

TEST_F (Lv2Realtime, RunTakesNoHeapCallOrLockButTheWrappersOwn)
{
    Plan plan (map, urids, 20261213);
    auto blocks = plan.make (blockCount);

    Instance instance (*module, map, lv2test::sampleRate, maxBlock);
    ASSERT_TRUE (instance.isReady());
    lv2test::LinkView link;
    ASSERT_TRUE (link.open()) << "the instance made no link region";

    std::vector<realtime::Counts> counts (blocks.size());
    std::vector<std::int32_t> published (blocks.size());

    std::thread audio (
        [&]
        {
            for (std::size_t b = 0; b < blocks.size(); ++b)
            {
                auto& block = blocks[b];
                copySequence (instance.input, *block.input);
                instance.freeWheeling = block.freeWheeling;
                instance.enabled = block.enabled;
                const auto before = link.sequence (block.channel);

                realtime::begin();
                instance.run (block.frames);
                counts[b] = realtime::end();

                published[b] = link.sequence (block.channel) - before;
            }
        });
    audio.join();

    long changes = 0, growths = 0;
    int heapMismatches = 0, lockMismatches = 0;
    std::uint32_t previousFrames = (std::uint32_t)maxBlock;
    int wrongChannel = 0;
    std::ostringstream firstFaults;
    int faultsShown = 0;

    for (std::size_t b = 0; b < blocks.size(); ++b)
    {
        const auto& block = blocks[b];
        const auto& c = counts[b];
        const long expectedLocks = 1 + 2 * block.channelChanges + block.ignoredValues;
        const long expectedAllocations = block.frames > previousFrames ? 1 : 0;
        previousFrames = block.frames;
        heapMismatches += c.allocations != expectedAllocations || c.frees != expectedAllocations ? 1 : 0;
        growths += expectedAllocations;
        lockMismatches += c.locks != expectedLocks ? 1 : 0;
        changes += block.channelChanges;

        // Disabled, the wrapper runs processBlockBypassed instead, which publishes
        // nothing: only enabled blocks are checked. An LV2 instance's first
        // block only tracks (a host may run it before it has its channel).
        const bool publishedRight = block.enabled < 0.5f || published[b] == (b == 0 ? 0 : 1);
        wrongChannel += publishedRight ? 0 : 1;

        if ((c.allocations != expectedAllocations || c.frees != expectedAllocations || c.locks != expectedLocks
             || ! publishedRight)
            && faultsShown++ < 10)
            firstFaults << "\n  block " << b << " (" << block.frames << " frames, channel " << block.channel
                        << (block.enabled < 0.5f ? ", disabled" : "") << (block.freeWheeling > 0.5f ? ", free" : "")
                        << "):" << block.summary << " -> " << c.allocations << " allocations, " << c.frees
                        << " frees (want " << expectedAllocations << " each), " << c.locks << " locks (want "
                        << expectedLocks << "), published " << published[b];
    }

    EXPECT_EQ (heapMismatches, 0) << "blocks with heap calls other than the audio buffer's growth:"
                                  << firstFaults.str();
    EXPECT_EQ (lockMismatches, 0) << "blocks whose locks were not the callback lock plus one per channel change:"
                                  << firstFaults.str();
    EXPECT_EQ (wrongChannel, 0) << "blocks that did not publish once on their channel (the first: not at all):"
                                << firstFaults.str();
    // The plan must have exercised what it claims to.
    EXPECT_GT (changes, 100);
    EXPECT_GT (growths, 100);
}

// The instance moves again and again: its channel is taken by a smaller
// identity, it moves, and the plug-in's message thread moves its parameter,
// which the wrapper reports with a patch:Set and a notice. Every block asks
// for the channel. Only the blocks that find the channel taken are left
// uncounted: there the processor posts the move to its message thread (the
// framework's message queue takes a lock and writes to its pipe), which is
// the processor's and not what this test is about.
TEST_F (Lv2Realtime, ReportingTheChannelTakesNoHeapCallOrLock)
{
    constexpr std::uint32_t frames = 256;
    constexpr int moves = 10;
    const auto linkCh = map.map (lv2test::linkChUri);
    const auto stateChanged = map.map (LV2_STATE__StateChanged);

    Instance instance (*module, map, lv2test::sampleRate, maxBlock);
    ASSERT_TRUE (instance.isReady());
    AtomBuffer asking (blockBytes);
    SequenceWriter writer (map, urids);
    writer.begin (asking);
    ASSERT_TRUE (writer.midi (0, { 0x90, 60, 100 }));
    ASSERT_TRUE (writer.patchGet (10, linkCh));
    ASSERT_TRUE (writer.midi (200, { 0x80, 60, 0 }));
    writer.end();
    copySequence (instance.input, asking);

    // Each block's output: its answer (the last patch:Set), the wrapper's own
    // patch:Sets before it, and its notices.
    struct Output
    {
        int answer = 0, reports = 0, notices = 0, floats = 0;
    };
    const auto read = [&]
    {
        Output o;
        for (const auto& event : readSequence (instance.output.sequence()))
        {
            PatchSet set;
            if (readPatchSet (event, urids, set) && set.property == linkCh)
            {
                o.reports += o.answer != 0 ? 1 : 0;
                o.answer = (int)set.value;
                o.floats += set.valueType == urids.atomFloat ? 1 : 0;
            }
            else if (event.type == urids.atomObject && event.body.size() >= 8)
            {
                LV2_URID otype = 0;
                std::memcpy (&otype, event.body.data() + 4, sizeof otype);
                o.notices += otype == stateChanged ? 1 : 0;
            }
        }
        return o;
    };

    lv2test::LinkHolder other;
    std::vector<realtime::Counts> counts;
    counts.reserve (100000);
    int done = 0, reports = 0, notices = 0, floats = 0, unanswered = 0;
    bool stalled = false;
    std::thread audio (
        [&]
        {
            instance.run (frames); // the first block only tracks
            if (! other.open())
                return;
            int channel = 1;
            for (; done < moves && ! stalled; ++done)
            {
                other.hold (channel);
                instance.run (frames);
                const auto moved = read();
                stalled = moved.answer == 0 || moved.answer == channel;
                channel = moved.answer;
                // The wrapper writes its reports and the notice after the
                // plug-in's block: a message thread that follows the move
                // while the block still runs has them in this one.
                int seen = moved.notices;
                notices += moved.notices;
                reports += moved.reports;
                floats += moved.floats;

                // Until the message thread's move comes back as a notice.
                for (int b = 0; seen == 0 && ! stalled; ++b)
                {
                    realtime::begin();
                    instance.run (frames);
                    counts.push_back (realtime::end());
                    const auto o = read();
                    seen = o.notices;
                    notices += o.notices;
                    reports += o.reports;
                    floats += o.floats;
                    unanswered += o.answer == channel ? 0 : 1;
                    stalled = b == 20000;
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
            }
        });
    audio.join();

    ASSERT_FALSE (stalled) << "no move, or a move that never came back as a notice, after " << done << " moves";
    EXPECT_EQ (done, moves);
    EXPECT_EQ (notices, moves);
    EXPECT_GE (reports, moves) << "the parameter's moves, reported by the wrapper";
    EXPECT_EQ (floats, 0) << "patch:Set values that stayed floats";
    EXPECT_EQ (unanswered, 0) << "blocks whose answer was not the channel moved to";
    long heap = 0, locks = 0;
    for (const auto& c : counts)
    {
        heap += c.allocations + c.frees;
        locks += c.locks;
    }
    EXPECT_EQ (heap, 0) << "heap calls in " << counts.size() << " blocks";
    EXPECT_EQ (locks, (long)counts.size()) << "locks beyond the callback lock in " << counts.size() << " blocks";
}

} // namespace

int main (int argc, char** argv) { return lv2test::runTests (argc, argv); }
