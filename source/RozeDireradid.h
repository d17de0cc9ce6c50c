/*
 * Declares the plug-in's processor, a JUCE AudioProcessor that is also an AsyncUpdater, so
 * handleAsyncUpdate runs later on the message thread once an update is triggered. It holds the
 * mapped link region, its instance id and last slot index, the tracker's held notes, sample
 * counter and wheel, and the last note. LinkOptions picks the region's name and the clock, which
 * default to linkRegionName and nowMillis.
 */
#pragma once

#include "LinkRegion.h"
#include "PitchTracker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// The plug-in's processor: a MIDI effect that passes its MIDI through
// unchanged, owns the link-channel parameter and saves it as its state.
class RozeDireradidProcessor : public juce::AudioProcessor, public juce::AsyncUpdater
{
public:
    using HeldNote = tracker::HeldNote;

    // Where the link lives and which clock it runs on; tests use a private
    // region and a clock of their own, the plug-in the defaults.
    struct LinkOptions
    {
        const char* regionName = linkRegionName;
        std::int64_t (*clock)() noexcept = nowMillis;
    };

    RozeDireradidProcessor();
    explicit RozeDireradidProcessor (const LinkOptions& options);
    ~RozeDireradidProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void handleAsyncUpdate() override;

    juce::AudioProcessorValueTreeState apvts;
    // These are atomics, so another thread can read or write each one whole; -1 is the no-note
    // value that noteName shows as "--".
    std::atomic<float> displayFrequency { 0.0f };
    std::atomic<juce::int32> displayNote { -1 };

    juce::uint32 getInstanceId() const noexcept { return instanceId; }
    const LinkRegion* getLinkRegion() const noexcept { return linkRegion; }
    int getPendingChannel() const noexcept { return pendingChannel.load(); }
    double getTrackerSampleRate() const noexcept { return sampleRate; }
    int getPitchBend() const noexcept { return pitchBend; }

private:
    void publishToLink (juce::int32 note, float frequency) noexcept;

    // Null when no region could be mapped, which is what openLinkRegion returns for a failed or
    // short object.
    LinkRegion* linkRegion = nullptr;
    juce::uint32 instanceId = 0;
    // The zero-based slot of the last published channel, or -1 for none; linkpublisher::release
    // ignores any index below 0.
    juce::int32 lastChannelIndex = -1;
    std::atomic<juce::int32> pendingChannel { 0 };
    std::vector<HeldNote> heldNotes;
    double sampleRate = 48000.0;
    juce::uint64 sampleCounter = 0;
    // 8192 is the wheel's centre, bendCentre, at which frequencyFor adds no bend.
    juce::int32 pitchBend = 8192;
    // -1 means no note; frequencyFor gives 0 Hz for any note below 0.
    juce::int32 lastNote = -1;

    std::int64_t (*clock)() noexcept = nowMillis;
    std::atomic<float>* linkChannelValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RozeDireradidProcessor)
};
