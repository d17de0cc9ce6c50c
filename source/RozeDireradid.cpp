#include "RozeDireradid.h"

#include "RozeDireradidEditor.h"

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "linkCh", 0 }, "Link Ch", 1, 32, 1));
    return layout;
}
} // namespace

RozeDireradidProcessor::RozeDireradidProcessor()
    : juce::AudioProcessor (BusesProperties()), apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    instanceId = static_cast<juce::uint32> (juce::Random::getSystemRandom().nextInt()) | 1u;
}

RozeDireradidProcessor::~RozeDireradidProcessor() = default;

const juce::String RozeDireradidProcessor::getName() const { return "Quorvial MIDI"; }

void RozeDireradidProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    sampleCounter = 0;
    heldNotes.clear();
    if (heldNotes.capacity() < 128)
    {
        std::vector<HeldNote> fresh;
        fresh.reserve (128);
        heldNotes.swap (fresh);
    }
    pitchBend = 8192;
    lastNote = -1;
    displayFrequency.store (0.0f);
    displayNote.store (-1);
}

void RozeDireradidProcessor::releaseResources() {}

void RozeDireradidProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    // Reads the MIDI and leaves both buffers exactly as the host passed them.
    for (const auto event : midi)
    {
        const auto offset = static_cast<juce::uint64> (juce::jmax (0, event.samplePosition));
        tracker::applyEvent (heldNotes, pitchBend, event.data, event.numBytes, sampleCounter + offset);
    }
    sampleCounter += static_cast<juce::uint64> (juce::jmax (0, audio.getNumSamples()));

    if (! heldNotes.empty())
        lastNote = tracker::chooseNote (heldNotes, tracker::recentWindowSamples (sampleRate));

    const auto note = lastNote;
    const auto frequency = tracker::frequencyFor (note, pitchBend);

    displayFrequency.store (frequency);
    displayNote.store (note);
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
    const auto state = apvts.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void RozeDireradidProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // getXmlFromBinary checks the magic and the length field and never reads
    // past sizeInBytes; anything that does not parse is ignored.
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // The parameter state resets a parameter that the tree has no value for
    // to its default; a blob that carries no channel must not move the user's.
    auto tree = juce::ValueTree::fromXml (*xml);
    const auto linkCh = tree.getChildWithProperty ("id", "linkCh");
    if (! linkCh.isValid() || ! linkCh.hasProperty ("value"))
        return;

    apvts.replaceState (tree);
}

bool RozeDireradidProcessor::isBusesLayoutSupported (const BusesLayout&) const { return true; }

void RozeDireradidProcessor::handleAsyncUpdate() {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new RozeDireradidProcessor(); }
