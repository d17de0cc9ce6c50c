// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The saved-state check on bytes alone: every seed of the state fuzzer,
// every malformed blob the processor's tables hold, the variations a hand
// edit may bring, and the bounds.
#include "SavedStateCheck.h"
#include "StateBlobs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using stateblobs::blobWith;
using stateblobs::magic;
using stateblobs::repeat;
using stateblobs::savedBlob;

// Checked from an exact-size heap copy, so AddressSanitizer sees any read past the end.
bool restorable (const std::vector<unsigned char>& blob)
{
    // One byte more than the blob, so an empty blob still gets a real allocation; the check is
    // told only blob.size() bytes.
    std::unique_ptr<unsigned char[]> exact (new unsigned char[blob.size() + 1]);
    // With an empty vector, data() may be null, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (! blob.empty())
        std::memcpy (exact.get(), blob.data(), blob.size());
    return savedstate::isRestorable (exact.get(), blob.size());
}

// The trailing space lets the declaration come before the root with white space between them, as a
// hand edit might.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
const std::string channel8 = "<PARAM id=\"linkCh\" value=\"8\"/>";
// The saved text with the channel written as "12.0". The trailer, window and cut tests reuse it as
// a known accepted text.
const std::string saved = declaration + "<PARAMS><PARAM id=\"linkCh\" value=\"12.0\"/></PARAMS>";

// One expected verdict. The name is printed when the verdict differs, and accepted is true when
// the bytes must pass the check.
struct Case
{
    const char* name;
    std::vector<unsigned char> bytes;
    bool accepted;
};

// EXPECT rather than ASSERT, so every case runs and each failing case is reported by its name.
void expectVerdicts (const std::vector<Case>& cases)
{
    for (const auto& c : cases)
        EXPECT_EQ (restorable (c.bytes), c.accepted) << c.name;
}
} // namespace

TEST (SavedStateCheck, EverySeedOfTheStateFuzzer)
{
    // Every seed needs a verdict here, so a new one is classified when added.
    const std::map<std::string, bool> verdicts = {
        { "comment", false },
        { "deep-nesting", false },
        { "doctype-endless-entity", false },
        { "doctype-entity", false },
        { "doctype-nested-entities", false },
        { "fractional-value", false }, // an attribute without a value, a closing tag of another name
        { "hand-edited", true },
        { "invalid-utf8", false },
        { "lead-byte-runs", false },
        { "length-huge", false },
        { "length-zero", false },
        { "long-exponent", false },
        { "not-xml", false },
        { "other-id", false },
        { "other-root", true },
        { "out-of-range", true },
        { "processing-instruction", false },
        { "reference-in-value", true },
        { "repeated-attribute", false },
        { "saved-reference-a", true },
        { "saved-reference-b", true },
        { "short", false },
        { "unclosed-hex-reference", false },
        { "unknown-entity-markup", false },
        { "value-that-saves-longer", false }, // its save would spell 500 characters as references
        { "valid", true },
        { "valid-with-trailer", true },
        { "wide", false },
    };

    // Counts the seed files visited, to be compared with the number of verdicts at the end.
    int seen = 0;
    // Directory order is unspecified. Each seed is matched to its verdict by file name, so the
    // order does not matter.
    for (const auto& entry : std::filesystem::directory_iterator (MOROVIN_STATE_SEEDS))
    {
        const auto name = entry.path().filename().string();
        std::ifstream in (entry.path(), std::ios::binary);
        // Reads the whole file as raw bytes. Binary mode keeps line ends untranslated, so CRLF
        // seeds reach the check as written.
        const std::vector<unsigned char> bytes { std::istreambuf_iterator<char> (in), {} };
        const auto verdict = verdicts.find (name);
        // A seed with no entry stops the test at once, so every file must be listed above.
        ASSERT_NE (verdict, verdicts.end()) << "seed without a verdict: " << name;
        EXPECT_EQ (restorable (bytes), verdict->second) << name;
        ++seen;
    }
    // Every file found had a verdict, and file names in one directory are distinct. So a count
    // equal to the map's size means every listed seed exists on disk.
    EXPECT_EQ (seen, static_cast<int> (verdicts.size())) << "a seed with a verdict is missing";
}

TEST (SavedStateCheck, RefusesWhatTheProcessorsMalformedTableHolds)
{
    for (const auto& c : stateblobs::malformed())
        EXPECT_FALSE (restorable (c.bytes)) << c.name;
    // The unaltered blob must pass. Each refusal above then comes from the fault its entry adds
    // and not from the blob's frame.
    EXPECT_TRUE (restorable (savedBlob())) << "the valid blob itself, so the table tests the fault";
}

TEST (SavedStateCheck, AcceptsWhatAHandEditOrAnotherToolMayWrite)
{
    // Each text is framed with the magic and a length field of 400, more than any text here. The
    // blob's end, not the length, cuts these texts.
    const auto text = [] (const std::string& t) { return blobWith (magic, 400, t); };
    // Each entry varies one thing a save does not write but a well-formed document may hold:
    // quoting, spacing, order, other names, references, trailers. All must pass.
    expectVerdicts ({
        { "no declaration", text ("<PARAMS><PARAM id=\"linkCh\" value=\"4\"/></PARAMS>"), true },
        { "attributes in the other order", text ("<PARAMS><PARAM value=\"4\" id=\"linkCh\"/></PARAMS>"), true },
        { "single quotes",
          text ("<?xml version='1.0' encoding='UTF-8'?><PARAMS><PARAM id='linkCh' value='4'/></PARAMS>"),
          true },
        { "white space and newlines between elements",
          text ("\n<?xml version=\"1.0\"?>\n<PARAMS>\n\t<PARAM id=\"linkCh\" value=\"4\" />\n</PARAMS>\n"),
          true },
        { "CRLF line ends",
          text ("<?xml version=\"1.0\"?>\r\n<PARAMS>\r\n  <PARAM id=\"linkCh\" value=\"4\"/>\r\n</PARAMS>\r\n"),
          true },
        { "spaces around the equals sign", text ("<PARAMS><PARAM id = \"linkCh\"\r\n value= \"4\"/></PARAMS>"), true },
        { "a PARAM with an end tag", text ("<PARAMS><PARAM id=\"linkCh\" value=\"4\">  </PARAM ></PARAMS >"), true },
        { "an unknown PARAM id before and after the channel",
          text ("<PARAMS><PARAM id=\"gain\" value=\"0.5\"/>" + channel8
                + "<PARAM id=\"mode\" value=\"a &amp; b\"/></PARAMS>"),
          true },
        { "extra attributes a later version may add",
          text ("<PARAMS version=\"2\"><PARAM id=\"linkCh\" value=\"4\" unit=\"ch\"/></PARAMS>"),
          true },
        { "non-ASCII text that is valid UTF-8",
          text (
              "<PARAMS note=\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\">"
              + channel8 + "</PARAMS>"),
          true },
        { "every kind of reference a save writes",
          text ("<PARAMS a=\"&#x2192;&#X41;&#65;&#x10FFFF;&#9;&amp;&lt;&gt;&quot;&apos;\">" + channel8 + "</PARAMS>"),
          true },
        { "a root of another name", text ("<OTHER>" + channel8 + "</OTHER>"), true },
        { "the wrapper's trailer after the zero",
          blobWith (magic, 200, std::string (saved) + '\0' + "JUCEPrivateData\x01\x02\xff"),
          true },
        { "bytes after the zero that are not UTF-8, never parsed",
          blobWith (magic, 200, std::string ("<PARAMS><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>\0\xc8\xc8", 50)),
          true },
        // A save writes every character it does not leave as it is as a reference.
        { "a reference in the channel's id", text ("<PARAMS><PARAM id=\"link&#67;h\" value=\"4\"/></PARAMS>"), true },
        { "references in the channel's value",
          text ("<PARAMS><PARAM id=\"linkCh\" value=\"12&#46;0vla&#127;e\"/></PARAMS>"),
          true },
        { "every channel number the parsing takes",
          text ("<PARAMS><PARAM id=\"linkCh\" value=\"700E-02\"/></PARAMS>"),
          true },
    });
}

TEST (SavedStateCheck, RefusesShapesASaveNeverHas)
{
    // Framed the same way as the accepted texts, so only the shape of the text differs between the
    // two tests.
    const auto text = [] (const std::string& t) { return blobWith (magic, 400, t); };
    // Each text here is well-formed but for one thing a save never writes. Examples are markup
    // other than PARAM elements, text between elements, loose attribute syntax, a raw control
    // byte, a byte order mark, or a reference spelling part of the channel's number.
    expectVerdicts ({
        { "an element inside a PARAM",
          text ("<PARAMS><PARAM id=\"linkCh\" value=\"4\"><PARAM/></PARAM></PARAMS>"),
          false },
        { "an element of another name among the PARAMs", text ("<PARAMS><X/>" + channel8 + "</PARAMS>"), false },
        { "text between elements", text ("<PARAMS>x" + channel8 + "</PARAMS>"), false },
        { "a comment", text ("<PARAMS><!-- c -->" + channel8 + "</PARAMS>"), false },
        { "CDATA", text ("<PARAMS><![CDATA[x]]>" + channel8 + "</PARAMS>"), false },
        { "a closing tag of another name", text ("<PARAMS>" + channel8 + "</OTHER>"), false },
        { "a second root", text ("<PARAMS>" + channel8 + "</PARAMS><PARAMS/>"), false },
        { "an attribute without a value", text ("<PARAMS flag>" + channel8 + "</PARAMS>"), false },
        { "an unquoted value", text ("<PARAMS><PARAM id=linkCh value=\"4\"/></PARAMS>"), false },
        { "attributes without space between them", text ("<PARAMS><PARAM id=\"linkCh\"value=\"4\"/></PARAMS>"), false },
        { "a raw control character in a value", text ("<PARAMS a=\"\x01\">" + channel8 + "</PARAMS>"), false },
        { "an exponent spelled with references",
          text ("<PARAMS><PARAM id=\"linkCh\" value=\"1e&#51;&#x33;3333\"/></PARAMS>"),
          false },
        { "a byte order mark", text ("\xef\xbb\xbf<PARAMS>" + channel8 + "</PARAMS>"), false },
        { "another processing instruction first",
          text ("<?xml-stylesheet href=\"x\"?><PARAMS>" + channel8 + "</PARAMS>"),
          false },
    });
}

TEST (SavedStateCheck, BoundsComeBeforeAnyParsing)
{
    // The channel's PARAM is counted too, so params(64) gives 63 filler elements plus one channel
    // element, 64 in all.
    const auto params = [] (int count)
    { return "<PARAMS>" + repeat ("<PARAM id=\"x\" value=\"1\"/>", count - 1) + channel8 + "</PARAMS>"; };
    // "<PARAMS a=\"" is 11 characters, so inserting at offset 11 places text inside the
    // attribute's quotes. This is how the tab cases below build their values.
    const auto withValue = [] (std::size_t length)
    { return "<PARAMS a=\"" + std::string (length, 'v') + "\">" + channel8 + "</PARAMS>"; };
    const auto withName = [] (std::size_t length)
    { return "<PARAMS " + std::string (length, 'n') + "=\"1\">" + channel8 + "</PARAMS>"; };
    // Names run a0, a1 and so on, so count attributes stay distinct and none is refused as
    // repeated.
    auto attributes = [] (int count)
    {
        std::string t = "<PARAMS";
        for (int i = 0; i < count; ++i)
            t += " a" + std::to_string (i) + "=\"1\"";
        return t + ">" + channel8 + "</PARAMS>";
    };
    // Exactly maxTextBytes of text: one long attribute padded with spaces.
    const auto sized = [] (std::size_t size)
    {
        // The body holds the channel, so the padded text differs from a valid one only in its
        // size.
        const std::string body = "<PARAMS>" + channel8 + "</PARAMS>";
        // Pads with leading spaces up to exactly size bytes. The size must be at least the body's
        // length, or the unsigned subtraction wraps.
        return std::string (size - body.size(), ' ') + body;
    };
    const auto large = [] (const std::string& t)
    {
        // The length field counts the text plus one zero byte, and that zero is appended next. The
        // frame exactly fits the text, leaving only the bound under test.
        auto blob = blobWith (magic, static_cast<std::uint32_t> (t.size() + 1), t);
        blob.push_back (0);
        return blob;
    };

    // The tab cases test the bounds on the saved spelling. Each tab saves as the 4 bytes "&#9;",
    // so 256 tabs make a 1,024-byte saved value and fit, while 257 make 1,028 and are refused. The
    // nesting and 400,000-element cases must be refused by the bounds before parsing gets deep or
    // long.
    expectVerdicts ({
        { "64 PARAM elements", large (params (savedstate::maxParams)), true },
        { "65 PARAM elements", large (params (savedstate::maxParams + 1)), false },
        { "a value of the longest length", large (withValue (savedstate::maxValueBytes)), true },
        { "a value one byte longer", large (withValue (savedstate::maxValueBytes + 1)), false },
        { "a name of the longest length", large (withName (savedstate::maxNameBytes)), true },
        { "a name one byte longer", large (withName (savedstate::maxNameBytes + 1)), false },
        { "16 attributes on one element", large (attributes (savedstate::maxAttributesPerElement)), true },
        { "17 attributes on one element", large (attributes (savedstate::maxAttributesPerElement + 1)), false },
        { "text of the largest size", blobWith (magic, 1u << 30, sized (savedstate::maxTextBytes)), true },
        { "text one byte larger", blobWith (magic, 1u << 30, sized (savedstate::maxTextBytes + 1)), false },
        { "a small text in a window larger than the bound",
          blobWith (magic, 1u << 30, saved + std::string (1, '\0') + std::string (savedstate::maxTextBytes, 'x')),
          false },
        // The bounds hold for what a save writes too: it spells a tab "&#9;".
        { "a value whose save just fits", large (withValue (0).insert (11, std::string (256, '\t'))), true },
        { "a value whose save would outgrow the bound",
          large (withValue (0).insert (11, std::string (257, '\t'))),
          false },
        { "a text whose save would outgrow the bound",
          large ("<PARAMS>" + repeat ("<PARAM id=\"x\" value=\"" + std::string (255, '\t') + "\"/>", 63) + channel8
                 + "</PARAMS>"),
          false },
        { "2,000 nested elements",
          large ("<PARAMS>" + repeat ("<PARAM>", 2000) + channel8 + repeat ("</PARAM>", 2000) + "</PARAMS>"),
          false },
        { "100,000 nested PARAMs", large ("<PARAMS>" + repeat ("<PARAM>", 100000) + "</PARAMS>"), false },
        { "400,000 unknown PARAMs",
          large ("<PARAMS>" + repeat ("<PARAM id=\"a\"/>", 400000) + channel8 + "</PARAMS>"),
          false },
    });
}

// Each cut is passed through the exact-size copy, so AddressSanitizer reports any read at or past
// the cut.
TEST (SavedStateCheck, NeverReadsPastTheBlobAtAnyCut)
{
    // Every prefix of accepted texts, cut by the blob's end rather than the
    // length field: the check must refuse each without reading beyond it.
    for (const auto& text :
         { saved, std::string ("<PARAMS a=\"&#x2192;\"><PARAM id='linkCh' value=\"4\"></PARAM></PARAMS>") })
    {
        // The length field says 1000, more than either text holds. Every prefix is therefore cut
        // by the end of the bytes, and the check must notice that the declared length runs past
        // them.
        const auto full = blobWith (magic, 1000, text);
        // Starts at size 0, so the empty blob is refused too.
        for (std::size_t size = 0; size < full.size(); ++size)
            EXPECT_FALSE (restorable ({ full.begin(), full.begin() + static_cast<std::ptrdiff_t> (size) })) << size;
        // The whole blob passes, so each refusal above is due to the cut alone.
        EXPECT_TRUE (restorable (full));
    }
}
