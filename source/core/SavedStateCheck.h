// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "LinkParameter.h"

#include <cstddef>

// Decides, before any parsing, whether a state blob handed to the processor
// has the shape of the plug-in's own saves, so that only such text ever
// reaches the framework's XML parser. Plain C++ with no allocation and no
// recursion: the check itself can be given anything.
//
// A blob is the "VC2!" magic, a 32-bit little-endian length and the text.
// The framework reads min(length, size - 8) bytes as the text and stops at
// the first zero byte; bytes after that zero (the wrapper's trailer, for
// example) are never parsed, so they are only counted, not checked.
//
// The text that passes:
//
//   text      := S? [declaration S?] root S?
//   declaration := "<?xml" (S attribute)* S? "?>"
//   root      := "<" name (S attribute)* S? ("/>" | ">" (S | param)* "</" name S? ">")
//                (the closing name repeats the opening one)
//   param     := "<PARAM" (S attribute)* S? ("/>" | ">" S? "</PARAM" S? ">")
//   attribute := name S? "=" S? ('"' value '"' | "'" value "'")
//   value     := well-formed UTF-8 without "<", "&" but in a reference, the
//                quote that encloses it, or control characters but for tab,
//                CR and LF
//   reference := "&amp;" | "&lt;" | "&gt;" | "&quot;" | "&apos;"
//              | "&#" decimal ";" | "&#x" hex ";"   (code point 1 to U+10FFFF,
//                                                    no surrogate)
//   name      := [A-Za-z_] [A-Za-z0-9_.:-]*
//   S         := (space | tab | CR | LF)+
//
// and, across the whole text: no attribute named twice in one element; at
// least one PARAM whose id reads "linkCh", the last of which has a value; in
// the value of each such PARAM an exponent has at most four significant
// digits (the framework gathers exponent digits in an int). Ids and values
// are judged as the parser reads them, references decoded, since a save
// writes as a reference every character it does not leave as it is.
//
// The bounds below hold both for the text and for what the plug-in's own
// save of it would write (which spells some characters as references and
// adds a declaration), so that anything restored saves and restores again.
//
// Any root name passes, as the restore has never compared it; unknown PARAM
// ids and extra attributes pass within the bounds below, so that a state a
// later version writes survives a round trip through this one.
namespace savedstate
{
constexpr std::size_t maxTextBytes = std::size_t { 64 } * 1024; // a save is under 200 bytes
constexpr int maxParams = 64; // a save has one
constexpr int maxAttributesPerElement = 16; // a save has two
constexpr std::size_t maxNameBytes = 64;
constexpr std::size_t maxValueBytes = 1024;
constexpr int maxExponentDigits = 4;

// True when the blob may be handed to the framework's parser and its tree
// replace the parameter state. Never reads outside [blob, blob + size).
bool isRestorable (const void* blob, std::size_t size) noexcept;

// The same decision for the text alone (the bytes before the first zero).
bool isRestorableText (const unsigned char* text, std::size_t size) noexcept;
} // namespace savedstate
