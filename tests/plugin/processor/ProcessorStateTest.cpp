// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "LinkChannelParameter.h"
#include "ProcessorTestSupport.h"
#include "RozeDireradid.h"
#include "StateBlobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using testcommon::linkChannel;
using testcommon::setLinkChannel;

std::vector<unsigned char> saveState (RozeDireradidProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

// The channel a fresh instance, first set to another one, takes from p's save.
int channelAfterReload (RozeDireradidProcessor& p)
{
    const auto saved = saveState (p);
    RozeDireradidProcessor reloaded;
    setLinkChannel (reloaded, linkChannel (p) == 3 ? 4 : 3);
    reloaded.setStateInformation (saved.data(), (int)saved.size());
    return linkChannel (reloaded);
}

using stateblobs::blobWith;
using stateblobs::magic;
} // namespace

TEST (ProcessorShell, FixedAnswersAndInitialValues)
{
    RozeDireradidProcessor p;
    EXPECT_EQ (p.getName(), "Quorvial MIDI");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_TRUE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 0);
    EXPECT_EQ (p.getBusCount (true), 0);
    EXPECT_EQ (p.getBusCount (false), 0);
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    EXPECT_EQ (p.getTrackerSampleRate(), 48000.0);
    EXPECT_EQ (p.getPitchBend(), 8192);
    EXPECT_EQ (p.displayNote.load(), -1);
    EXPECT_EQ (p.displayFrequency.load(), 0.0f);
    EXPECT_EQ (p.apvts.state.getType().toString(), "PARAMS");
}

TEST (ProcessorShell, LinkChannelParameter)
{
    RozeDireradidProcessor p;
    ASSERT_EQ (p.getParameters().size(), 1);
    auto* param = dynamic_cast<LinkChannelParameter*> (p.apvts.getParameter (linkparameter::id));
    ASSERT_NE (param, nullptr);
    EXPECT_EQ (param->getName (100), "Link Ch");
    EXPECT_EQ (param->getLabel(), "");
    EXPECT_EQ (param->getNormalisableRange().start, 1.0f);
    EXPECT_EQ (param->getNormalisableRange().end, 32.0f);
    EXPECT_EQ (param->getNormalisableRange().interval, 1.0f);
    EXPECT_FALSE (param->isDiscrete());
    EXPECT_FALSE (param->isBoolean());
    EXPECT_EQ (param->get(), 1);
    juce::AudioProcessorParameter& base = *param;
    EXPECT_EQ (base.getDefaultValue(), 0.0f);
    EXPECT_EQ (param->getVersionHint(), 0);
    EXPECT_TRUE (param->isAutomatable());
    EXPECT_FALSE (param->isMetaParameter());
    EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
    EXPECT_EQ (base.getNumSteps(), 32);
    // The host sees (channel - 1) / 31.
    EXPECT_FLOAT_EQ (param->convertTo0to1 (7.0f), 6.0f / 31.0f);
    EXPECT_EQ (base.getText (param->convertTo0to1 (7.0f), 10), "7");
}

// A host's normalised value: inside 0 to 1 it always names a channel (the
// nearest); anything else is not a value and leaves the channel alone, where
// clamping would move the instance to channel 1 or 32.
TEST (ProcessorShell, ValuesAHostSetsOutsideTheRangeAreIgnored)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float value;
        int channel;
    } cases[] = {
        { 0.0f, 1 },
        { 1.0f, 32 },
        { 6.0f / 31.0f, 7 },
        { 0.2f, 7 },
        { 0.999f, 32 },
        { 0.001f, 1 },
        { -0.0f, 1 },
        { nan, 3 },
        { -nan, 3 },
        { inf, 3 },
        { -inf, 3 },
        { -0.001f, 3 },
        { 1.001f, 3 },
        { -1.0f, 3 },
        { 2.0f, 3 },
        { 33.0f, 3 },
        { std::numeric_limits<float>::max(), 3 },
    };
    for (const auto& c : cases)
    {
        RozeDireradidProcessor p;
        setLinkChannel (p, 3);
        auto* param = p.apvts.getParameter (linkparameter::id);
        ASSERT_NE (param, nullptr);
        // As the VST3 wrapper hands over a host's change, from its processor
        // and its controller alike: set, then announced with the value sent.
        param->setValueNotifyingHost (c.value);
        EXPECT_EQ (linkChannel (p), c.channel) << c.value;
        EXPECT_EQ (p.getPublishedChannel(), c.channel) << c.value;
    }
}

// Qtractor keeps a stepped VST3 parameter as a whole number of its
// normalised value; there "Link Ch" is described without steps, and still
// lands on whole channels.
TEST (ProcessorShell, LinkChWithoutStepsWhereTheHostTruncatesThem)
{
    const struct
    {
        const char* path;
        bool truncates;
    } hosts[] = {
        { "/usr/bin/qtractor", true },
        { "qtractor", true },
        { "/opt/qtractor-1.5/bin/qtractor", true },
        { "/usr/local/bin/qtractor-1.5.4", true },
        { "/usr/bin/ardour8", false },
        { "/usr/lib/ardour8/ardour-8.12.0~ds-1", false },
        { "/home/qtractor/bin/reaper", false },
        { "/usr/bin/jalv.gtk3", false },
        { "/usr/bin/Qtractor-stand-in", false },
        { "", false },
    };
    for (const auto& h : hosts)
        EXPECT_EQ (linkparameter::hostTruncatesSteppedValues (h.path), h.truncates) << h.path;

    LinkChannelParameter stepped, withoutSteps (true);
    juce::AudioProcessorParameter& a = stepped;
    juce::AudioProcessorParameter& b = withoutSteps;
    EXPECT_EQ (a.getNumSteps(), 32);
    EXPECT_EQ (b.getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
    for (const auto value : { 0.0f, 0.1f, 6.0f / 31.0f, 0.2f, 0.5f, 0.999f, 1.0f })
    {
        a.setValue (value);
        b.setValue (value);
        EXPECT_EQ (withoutSteps.get(), stepped.get()) << value;
        EXPECT_EQ (b.getValue(), a.getValue()) << value;
        EXPECT_EQ (b.getText (value, 10), a.getText (value, 10)) << value;
    }

    // This program is not Qtractor: a VST3 instance here has the steps.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    RozeDireradidProcessor vst3;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (vst3.wrapperType, juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ (vst3.apvts.getParameter (linkparameter::id)->getNumSteps(), 32);
}

TEST (ProcessorShell, EveryIdentityIsOdd)
{
    std::vector<juce::uint32> ids;
    for (int i = 0; i < 64; ++i)
    {
        RozeDireradidProcessor p;
        EXPECT_EQ (p.getInstanceId() & 1u, 1u);
        ids.push_back (p.getInstanceId());
    }
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (std::unique (ids.begin(), ids.end()), ids.end()) << "identities repeat";
}

TEST (ProcessorState, BlobBytesAreExact)
{
    RozeDireradidProcessor p;
    setLinkChannel (p, 7);
    const auto blob = saveState (p);

    ASSERT_GE (blob.size(), 9u);
    EXPECT_EQ (std::string (blob.begin(), blob.begin() + 4), "VC2!");
    const auto length =
        (juce::uint32)blob[4] | (juce::uint32)blob[5] << 8 | (juce::uint32)blob[6] << 16 | (juce::uint32)blob[7] << 24;
    EXPECT_EQ (length, blob.size() - 9);
    EXPECT_EQ (blob.back(), 0);
    EXPECT_EQ (std::string (blob.begin() + 8, blob.end() - 1),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
               "<PARAMS><PARAM id=\"linkCh\" value=\"7.0\"/></PARAMS>");
}

TEST (ProcessorState, RoundTripRestoresEveryChannel)
{
    for (int channel : { 1, 2, 16, 31, 32 })
    {
        RozeDireradidProcessor source;
        setLinkChannel (source, channel);
        const auto blob = saveState (source);

        RozeDireradidProcessor target;
        setLinkChannel (target, channel == 5 ? 6 : 5);
        target.setStateInformation (blob.data(), (int)blob.size());
        EXPECT_EQ (linkChannel (target), channel);
        EXPECT_EQ (saveState (target), blob);
    }
}

TEST (ProcessorState, MalformedBlobsLeaveTheChannelAlone)
{
    const auto valid = stateblobs::savedBlob();
    const auto cases = stateblobs::malformed();

    for (const auto& c : cases)
    {
        RozeDireradidProcessor p;
        setLinkChannel (p, 3);
        // An exact-size heap copy, so AddressSanitizer sees any read past the end.
        std::unique_ptr<unsigned char[]> exact (new unsigned char[c.bytes.size() + 1]);
        if (! c.bytes.empty())
            std::memcpy (exact.get(), c.bytes.data(), c.bytes.size());
        p.setStateInformation (exact.get(), (int)c.bytes.size());
        EXPECT_EQ (linkChannel (p), 3) << c.name;
    }

    // The valid blob itself does restore, so the table above tests the fault and not the setup.
    RozeDireradidProcessor p;
    p.setStateInformation (valid.data(), (int)valid.size());
    EXPECT_EQ (linkChannel (p), 12);
}

TEST (ProcessorState, NonAsciiTextThatIsValidUtf8StillRestores)
{
    // The first and last code points of each sequence length, either side of the surrogates.
    const std::vector<std::string> characters = {
        "\xc2\x80",         "\xdf\xbf",         "\xe0\xa0\x80",
        "\xed\x9f\xbf",     "\xee\x80\x80",     "\xef\xbf\xbd",
        "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "MIDI \xe2\x86\x92 \xc3\xa9",
    };

    for (const auto& text : characters)
    {
        RozeDireradidProcessor p;
        const auto blob =
            blobWith (magic, 200, "<PARAMS note=\"" + text + "\"><PARAM id=\"linkCh\" value=\"4\"/></PARAMS>");
        p.setStateInformation (blob.data(), (int)blob.size());
        EXPECT_EQ (linkChannel (p), 4) << juce::String::toHexString (text.data(), (int)text.size());
    }

    // Every kind of reference a save writes, and well-formed bytes after the terminating zero.
    RozeDireradidProcessor p;
    const auto blob = blobWith (
        magic,
        200,
        std::string ("<PARAMS a=\"&#x2192;&#X41;&#65;&#x10FFFF;&#9;&amp;&lt;&gt;&quot;&apos;\"><PARAM id=\"linkCh\" "
                     "value=\"4\"/></PARAMS>\0JUCEPrivateData",
                     126));
    p.setStateInformation (blob.data(), (int)blob.size());
    EXPECT_EQ (linkChannel (p), 4);

    // The framework's text ends at the first zero; what follows it inside
    // the length (the wrapper's trailer, for one) is never parsed.
    RozeDireradidProcessor q;
    const auto trailer =
        blobWith (magic, 200, std::string ("<PARAMS><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>\0\xc8\xc8", 50));
    q.setStateInformation (trailer.data(), (int)trailer.size());
    EXPECT_EQ (linkChannel (q), 8);
}

// What a restore makes of states it accepts: the value in every form the
// framework's number parsing takes, clamped to the range; the last entry of
// the parameter; any root name; a length field beyond the data.
TEST (ProcessorState, RestoredChannels)
{
    const auto param = [] (const std::string& value)
    { return "<PARAMS><PARAM id=\"linkCh\" value=\"" + value + "\"/></PARAMS>"; };
    const struct
    {
        std::string name;
        std::uint32_t lengthField;
        std::string text;
        int channel;
    } cases[] = {
        { "7.0", 200, param ("7.0"), 7 },
        { "7", 200, param ("7"), 7 },
        { "+7", 200, param ("+7"), 7 },
        { "07.40", 200, param ("07.40"), 7 },
        { "6.6 rounds", 200, param ("6.6"), 7 },
        { "0.7e1", 200, param ("0.7e1"), 7 },
        { "700E-02", 200, param ("700E-02"), 7 },
        { "7e0000", 200, param ("7e0000"), 7 },
        { "7h: the number's prefix", 200, param ("7h"), 7 },
        { "1", 200, param ("1"), 1 },
        { "32", 200, param ("32"), 32 },
        // Not a channel: the instance stays where it was (3).
        { "0", 200, param ("0"), 3 },
        { "33", 200, param ("33"), 3 },
        { "-1", 200, param ("-1"), 3 },
        { "0.4", 200, param ("0.4"), 3 },
        { "32.6", 200, param ("32.6"), 3 },
        { "1e4", 200, param ("1e4"), 3 },
        { "nan", 200, param ("nan"), 3 },
        { "inf", 200, param ("inf"), 3 },
        { "-inf", 200, param ("-inf"), 3 },
        { "1e999", 200, param ("1e999"), 3 },
        { "empty", 200, param (""), 3 },
        { "text", 200, param ("abc"), 3 },
        { "a bad entry before a good one",
          200,
          "<PARAMS><PARAM id=\"linkCh\" value=\"0\"/><PARAM id=\"linkCh\" value=\"9\"/></PARAMS>",
          9 },
        { "the last entry wins", 200, "<PARAMS><PARAM id=\"linkCh\"/><PARAM id=\"linkCh\" value=\"9\"/></PARAMS>", 9 },
        { "any root name", 200, "<OTHER><PARAM id=\"linkCh\" value=\"9\"/></OTHER>", 9 },
        { "length field beyond the data", 5000, param ("12"), 12 },
    };
    for (const auto& c : cases)
    {
        RozeDireradidProcessor p;
        setLinkChannel (p, 3);
        const auto blob = blobWith (magic, c.lengthField, c.text);
        p.setStateInformation (blob.data(), (int)blob.size());
        EXPECT_EQ (linkChannel (p), c.channel) << c.name;
    }
}

TEST (ProcessorState, ARepeatedAttributeIsRefusedAndLaterChangesAreSaved)
{
    // Found by fuzzing: the tree kept both copies of "value", read the first
    // and saved the last, so a channel chosen after the restore was lost. Such
    // text is not well-formed XML and no save writes it: it is refused.
    RozeDireradidProcessor p;
    setLinkChannel (p, 2);
    const auto blob = blobWith (magic, 200, "<PARAMS><PARAM id=\"linkCh\" value=\"3\" value=\"12\"/></PARAMS>");
    p.setStateInformation (blob.data(), (int)blob.size());
    EXPECT_EQ (linkChannel (p), 2);

    setLinkChannel (p, 5);
    EXPECT_EQ (channelAfterReload (p), 5);
}

TEST (ProcessorState, AValueTheSaveWritesWithReferencesRestoresAgain)
{
    // Found by fuzzing: an instance already on the restored channel keeps the
    // value's text as it came, and the save writes its DEL as "&#127;". The
    // next restore must take what this save wrote.
    RozeDireradidProcessor p;
    setLinkChannel (p, 12);
    const auto blob = blobWith (magic, 200, "<PARAMS><PARAM id=\"linkCh\" value=\"12.0x\x7f\"/></PARAMS>");
    p.setStateInformation (blob.data(), (int)blob.size());
    ASSERT_EQ (linkChannel (p), 12);

    const auto saved = saveState (p);
    ASSERT_NE (std::string (saved.begin(), saved.end()).find ("&#127;"), std::string::npos);
    EXPECT_EQ (channelAfterReload (p), 12);
}
