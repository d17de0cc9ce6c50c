// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The processor's side of the link: publishing from processBlock, moving to a
// free channel through the parameter, and freeing its slot when destroyed.
#include "LinkPublisher.h"
#include "ProcessorTestSupport.h"
#include "RozeDireradid.h"
#include "ScopedRegionName.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace
{
std::atomic<std::int64_t> fakeNow { 1'700'000'000'000 };
std::int64_t fakeClock() noexcept { return fakeNow.load(); }

struct PrivateRegion
{
    testcommon::ScopedRegionName name { "processor" };
    RozeDireradidProcessor::LinkOptions options() const { return { name.c_str(), fakeClock }; }
};

void block (RozeDireradidProcessor& p, std::vector<juce::uint8> event = {})
{
    juce::AudioBuffer<float> audio (0, 64);
    juce::MidiBuffer midi;
    if (! event.empty())
        midi.addEvent (event.data(), (int)event.size(), 0);
    p.processBlock (audio, midi);
    fakeNow += 1;
}

using testcommon::HostEventRecorder;
using testcommon::linkChannel;
using testcommon::setLinkChannel;
} // namespace

TEST (ProcessorLink, PublishesNoteAndFrequencyEveryBlock)
{
    PrivateRegion region;
    RozeDireradidProcessor p (region.options());
    ASSERT_NE (p.getLinkRegion(), nullptr);
    p.prepareToPlay (48000.0, 64);
    setLinkChannel (p, 5);

    block (p);
    const auto& slot = p.getLinkRegion()->slots[4];
    EXPECT_EQ (slot.ownerId, p.getInstanceId());
    EXPECT_EQ (slot.note, -1);
    EXPECT_EQ (slot.frequency, 0.0f);
    EXPECT_EQ (p.getLinkRegion()->header.latestSlot, 4);

    block (p, { 0x90, 69, 100 });
    EXPECT_EQ (slot.note, 69);
    EXPECT_EQ (slot.frequency, 440.0f);
    EXPECT_EQ (slot.sequence, 2);
    EXPECT_EQ (slot.heartbeatMs, fakeNow.load() - 1);
    EXPECT_EQ (p.displayNote.load(), 69);
}

TEST (ProcessorLink, LoserMovesThroughTheParameterAndTheHostHearsIt)
{
    PrivateRegion region;
    RozeDireradidProcessor a (region.options());
    RozeDireradidProcessor b (region.options());
    auto& winner = a.getInstanceId() < b.getInstanceId() ? a : b;
    auto& loser = a.getInstanceId() < b.getInstanceId() ? b : a;
    winner.prepareToPlay (48000.0, 64);
    loser.prepareToPlay (48000.0, 64);

    HostEventRecorder host;
    loser.addListener (&host);

    block (winner);
    block (loser, { 0x90, 60, 1 });
    EXPECT_EQ (loser.getPendingChannel(), 2);
    EXPECT_EQ (linkChannel (loser), 1) << "the audio thread never writes the parameter";
    EXPECT_EQ (loser.displayNote.load(), 60) << "a losing instance still shows its note";

    loser.handleUpdateNowIfNeeded();
    EXPECT_EQ (loser.getPendingChannel(), 0);
    EXPECT_EQ (linkChannel (loser), 2);
    // Channel 2 is (2 - 1) / 31 to the host, announced without a gesture.
    EXPECT_EQ (host.events, std::vector<std::string> { "set 2" });

    block (loser);
    const auto* r = loser.getLinkRegion();
    EXPECT_EQ (r->slots[1].ownerId, loser.getInstanceId());
    EXPECT_EQ (r->slots[1].note, 60);
    EXPECT_EQ (r->slots[0].ownerId, winner.getInstanceId());
    EXPECT_EQ (r->slots[0].redirectSlot, 1);

    juce::MemoryBlock state;
    loser.getStateInformation (state);
    const auto xml = juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int)state.getSize() - 9);
    EXPECT_TRUE (xml.contains ("<PARAM id=\"linkCh\" value=\"2.0\"/>")) << xml;
    loser.removeListener (&host);
}

namespace
{
// A loser whose message thread is held back: the test runs blocks and, only
// when it says so, the message thread. Channel 1's owner, and any owner a
// case adds, is identity 1, smaller than any instance's.
struct HeldBack
{
    PrivateRegion region;
    LinkRegion* view = openLinkRegion (region.name.c_str());
    RozeDireradidProcessor loser { region.options() };
    HostEventRecorder host;

    HeldBack()
    {
        loser.prepareToPlay (48000.0, 64);
        loser.addListener (&host);
        own (1);
    }
    ~HeldBack()
    {
        loser.removeListener (&host);
        closeLinkRegion (view);
    }
    HeldBack (const HeldBack&) = delete;
    HeldBack& operator= (const HeldBack&) = delete;

    LinkSlot& slot (int channel) { return view->slots[channel - 1]; }
    void own (int channel)
    {
        slot (channel).ownerId = 1;
        slot (channel).heartbeatMs = fakeNow.load();
    }
    void blocks (int count, const std::vector<juce::uint8>& event = {})
    {
        for (int i = 0; i < count; ++i)
        {
            own (1); // the owner keeps publishing
            block (loser, i == 0 ? event : std::vector<juce::uint8> {});
        }
    }
    bool publishesOn (int channel) const { return view->slots[channel - 1].ownerId == loser.getInstanceId(); }

    std::string save()
    {
        juce::MemoryBlock state;
        loser.getStateInformation (state);
        return { static_cast<const char*> (state.getData()), state.getSize() };
    }
    // The channel a new instance takes from a save made now, as a host
    // reopening the project would.
    int savedChannel()
    {
        const auto state = save();
        RozeDireradidProcessor reopened { region.options() };
        setLinkChannel (reopened, 32);
        reopened.setStateInformation (state.data(), (int)state.size());
        return linkChannel (reopened);
    }
};
} // namespace

TEST (ProcessorLink, LoserPublishesOnItsNewChannelWhileTheMessageThreadIsHeldBack)
{
    HeldBack f;
    f.blocks (1, { 0x90, 64, 1 });
    ASSERT_EQ (f.loser.getPendingChannel(), 2);
    const auto movedAt = f.slot (1).redirectTimeMs;
    EXPECT_EQ (f.slot (1).redirectSlot, 1);

    // The host never runs the message thread: the instance is not silent.
    f.blocks (3);
    EXPECT_TRUE (f.publishesOn (2));
    EXPECT_EQ (f.slot (2).note, 64);
    EXPECT_EQ (f.slot (2).sequence, 3);
    EXPECT_EQ (f.view->header.latestSlot, 1);
    EXPECT_EQ (f.slot (1).ownerId, 1u);
    EXPECT_EQ (linkChannel (f.loser), 1) << "the audio thread never writes the parameter";
    EXPECT_TRUE (f.host.events.empty());
    // A host that saves now stores where the instance publishes.
    const auto savedEarly = f.save();
    EXPECT_EQ (f.savedChannel(), 2);

    // Once it runs, the parameter follows and the host hears of it, once.
    f.loser.handleUpdateNowIfNeeded();
    EXPECT_EQ (linkChannel (f.loser), 2);
    EXPECT_EQ (f.save(), savedEarly) << "the early save is the one the parameter gives";
    EXPECT_EQ (f.loser.getPendingChannel(), 0);
    EXPECT_EQ (f.host.events, std::vector<std::string> { "set 2" });

    f.blocks (3);
    EXPECT_TRUE (f.publishesOn (2));
    EXPECT_EQ (f.slot (2).sequence, 6);
    EXPECT_EQ (f.slot (1).redirectTimeMs, movedAt) << "no second move";
    f.loser.handleUpdateNowIfNeeded();
    EXPECT_EQ (f.host.events.size(), 1u);
}

TEST (ProcessorLink, WhileAMoveWaitsForTheMessageThread)
{
    using Meanwhile = std::function<void (HeldBack&)>; // between the move and the message thread's turn
    const auto user = [] (int channel) { return Meanwhile ([=] (HeldBack& f) { setLinkChannel (f.loser, channel); }); };
    struct Case
    {
        const char* name;
        Meanwhile meanwhile;
        int publishesOn; // after a few more blocks
        int lost; // the channel whose redirect names the last move
        int parameterBefore, parameterAfter; // before and after the message thread runs
        std::vector<std::string> hostHears; // from the message thread
    };
    const Case cases[] = {
        { "nothing: the parameter follows", [] (HeldBack&) {}, 2, 1, 1, 2, { "set 2" } },
        { "the user picks channel 7, which wins", user (7), 7, 1, 7, 7, {} },
        { "a host sets the channel moved to", user (2), 2, 1, 2, 2, {} },
        { "the user sets the channel left again: the move stands", user (1), 2, 1, 1, 2, { "set 2" } },
        { "a smaller identity takes channel 2: it moves on", [] (HeldBack& f) { f.own (2); }, 3, 2, 1, 3, { "set 3" } },
    };
    for (const auto& c : cases)
    {
        HeldBack f;
        f.blocks (1);
        ASSERT_EQ (f.loser.getPendingChannel(), 2) << c.name;
        f.blocks (1);
        c.meanwhile (f);
        f.host.events.clear();
        f.blocks (3);
        EXPECT_TRUE (f.publishesOn (c.publishesOn)) << c.name;
        EXPECT_EQ (linkChannel (f.loser), c.parameterBefore) << c.name;
        EXPECT_EQ (f.loser.getPublishedChannel(), c.publishesOn) << c.name << ": what an LV2 host is told";
        EXPECT_EQ (f.savedChannel(), c.publishesOn) << c.name << ": a save holds the channel published on";

        f.loser.handleUpdateNowIfNeeded();
        EXPECT_EQ (linkChannel (f.loser), c.parameterAfter) << c.name;
        EXPECT_EQ (f.loser.getPublishedChannel(), c.parameterAfter) << c.name;
        EXPECT_EQ (f.host.events, c.hostHears) << c.name;
        EXPECT_EQ (f.loser.getPendingChannel(), 0) << c.name;

        // Settled: further blocks and message-thread turns change nothing.
        const auto redirect = f.slot (c.lost).redirectTimeMs;
        f.blocks (3);
        f.loser.handleUpdateNowIfNeeded();
        EXPECT_TRUE (f.publishesOn (c.parameterAfter)) << c.name;
        EXPECT_EQ (f.slot (c.lost).redirectTimeMs, redirect) << c.name;
        EXPECT_EQ (f.host.events, c.hostHears) << c.name;
    }
}

// A host learns that the instance changed its own channel from a notice
// besides the parameter's change (the framework's LV2 wrapper sends
// state:StateChanged for it, its VST3 wrapper calls setDirty): after a move
// and after the window's stepper, not after a host's or a restore's change.
TEST (ProcessorLink, AHostHearsOfTheInstancesOwnChanges)
{
    using Change = std::function<void (HeldBack&)>;
    // Two blocks: an LV2 instance's first only tracks.
    const Change move = [] (HeldBack& f)
    {
        f.blocks (2);
        f.loser.handleUpdateNowIfNeeded();
    };
    // What the stepper does: one complete gesture through the parameter attachment.
    const Change stepper = [] (HeldBack& f)
    {
        juce::ParameterAttachment attachment (*f.loser.apvts.getParameter (linkparameter::id), [] (float) {});
        attachment.setValueAsCompleteGesture (5.0f);
    };
    const Change host = [] (HeldBack& f) { setLinkChannel (f.loser, 5); };
    const Change restore = [] (HeldBack& f)
    {
        setLinkChannel (f.loser, 5);
        const auto saved = f.save();
        setLinkChannel (f.loser, 1);
        f.host.events.clear();
        f.loser.setStateInformation (saved.data(), (int)saved.size());
    };
    struct Case
    {
        const char* name;
        juce::AudioProcessor::WrapperType wrapper;
        Change change;
        std::vector<std::string> hostHears;
    };
    const auto lv2 = juce::AudioProcessor::wrapperType_LV2;
    const auto vst3 = juce::AudioProcessor::wrapperType_VST3;
    const Case cases[] = {
        { "LV2, a move", lv2, move, { "set 2", "state" } },
        { "LV2, the stepper", lv2, stepper, { "begin", "set 5", "state", "end" } },
        { "LV2, a host sets the channel", lv2, host, { "set 5" } },
        { "LV2, a restore", lv2, restore, { "set 5" } },
        { "VST3, a move", vst3, move, { "set 2", "state" } },
        { "VST3, the stepper", vst3, stepper, { "begin", "set 5", "state", "end" } },
        { "VST3, a host sets the channel", vst3, host, { "set 5" } },
        { "VST3, a restore", vst3, restore, { "set 5" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        HeldBack f;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ (f.loser.wrapperType, c.wrapper);
        f.host.events.clear();
        c.change (f);
        EXPECT_EQ (f.host.events, c.hostHears);
    }
}

TEST (ProcessorLink, NothingPendingChangesNothing)
{
    PrivateRegion region;
    RozeDireradidProcessor p (region.options());
    setLinkChannel (p, 9);
    HostEventRecorder host;
    p.addListener (&host);
    p.handleAsyncUpdate();
    EXPECT_EQ (linkChannel (p), 9);
    EXPECT_TRUE (host.events.empty());
    p.removeListener (&host);
}

TEST (ProcessorLink, ReloadedInstanceKeepsItsChannel)
{
    PrivateRegion region;
    // Run many reloads: identities are random, so a recreated instance has a
    // larger identity than its predecessor about half the time.
    for (int reload = 0; reload < 16; ++reload)
    {
        auto before = std::make_unique<RozeDireradidProcessor> (region.options());
        before->prepareToPlay (48000.0, 64);
        setLinkChannel (*before, 3);
        block (*before);
        before.reset();

        RozeDireradidProcessor after (region.options());
        after.prepareToPlay (48000.0, 64);
        setLinkChannel (after, 3);
        block (after);
        EXPECT_EQ (after.getPendingChannel(), 0) << reload;
        EXPECT_EQ (after.getLinkRegion()->slots[2].ownerId, after.getInstanceId()) << reload;
    }
}

TEST (ProcessorLink, DestroyingAnInstanceLeavesOthersAlone)
{
    PrivateRegion region;
    RozeDireradidProcessor owner (region.options());
    owner.prepareToPlay (48000.0, 64);
    block (owner);
    const auto heartbeat = owner.getLinkRegion()->slots[0].heartbeatMs;
    {
        // Never processed: owns nothing, frees nothing.
        RozeDireradidProcessor idle (region.options());
    }
    {
        RozeDireradidProcessor elsewhere (region.options());
        elsewhere.prepareToPlay (48000.0, 64);
        setLinkChannel (elsewhere, 4);
        block (elsewhere);
    }
    EXPECT_EQ (owner.getLinkRegion()->slots[0].heartbeatMs, heartbeat);
    EXPECT_EQ (owner.getLinkRegion()->slots[0].ownerId, owner.getInstanceId());
}

TEST (ProcessorLink, WithoutARegionTheTrackerStillWorks)
{
    RozeDireradidProcessor p ({ "bad/region/name", fakeClock });
    EXPECT_EQ (p.getLinkRegion(), nullptr);
    p.prepareToPlay (48000.0, 64);
    block (p, { 0x90, 72, 100 });
    EXPECT_EQ (p.displayNote.load(), 72);
    EXPECT_EQ (p.getPendingChannel(), 0);
}

// Ardour runs each new LV2 instance for a block at its defaults before it
// restores its state or sends its channel, so an LV2 instance's first block
// only tracks; in any other format the first block publishes.
TEST (ProcessorLink, AnLv2InstancesFirstBlockOnlyTracks)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool firstBlockPublishes;
    };
    for (const auto [wrapper, firstBlockPublishes] : { Case { juce::AudioProcessor::wrapperType_LV2, false },
                                                       Case { juce::AudioProcessor::wrapperType_VST3, true } })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (wrapper));
        PrivateRegion region;
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        RozeDireradidProcessor p (region.options());
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_NE (p.getLinkRegion(), nullptr);
        p.prepareToPlay (48000.0, 64);

        block (p, { 0x90, 60, 100 });
        const auto& first = p.getLinkRegion()->slots[0];
        EXPECT_EQ (first.ownerId == p.getInstanceId(), firstBlockPublishes);
        EXPECT_EQ (first.sequence, firstBlockPublishes ? 1 : 0);

        // The host's channel arrives; from now on it publishes, with the note
        // the first block tracked.
        setLinkChannel (p, 5);
        block (p);
        const auto& fifth = p.getLinkRegion()->slots[4];
        EXPECT_EQ (fifth.ownerId, p.getInstanceId());
        EXPECT_EQ (fifth.note, 60);
    }
}
