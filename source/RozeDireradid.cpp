#include "RozeDireradid.h"

#include "LinkPublisher.h"
#include "RozeDireradidEditor.h"

#include <cstdint>
#include <cstring>

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "linkCh", 0 }, "Link Ch", 1, 32, 1));
    return layout;
}

// Well-formed UTF-8 throughout, zero bytes included (the parser can step
// over one): every sequence complete, its continuation bytes 10xxxxxx, no
// overlong forms, surrogates or code points above U+10FFFF.
bool isWellFormedUtf8 (const unsigned char* text, size_t size) noexcept
{
    for (size_t i = 0; i < size;)
    {
        const auto lead = text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // range of the byte after the lead
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
            extra = 2;
        else if (lead >= 0xf0 && lead <= 0xf4)
            extra = 3;
        else
            return false;

        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
        else if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;

        if (size - i <= extra || text[i + 1] < low || text[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (text[i + k] < 0x80 || text[i + k] > 0xbf)
                return false;
        i += extra + 1;
    }
    return true;
}

// True when the '&' at `at` starts a reference of the kinds saved states use:
// one of the five predefined entities, or a decimal or hex character reference
// to a code point from 1 to U+10FFFF but for the surrogates, closed by ';'.
bool startsKnownReference (const unsigned char* text, size_t size, size_t at) noexcept
{
    const auto* p = text + at + 1;
    const auto left = size - at - 1;

    for (const auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        if (const auto length = std::strlen (name); left >= length && std::memcmp (p, name, length) == 0)
            return true;

    if (left < 1 || p[0] != '#')
        return false;
    const auto hex = left >= 2 && (p[1] == 'x' || p[1] == 'X');
    size_t i = hex ? 2 : 1;
    std::uint32_t code = 0;
    for (size_t digits = 0; i < left && p[i] != ';'; ++i)
    {
        const auto value =
            hex ? juce::CharacterFunctions::getHexDigitValue (p[i]) : (p[i] >= '0' && p[i] <= '9' ? p[i] - '0' : -1);
        if (value < 0 || ++digits > 7)
            return false;
        code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t> (value);
    }
    const auto closed = i < left && i > (hex ? 2u : 1u);
    return closed && code >= 1 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
}

// True when the text holds markup that saved states never do and that the
// framework's parser cannot be trusted with:
// - a processing instruction ("<?") anywhere but at the start, where the XML
//   declaration sits: the parser loops forever on one followed by text
//   inside an element;
// - a document type declaration: its entity expansion can recurse or loop
//   forever;
// - an '&' that starts no reference of the kinds saved states use: the parser
//   steps over the byte that ends an unclosed hex reference, even the text's
//   terminating zero, and parses the name of an unknown entity as markup,
//   reading past its end.
bool holdsUntrustedMarkup (const unsigned char* text, size_t size) noexcept
{
    static constexpr char doctype[] = "<!DOCTYPE";
    constexpr size_t doctypeSize = sizeof (doctype) - 1;

    for (size_t i = 0; i < size; ++i)
    {
        if (text[i] == '&' && ! startsKnownReference (text, size, i))
            return true;
        if (text[i] != '<' || i + 1 == size)
            continue;
        if (text[i + 1] == '?' && i > 0)
            return true;
        if (size - i >= doctypeSize && std::memcmp (text + i, doctype, doctypeSize) == 0)
            return true;
    }
    return false;
}

// True when the text holds an exponent with more digits than a double can
// use: the framework's number parsing gathers them in an int, which
// overflows.
bool hasOverlongExponent (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != 'e' && c != 'E')
            continue;
        auto q = p;
        if (*q == '+' || *q == '-')
            ++q;
        while (*q == '0')
            ++q;
        int digits = 0;
        for (; q.isDigit(); ++q)
            ++digits;
        if (digits > 4)
            return true;
    }
    return false;
}
} // namespace

RozeDireradidProcessor::RozeDireradidProcessor() : RozeDireradidProcessor (LinkOptions {}) {}

RozeDireradidProcessor::RozeDireradidProcessor (const LinkOptions& options)
    : juce::AudioProcessor (BusesProperties()), apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    clock = options.clock != nullptr ? options.clock : nowMillis;
    linkChannelValue = apvts.getRawParameterValue ("linkCh");
    linkRegion = openLinkRegion (options.regionName);
    instanceId = static_cast<juce::uint32> (juce::Random::getSystemRandom().nextInt()) | 1u;
}

RozeDireradidProcessor::~RozeDireradidProcessor()
{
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

    publishToLink (note, frequency);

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
    // The framework's XML parsing has faults that a damaged project file can
    // reach, so such text is refused before it gets there. Its UTF-8 decoding
    // trusts lead bytes: it skips as many bytes as a lead byte announces, past
    // a terminating zero and out of the text, and its own validity check does
    // not look at continuation bytes. And some markup makes it loop forever
    // or read past the text.
    if (data != nullptr && sizeInBytes > 8)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
        if (length > 0)
        {
            const auto textSize = static_cast<size_t> (juce::jmin (sizeInBytes - 8, length));
            if (! isWellFormedUtf8 (bytes + 8, textSize) || holdsUntrustedMarkup (bytes + 8, textSize))
                return;
        }
    }

    // getXmlFromBinary checks the magic and the length field and never reads
    // past sizeInBytes; anything that does not parse is ignored.
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // A tree keeps every copy of an attribute that the text repeats, reads the
    // first and saves the last, so a channel set after such a restore would be
    // lost on the next save. Rebuilding it through XML keeps one of each: the
    // last, the one a save would write.
    const auto normalised = juce::ValueTree::fromXml (*xml).createXml();
    if (normalised == nullptr)
        return;
    auto tree = juce::ValueTree::fromXml (*normalised);

    // The parameter state resets a parameter that the tree has no value for
    // to its default; a blob that carries no channel must not move the user's.
    // The last child naming the parameter is the one it takes its value from.
    // Its value is read as a number, so one the number parsing cannot take
    // refuses the whole blob.
    juce::ValueTree linkCh;
    for (const auto& child : tree)
    {
        if (child.getProperty ("id").toString() != "linkCh")
            continue;
        if (hasOverlongExponent (child.getProperty ("value").toString()))
            return;
        linkCh = child;
    }
    if (! linkCh.isValid() || ! linkCh.hasProperty ("value"))
        return;

    apvts.replaceState (tree);
}

bool RozeDireradidProcessor::isBusesLayoutSupported (const BusesLayout&) const { return true; }

void RozeDireradidProcessor::publishToLink (juce::int32 note, float frequency) noexcept
{
    const auto channel = static_cast<int> (linkChannelValue->load());
    const auto now = clock();
    if (linkpublisher::publish (
            { linkRegion, instanceId, lastChannelIndex, pendingChannel }, channel, now, note, frequency))
        triggerAsyncUpdate();
}

void RozeDireradidProcessor::handleAsyncUpdate()
{
    const auto channel = pendingChannel.exchange (0);
    if (channel < 1 || channel > linkSlotCount)
        return;

    auto* parameter = apvts.getParameter ("linkCh");
    if (parameter == nullptr)
        return;

    // Set and announce, so the host records the move like any other edit.
    const auto value = parameter->convertTo0to1 (static_cast<float> (channel));
    parameter->setValue (value);
    parameter->sendValueChangedMessageToListeners (value);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new RozeDireradidProcessor(); }
