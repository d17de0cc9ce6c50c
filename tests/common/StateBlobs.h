// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Saved states as a host hands them back, for the tests of the restore at
// each level: the check on bytes alone and the processor.
namespace stateblobs
{
constexpr std::uint32_t magic = 0x21324356; // the framework's "VC2!"

// The framework's wrapping of a state's text: magic, length, the text.
inline std::vector<unsigned char> blobWith (std::uint32_t blobMagic, std::uint32_t length, const std::string& text)
{
    std::vector<unsigned char> blob;
    for (auto word : { blobMagic, length })
        for (int i = 0; i < 4; ++i)
            blob.push_back (static_cast<unsigned char> (word >> (8 * i)));
    blob.insert (blob.end(), text.begin(), text.end());
    return blob;
}

// A save's text, on channel 12.
inline const std::string savedText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
                                     "<PARAMS><PARAM id=\"linkCh\" value=\"12\"/></PARAMS>";

// As a save writes it: the length counts the text and its terminating zero.
inline std::vector<unsigned char> savedBlob (const std::string& text = savedText)
{
    auto blob = blobWith (magic, static_cast<std::uint32_t> (text.size() + 1), text);
    blob.push_back (0);
    return blob;
}

inline std::string repeat (const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// PARAMS holding `levels` PARAMs nested in each other, the channel innermost.
inline std::string nestedParams (int levels)
{
    return "<PARAMS>" + repeat ("<PARAM>", levels) + "<PARAM id=\"linkCh\" value=\"8\"/>" + repeat ("</PARAM>", levels)
           + "</PARAMS>";
}

struct Case
{
    const char* name;
    std::vector<unsigned char> bytes;
};

// States no restore may take: each must leave everything as it was. Those
// marked were found by fuzzing.
inline std::vector<Case> malformed()
{
    const auto valid = savedBlob();
    return {
        { "empty", {} },
        { "eight bytes", { valid.begin(), valid.begin() + 8 } },
        { "other magic", blobWith (0x21324357, static_cast<std::uint32_t> (savedText.size()), savedText) },
        { "length zero", blobWith (magic, 0, savedText) },
        { "length above 2^31", blobWith (magic, 0x80000001u, savedText) },
        { "length 0xFFFFFFFF", blobWith (magic, 0xFFFFFFFFu, savedText) },
        { "zero at byte 8", blobWith (magic, 20, std::string ("\0<PARAMS/>", 10)) },
        { "text that is not XML", blobWith (magic, 11, "not xml at all") },
        { "truncated XML", blobWith (magic, 30, savedText.substr (0, 30)) },
        { "XML cut by the length field", blobWith (magic, 60, savedText) },
        { "a PARAM for another id", blobWith (magic, 200, "<PARAMS><PARAM id=\"other\" value=\"9\"/></PARAMS>") },
        { "a root with no children", blobWith (magic, 200, "<PARAMS/>") },
        { "a root of another name without the parameter", blobWith (magic, 200, "<OTHER><X/></OTHER>") },
        { "no value attribute", blobWith (magic, 200, "<PARAMS><PARAM id=\"linkCh\"/></PARAMS>") },
        // Found by fuzzing: invalid UTF-8 made the framework's decoder read past the text.
        { "text that is not UTF-8",
          blobWith (magic, 60, std::string ("<PARAMS><PARAM \xff\xff\xff\xff id=\"linkCh\" value=\"8\"/></PARAMS>")) },
        { "a character cut by the length field", blobWith (magic, 30, "<PARAMS><PARAM id=\"linkCh\" v\xe2\x86\x92") },
        // Found by fuzzing: lead bytes followed by lead bytes passed the framework's own check.
        { "a lead byte where a continuation byte belongs",
          blobWith (magic, 60, "<PARAMS><PARAM id=\"linkCh\" val" + std::string (49, '\xc8') + "ue=\"8\"/></PARAMS>") },
        { "a three-byte lead followed by ASCII",
          blobWith (magic, 200, "<PARAMS a=\"\xe2\x41\x41\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "a lead byte before the terminating zero",
          blobWith (magic, 200, std::string ("<PARAMS><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>\xc3\0\xa9", 50)) },
        { "an overlong form",
          blobWith (magic, 200, "<PARAMS a=\"\xc0\xaf\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "a surrogate",
          blobWith (magic, 200, "<PARAMS a=\"\xed\xa0\x80\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "a code point above U+10FFFF",
          blobWith (magic, 200, "<PARAMS a=\"\xf4\x90\x80\x80\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        // Found by fuzzing: the framework's parser never returned from text after a processing instruction.
        { "a processing instruction followed by text inside an element",
          blobWith (magic, 200, "<PARAMS>x<?p?>y<PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "a processing instruction between elements",
          blobWith (magic, 200, "<PARAMS><?p?><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "a second XML declaration", blobWith (magic, 200, savedText + "<?xml version=\"1.0\"?>") },
        // Found by fuzzing: the framework's entity expansion looped forever on this document type.
        { "a document type whose entity expansion never ends",
          blobWith (
              magic,
              200,
              "<!DOCTYPE PARAMS [<!ENTITY a \"x&a;\">]><PARAMS n=\"&a;\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        // Found by fuzzing: the parser stepped over the zero byte that ended an unclosed hex reference.
        { "an unclosed hex reference before a zero byte",
          blobWith (
              magic, 200, std::string ("<PARAMS a=\"&#x\0\xff\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>", 57)) },
        { "an unclosed hex reference at the end of the text",
          blobWith (magic, 200, "<PARAMS><PARAM id=\"linkCh\" value=\"8\"/>&#x4") },
        { "an unclosed hex reference at the end of the text, one digit more",
          blobWith (magic, 200, "<PARAMS><PARAM id=\"linkCh\" value=\"8\"/>&#x45") },
        { "an unclosed hex reference in the text's last attribute",
          blobWith (magic, 200, "<PARAMS><PARAM id=\"linkCh\" value=\"8\" a=\"&#x4") },
        { "a hex reference without digits",
          blobWith (magic, 200, "<PARAMS a=\"&#x;\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        // Found by fuzzing: the parser read an unknown entity's name as markup and past its end.
        { "an unknown entity whose name holds markup",
          blobWith (magic, 200, "<PARAMS>&<A<B>x;<PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "an unknown entity",
          blobWith (magic, 200, "<PARAMS a=\"&foo;\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "an ampersand alone",
          blobWith (magic, 200, "<PARAMS a=\"x & y\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "a reference to character zero",
          blobWith (magic, 200, "<PARAMS a=\"&#0;\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "a reference to a surrogate",
          blobWith (magic, 200, "<PARAMS a=\"&#xD800;\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "a reference above U+10FFFF",
          blobWith (magic, 200, "<PARAMS a=\"&#1114112;\"><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "a repeated attribute",
          blobWith (magic, 200, "<PARAMS><PARAM id=\"linkCh\" value=\"3\" value=\"12\"/></PARAMS>") },
        // Bounded before parsing: the framework's parser recurses once per level.
        { "2,000 nested elements", blobWith (magic, 0x7fffffff, nestedParams (2000)) },
        // Found by fuzzing: the framework's number parsing overflowed an int on a long exponent.
        { "a channel with a long exponent",
          blobWith (magic, 200, "<PARAMS><PARAM id=\"linkCh\" value=\"1e0000333333333333\"/></PARAMS>") },
        { "an earlier channel entry with a long exponent",
          blobWith (magic,
                    200,
                    "<PARAMS><PARAM id=\"linkCh\" value=\"1E-99999\"/><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "a harmless document type",
          blobWith (magic, 200, "<!DOCTYPE PARAMS><PARAMS><PARAM id=\"linkCh\" value=\"8\"/></PARAMS>") },
        { "the last of two channel entries has no value",
          blobWith (magic, 200, "<PARAMS><PARAM id=\"linkCh\" value=\"9\"/><PARAM id=\"linkCh\"/></PARAMS>") },
    };
}
} // namespace stateblobs
