// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "LinkPublisher.h"
#include "PitchTracker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The plug-in's processor: a MIDI effect that passes its MIDI through
// unchanged, owns the link-channel parameter and saves it as its state.
class RozeDireradidProcessor : public juce::AudioProcessor, public juce::AsyncUpdater
{
public:
    // Where the link lives and which clock it runs on; tests use a private
    // region and a clock of their own, the plug-in the defaults.
    struct LinkOptions
    {
        const char* regionName = linkRegionName;
        std::int64_t (*clock)() noexcept = nowMillis;
    };

    // message thread: the host makes the instance through createPluginFilter
    RozeDireradidProcessor();
    // message thread (tests: any one thread)
    explicit RozeDireradidProcessor (const LinkOptions& options);
    // message thread, once no block runs
    ~RozeDireradidProcessor() override;

    // any thread: a constant
    const juce::String getName() const override;
    // message thread, never while processBlock runs
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    // message thread, never while processBlock runs
    void releaseResources() override;
    // audio thread
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // any thread: a constant
    double getTailLengthSeconds() const override;
    // any thread: a constant
    bool acceptsMidi() const override;
    // any thread: a constant
    bool producesMidi() const override;
    // any thread: a constant
    bool isMidiEffect() const override;
    // message thread
    juce::AudioProcessorEditor* createEditor() override;
    // any thread: a constant
    bool hasEditor() const override;
    // any thread: a constant
    int getNumPrograms() override;
    // any thread: a constant
    int getCurrentProgram() override;
    // any thread: does nothing
    void setCurrentProgram (int index) override;
    // any thread: a constant
    const juce::String getProgramName (int index) override;
    // any thread: does nothing
    void changeProgramName (int index, const juce::String& newName) override;
    // message thread; takes the lock inside apvts
    void getStateInformation (juce::MemoryBlock& destData) override;
    // message thread; takes the lock inside apvts
    void setStateInformation (const void* data, int sizeInBytes) override;
    // any thread: a constant
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    // message thread: the framework's asynchronous callback
    void handleAsyncUpdate() override;

    // the tree: message thread; linkCh's atomic value: set by hosts from any thread, read by the audio thread
    juce::AudioProcessorValueTreeState apvts;
    // stored by the audio thread, loaded by the editor on the message thread
    std::atomic<float> displayFrequency { 0.0f };
    // stored by the audio thread, loaded by the editor on the message thread
    std::atomic<juce::int32> displayNote { -1 };

    // any thread: fixed at construction
    juce::uint32 getInstanceId() const noexcept { return instanceId; }
    // any thread: fixed at construction; other processes write what it points to
    const LinkRegion* getLinkRegion() const noexcept { return linkRegion; }
    // any thread: the channel a move waiting for the parameter went to, 0 if none
    int getPendingChannel() const noexcept;
    // any thread: the channel the instance publishes on; while a move waits for
    // the parameter, the channel it moved to
    int getPublishedChannel() const noexcept;
    // the thread that called createPluginFilter: the processor it made there
    // last, once; null if none since (the LV2 entry point pairs it with its instance)
    static RozeDireradidProcessor* takeMadeOnThisThread() noexcept;
    // message thread, never while processBlock runs (written by prepareToPlay)
    double getTrackerSampleRate() const noexcept { return sampleRate; }
    // audio thread, or any thread while no block runs (tests)
    int getPitchBend() const noexcept { return pitchBend; }

private:
    // An LV2 host learns of a change of state it did not make from a notice;
    // a VST3 host learns of a parameter change from the parameter itself.
    class OwnChangeNotice : public juce::AudioProcessorParameter::Listener
    {
    public:
        explicit OwnChangeNotice (RozeDireradidProcessor& p) : processor (p) {}
        // message thread
        void send();
        // any thread: hosts' changes come here too, and are theirs to know
        void parameterValueChanged (int, float) override {}
        // message thread: the window's stepper makes one gesture per change
        void parameterGestureChanged (int, bool gestureIsStarting) override;

    private:
        RozeDireradidProcessor& processor;
    };

    void publishToLink (juce::int32 note, float frequency) noexcept;

    LinkRegion* linkRegion = nullptr;
    juce::uint32 instanceId = 0;
    juce::int32 lastChannelIndex = -1;
    // A move the parameter has yet to follow (linkpublisher::Move).
    std::atomic<linkpublisher::Move> pendingMove { 0 };
    double sampleRate = 48000.0;
    std::uint64_t recentWindow = tracker::recentWindowSamples (48000.0);
    juce::uint64 sampleCounter = 0;
    // Whether an LV2 instance has run its first block (see processBlock).
    bool firstBlockRun = false;
    juce::int32 pitchBend = tracker::bendCentre;
    juce::int32 lastNote = -1;
    // The frequency last worked out, and the note and wheel it is for.
    juce::int32 frequencyNote = -1;
    juce::int32 frequencyBend = tracker::bendCentre;
    float lastFrequency = 0.0f;

    std::int64_t (*clock)() noexcept = nowMillis;
    std::atomic<float>* linkChannelValue = nullptr;
    // handleAsyncUpdate calls under way, and closing once the destructor has
    // begun: an LV2 host destroys an instance on a thread of its own while
    // the framework's message thread may be delivering a move.
    std::atomic<int> asyncCalls { 0 };
    static constexpr int closing = 1 << 30;
    OwnChangeNotice ownChangeNotice { *this };

    // Last, so that what every block reads above shares as few cache lines
    // as it can; of these 1 KiB a block reads the records of held notes only.
    tracker::HeldNotes heldNotes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RozeDireradidProcessor)
};
