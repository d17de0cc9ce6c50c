// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "RozeDireradid.h"

#include "LinkChannelParameter.h"
#include "LinkParameter.h"
#include "LinkPublisher.h"
#include "MidiEvents.h"
#include "RozeDireradidEditor.h"
#include "SavedStateCheck.h"

#include <thread>
#include <utility>

namespace
{
thread_local RozeDireradidProcessor* madeOnThisThread = nullptr;

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (juce::AudioProcessor::WrapperType wrapper)
{
    const auto withoutSteps =
        wrapper == juce::AudioProcessor::wrapperType_VST3
        && linkparameter::hostTruncatesSteppedValues (juce::PluginHostType::getHostPath().toStdString());
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<LinkChannelParameter> (withoutSteps));
    return layout;
}
} // namespace

RozeDireradidProcessor::RozeDireradidProcessor() : RozeDireradidProcessor (LinkOptions {}) {}

RozeDireradidProcessor::RozeDireradidProcessor (const LinkOptions& options)
    : juce::AudioProcessor (BusesProperties()), apvts (*this, nullptr, "PARAMS", createParameterLayout (wrapperType))
{
    clock = options.clock != nullptr ? options.clock : nowMillis;
    linkChannelValue = apvts.getRawParameterValue (linkparameter::id);
    linkRegion = openLinkRegion (options.regionName);
    instanceId = static_cast<juce::uint32> (juce::Random::getSystemRandom().nextInt()) | 1u;
    if (auto* parameter = apvts.getParameter (linkparameter::id))
        parameter->addListener (&ownChangeNotice);
}

RozeDireradidProcessor::~RozeDireradidProcessor()
{
    // The AsyncUpdater base outlives the members: no move may be delivered
    // once they start to go, nor be under way on another thread.
    cancelPendingUpdate();
    asyncCalls.fetch_or (closing);
    while ((asyncCalls.load() & ~closing) != 0)
        std::this_thread::yield();

    if (auto* parameter = apvts.getParameter (linkparameter::id))
        parameter->removeListener (&ownChangeNotice);
    if (linkRegion != nullptr)
    {
        // A host that reloads a project destroys and recreates its instances
        // within moments; freeing the slot now lets the new instance keep the
        // channel instead of finding its own old slot live and moving away.
        linkpublisher::release (linkRegion, instanceId, lastChannelIndex, clock());
        closeLinkRegion (linkRegion);
    }
}

const juce::String RozeDireradidProcessor::getName() const { return "Quorvial MIDI"; }

void RozeDireradidProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    recentWindow = tracker::recentWindowSamples (sampleRate);
    sampleCounter = 0;
    heldNotes.clear();
    pitchBend = tracker::bendCentre;
    lastNote = -1;
    frequencyNote = -1;
    frequencyBend = tracker::bendCentre;
    lastFrequency = 0.0f;
    displayFrequency.store (0.0f);
    displayNote.store (-1);
}

void RozeDireradidProcessor::releaseResources() {}

void RozeDireradidProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    // Reads the MIDI and leaves both buffers exactly as the host passed them.
    forEachMidiEvent (midi,
                      [this] (const juce::uint8* data, int numBytes, int samplePosition)
                      {
                          const auto offset = static_cast<juce::uint64> (juce::jmax (0, samplePosition));
                          tracker::applyEvent (heldNotes, pitchBend, data, numBytes, sampleCounter + offset);
                      });
    sampleCounter += static_cast<juce::uint64> (juce::jmax (0, audio.getNumSamples()));

    if (! heldNotes.empty())
        lastNote = tracker::chooseNote (heldNotes, recentWindow);

    // The frequency changes only with the note or the wheel.
    const auto note = lastNote;
    if (note != frequencyNote || pitchBend != frequencyBend)
    {
        frequencyNote = note;
        frequencyBend = pitchBend;
        lastFrequency = tracker::frequencyFor (note, pitchBend);
    }

    // Ardour runs every new LV2 instance for one block at its defaults, to
    // read its latency, before it restores the instance's state or sends it
    // its channel; published, that block would take channel 1 from the
    // instance holding it. An LV2 instance's first block only tracks.
    if (wrapperType != wrapperType_LV2 || std::exchange (firstBlockRun, true))
        publishToLink (note, lastFrequency);

    // Only the window reads these, and only to show them.
    displayFrequency.store (lastFrequency, std::memory_order_relaxed);
    displayNote.store (note, std::memory_order_relaxed);
}

double RozeDireradidProcessor::getTailLengthSeconds() const { return 0.0; }
bool RozeDireradidProcessor::acceptsMidi() const { return true; }
bool RozeDireradidProcessor::producesMidi() const { return true; }
bool RozeDireradidProcessor::isMidiEffect() const { return true; }

juce::AudioProcessorEditor* RozeDireradidProcessor::createEditor() { return new RozeDireradidEditor (*this); }

bool RozeDireradidProcessor::hasEditor() const { return true; }
int RozeDireradidProcessor::getNumPrograms() { return 1; }
int RozeDireradidProcessor::getCurrentProgram() { return 0; }
void RozeDireradidProcessor::setCurrentProgram (int) {}
const juce::String RozeDireradidProcessor::getProgramName (int) { return {}; }
void RozeDireradidProcessor::changeProgramName (int, const juce::String&) {}

void RozeDireradidProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    // While a move waits for the message thread the instance already
    // publishes on the channel it moved to, and that is the channel it must
    // reopen on: a host that saves before it runs the message thread, or
    // never runs it, would otherwise store the channel left behind.
    const auto parameterChannel = static_cast<int> (linkChannelValue->load());
    const auto published = getPublishedChannel();
    if (published != parameterChannel)
        if (auto param = state.getChildWithProperty ("id", juce::String (linkparameter::id)); param.isValid())
            param.setProperty ("value", static_cast<float> (published), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void RozeDireradidProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A project file can come from anywhere, and the framework's XML parsing
    // recurses per level and has faults that hostile text reaches. Only text
    // with the shape of our own saves gets to it.
    if (sizeInBytes < 0 || ! savedstate::isRestorable (data, static_cast<size_t> (sizeInBytes)))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // A channel the state cannot mean (out of range, not a number) leaves
    // the instance where it is; the rest of the state is restored.
    auto state = juce::ValueTree::fromXml (*xml);
    for (auto param : state)
        if (param.getProperty ("id").toString() == linkparameter::id && param.hasProperty ("value")
            && ! linkparameter::isChannel (param.getProperty ("value").toString().getDoubleValue()))
            param.setProperty ("value", static_cast<float> (getPublishedChannel()), nullptr);

    apvts.replaceState (state);
}

bool RozeDireradidProcessor::isBusesLayoutSupported (const BusesLayout&) const { return true; }

int RozeDireradidProcessor::getPendingChannel() const noexcept
{
    const auto move = pendingMove.load();
    return move != 0 ? linkpublisher::moveTarget (move) : 0;
}

int RozeDireradidProcessor::getPublishedChannel() const noexcept
{
    return linkpublisher::channelToPublish (pendingMove.load(), static_cast<int> (linkChannelValue->load()));
}

RozeDireradidProcessor* RozeDireradidProcessor::takeMadeOnThisThread() noexcept
{
    return std::exchange (madeOnThisThread, nullptr);
}

void RozeDireradidProcessor::publishToLink (juce::int32 note, float frequency) noexcept
{
    // An instance that lost its slot publishes where it moved from this block
    // on; the parameter follows when the message thread runs, which some
    // hosts do late or, headless, never.
    if (linkpublisher::publish (
            { linkRegion, instanceId, lastChannelIndex, pendingMove, *linkChannelValue }, clock(), note, frequency))
        triggerAsyncUpdate();
}

void RozeDireradidProcessor::handleAsyncUpdate()
{
    struct Call
    {
        std::atomic<int>& calls;
        const bool open = (calls.fetch_add (1) & closing) == 0;
        ~Call() { calls.fetch_sub (1); }
    } call { asyncCalls };
    if (! call.open)
        return;

    auto move = pendingMove.load();
    if (move == 0)
        return;

    // Set and announce, so the host records the move like any other edit.
    auto* parameter = apvts.getParameter (linkparameter::id);
    const auto channel = linkpublisher::channelToFollow (move, static_cast<int> (linkChannelValue->load()));
    if (parameter != nullptr && channel != 0)
    {
        const auto value = parameter->convertTo0to1 (static_cast<float> (channel));
        parameter->setValue (value);
        parameter->sendValueChangedMessageToListeners (value);
        ownChangeNotice.send();
    }

    // Only now, so that a block that finds no move reads the new channel. A
    // move made meanwhile stays, and its own update follows.
    pendingMove.compare_exchange_strong (move, 0);
}

void RozeDireradidProcessor::OwnChangeNotice::send()
{
    // The framework's LV2 wrapper writes the state:StateChanged notice in its
    // next run(); without it an LV2 host keeps the session unmodified and a
    // plain quit loses the move. Its VST3 wrapper calls the host's setDirty
    // (IComponentHandler2, where the host has it) and restartComponent with
    // no flags, besides the parameter's own change.
    if (processor.wrapperType == wrapperType_LV2 || processor.wrapperType == wrapperType_VST3)
        processor.updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void RozeDireradidProcessor::OwnChangeNotice::parameterGestureChanged (int, bool gestureIsStarting)
{
    // Hosts set the parameter without a gesture, and so do a restore and a move.
    if (! gestureIsStarting)
        send();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    madeOnThisThread = new RozeDireradidProcessor();
    return madeOnThisThread;
}
