// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "SavedStateCheck.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace savedstate
{
namespace
{
constexpr std::uint32_t xmlStateMagic = 0x21324356; // "VC2!"

std::uint32_t readLittleEndian32 (const unsigned char* p) noexcept
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8
           | static_cast<std::uint32_t> (p[2]) << 16 | static_cast<std::uint32_t> (p[3]) << 24;
}

bool isSpace (unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isLetter (unsigned char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit (unsigned char c) noexcept { return c >= '0' && c <= '9'; }
bool isNameStart (unsigned char c) noexcept { return isLetter (c) || c == '_'; }
bool isNameChar (unsigned char c) noexcept
{
    return isNameStart (c) || isDigit (c) || c == '.' || c == ':' || c == '-';
}

int hexDigitValue (unsigned char c) noexcept
{
    if (isDigit (c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct Span
{
    const unsigned char* data = nullptr;
    std::size_t size = 0;

    bool equals (const char* text) const noexcept
    {
        return std::strlen (text) == size && std::memcmp (data, text, size) == 0;
    }
    bool equals (const Span& other) const noexcept
    {
        return other.size == size && std::memcmp (data, other.data, size) == 0;
    }
};

struct Attribute
{
    Span name, value;
};

struct Element
{
    Attribute attributes[maxAttributesPerElement];
    int count = 0;

    const Attribute* find (const char* name) const noexcept
    {
        for (int i = 0; i < count; ++i)
            if (attributes[i].name.equals (name))
                return attributes + i;
        return nullptr;
    }
};

// Length of the well-formed UTF-8 sequence at p, or 0: complete, with
// 10xxxxxx continuation bytes, no overlong form, surrogate or code point
// above U+10FFFF. The framework's decoder trusts lead bytes and skips as
// many bytes as one announces, so nothing else may reach it.
std::size_t utf8SequenceLength (const unsigned char* p, const unsigned char* end) noexcept
{
    const auto lead = p[0];
    if (lead < 0x80)
        return 1;

    std::size_t extra = 0;
    unsigned char low = 0x80, high = 0xbf; // range of the byte after the lead
    if (lead >= 0xc2 && lead <= 0xdf)
        extra = 1;
    else if (lead >= 0xe0 && lead <= 0xef)
        extra = 2;
    else if (lead >= 0xf0 && lead <= 0xf4)
        extra = 3;
    else
        return 0;

    if (lead == 0xe0)
        low = 0xa0;
    else if (lead == 0xed)
        high = 0x9f;
    else if (lead == 0xf0)
        low = 0x90;
    else if (lead == 0xf4)
        high = 0x8f;

    if (static_cast<std::size_t> (end - p) <= extra || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t k = 2; k <= extra; ++k)
        if (p[k] < 0x80 || p[k] > 0xbf)
            return 0;
    return extra + 1;
}

// Length of the reference that starts at the '&' at p, or 0 when it is none
// that a save writes; `code` is the character it stands for. The
// framework's parser steps over the byte that ends an unclosed reference and
// reads an unknown entity's name as markup.
std::size_t readReference (const unsigned char* p, const unsigned char* end, std::uint32_t& code) noexcept
{
    const auto left = static_cast<std::size_t> (end - p) - 1;
    const auto* q = p + 1;

    static constexpr struct
    {
        const char* name;
        char character;
    } named[] = { { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' } };
    for (const auto& entity : named)
        if (const auto length = std::strlen (entity.name); left >= length && std::memcmp (q, entity.name, length) == 0)
        {
            code = static_cast<unsigned char> (entity.character);
            return length + 1;
        }

    if (left < 1 || q[0] != '#')
        return 0;
    const auto hex = left >= 2 && (q[1] == 'x' || q[1] == 'X');
    std::size_t i = hex ? 2 : 1;
    const auto firstDigit = i;
    code = 0;
    for (; i < left && q[i] != ';'; ++i)
    {
        const auto value = hex ? hexDigitValue (q[i]) : (isDigit (q[i]) ? q[i] - '0' : -1);
        if (value < 0 || i - firstDigit >= 7)
            return 0;
        code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t> (value);
    }
    const auto closed = i < left && i > firstDigit;
    if (! closed || code < 1 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return i + 2;
}

// The characters of an attribute value as the parser reads them: a
// reference is the one character it stands for, a UTF-8 sequence its code
// point. The value has passed readValue, so both are well-formed.
class ValueCharacters
{
public:
    explicit ValueCharacters (const Span& value) noexcept : p (value.data), end (value.data + value.size) {}

    bool next (std::uint32_t& c) noexcept
    {
        if (p == end)
            return false;
        if (*p == '&')
        {
            const auto length = readReference (p, end, c);
            p += length;
        }
        else if (*p < 0x80)
        {
            c = *p++;
        }
        else
        {
            // A well-formed sequence: the lead's low bits, then six bits a byte.
            const auto length = utf8SequenceLength (p, end);
            c = static_cast<std::uint32_t> (*p) & (0x7fu >> length);
            for (std::size_t k = 1; k < length; ++k)
                c = (c << 6) | (p[k] & 0x3fu);
            p += length;
        }
        return true;
    }

private:
    const unsigned char* p;
    const unsigned char* end;
};

// True when the value, as the parser reads it, is the given ASCII text.
bool readsAs (const Span& value, const char* text) noexcept
{
    ValueCharacters characters (value);
    std::uint32_t c = 0;
    for (; *text != 0; ++text)
        if (! characters.next (c) || c != static_cast<unsigned char> (*text))
            return false;
    return ! characters.next (c);
}

// How many bytes the framework writes for the value when it saves it: the
// characters it keeps as they are, "&amp;", "&quot;", "&gt;", "&lt;", and
// every other character as a decimal reference.
std::size_t savedValueLength (const Span& value) noexcept
{
    static constexpr char kept[] = " .,;:-()_+=?!$#@[]/|*%~{}'\\";
    std::size_t length = 0;
    ValueCharacters characters (value);
    for (std::uint32_t c = 0; characters.next (c);)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c < 0x80 && c != 0 && std::strchr (kept, static_cast<int> (c)) != nullptr))
            length += 1;
        else if (c == '&' || c == '"')
            length += c == '&' ? 5 : 6;
        else if (c == '<' || c == '>')
            length += 4;
        else
            length += c < 10 ? 4 : c < 100 ? 5 : c < 1000 ? 6 : c < 10000 ? 7 : c < 100000 ? 8 : c < 1000000 ? 9 : 10;
    }
    return length;
}

// What the framework writes for an element with these attributes at most:
// "<NAME", ' name="value"' for each, ">" and "</NAME>". False when a value
// would be saved longer than a value may be.
bool addSavedLength (const Span& name, const Element& element, std::size_t& total) noexcept
{
    total += 2 * name.size + 5;
    for (int i = 0; i < element.count; ++i)
    {
        const auto valueLength = savedValueLength (element.attributes[i].value);
        if (valueLength > maxValueBytes)
            return false;
        total += element.attributes[i].name.size + valueLength + 4;
    }
    return true;
}

// A left-to-right reader over the text; every step either advances over
// what it accepts or reports false. Nothing recurses: the shape has two
// levels and each has its own loop.
class Reader
{
public:
    Reader (const unsigned char* text, std::size_t size) noexcept : p (text), end (text + size) {}

    bool atEnd() const noexcept { return p == end; }

    bool skipSpace() noexcept
    {
        const auto* start = p;
        while (p != end && isSpace (*p))
            ++p;
        return p != start;
    }

    bool take (char c) noexcept
    {
        if (p == end || *p != static_cast<unsigned char> (c))
            return false;
        ++p;
        return true;
    }

    bool take (const char* text) noexcept
    {
        const auto length = std::strlen (text);
        if (static_cast<std::size_t> (end - p) < length || std::memcmp (p, text, length) != 0)
            return false;
        p += length;
        return true;
    }

    bool readName (Span& name) noexcept
    {
        if (p == end || ! isNameStart (*p))
            return false;
        const auto* start = p;
        while (p != end && isNameChar (*p) && static_cast<std::size_t> (p - start) < maxNameBytes + 1)
            ++p;
        name = { start, static_cast<std::size_t> (p - start) };
        return name.size <= maxNameBytes;
    }

    bool readValue (Span& value) noexcept
    {
        if (p == end || (*p != '"' && *p != '\''))
            return false;
        const auto quote = *p++;
        const auto* start = p;
        while (p != end && static_cast<std::size_t> (p - start) <= maxValueBytes)
        {
            const auto c = *p;
            if (c == quote)
            {
                value = { start, static_cast<std::size_t> (p - start) };
                ++p;
                return true;
            }
            std::size_t length = 1;
            std::uint32_t character = 0;
            if (c == '&')
                length = readReference (p, end, character);
            else if (c == '<' || (c < 0x20 && ! isSpace (c)))
                length = 0;
            else if (c >= 0x80)
                length = utf8SequenceLength (p, end);
            if (length == 0)
                return false;
            p += length;
        }
        return false;
    }

    // (S attribute)* S?, stopping before the markup that closes the tag.
    bool readAttributes (Element& element) noexcept
    {
        element.count = 0;
        for (;;)
        {
            const auto spaced = skipSpace();
            if (p == end || ! isNameStart (*p))
                return p != end;
            if (! spaced || element.count == maxAttributesPerElement)
                return false;

            Attribute attribute;
            if (! readName (attribute.name))
                return false;
            skipSpace();
            if (! take ('='))
                return false;
            skipSpace();
            if (! readValue (attribute.value))
                return false;
            for (int i = 0; i < element.count; ++i)
                if (element.attributes[i].name.equals (attribute.name))
                    return false; // not well-formed, and the tree would keep both
            element.attributes[element.count++] = attribute;
        }
    }

private:
    const unsigned char* p;
    const unsigned char* end;
};

// The framework's number parsing gathers exponent digits in an int: after
// an 'e' or 'E' and an optional sign, leading zeros are harmless, more than
// maxExponentDigits further digits overflow it.
bool exponentFits (const Span& value) noexcept
{
    enum class State : std::uint8_t
    {
        scanning,
        afterE,
        leadingZeros,
        digits
    };
    auto state = State::scanning;
    int digits = 0;
    ValueCharacters characters (value);
    for (std::uint32_t c = 0; characters.next (c);)
    {
        if (state == State::afterE)
        {
            state = State::leadingZeros;
            if (c == '+' || c == '-')
                continue;
        }
        if (state == State::leadingZeros)
        {
            if (c == '0')
                continue;
            state = State::digits;
        }
        if (state == State::digits && c >= '0' && c <= '9')
        {
            if (++digits > maxExponentDigits)
                return false;
            continue;
        }
        state = c == 'e' || c == 'E' ? State::afterE : State::scanning;
        digits = 0;
    }
    return true;
}
} // namespace

bool isRestorableText (const unsigned char* text, std::size_t size) noexcept
{
    if (text == nullptr || size == 0 || size > maxTextBytes)
        return false;

    Reader reader (text, size);
    Element element;

    reader.skipSpace();
    if (reader.take ("<?xml"))
    {
        if (! reader.readAttributes (element) || ! reader.take ("?>"))
            return false;
        reader.skipSpace();
    }

    // The bounds hold for the text and for what a save of it would write, so
    // that the plug-in's own save of anything it restored restores again.
    // That save has the framework's declaration and one space.
    std::size_t savedLength = 40;

    Span rootName;
    if (! reader.take ('<') || ! reader.readName (rootName) || ! reader.readAttributes (element)
        || ! addSavedLength (rootName, element, savedLength))
        return false;

    bool hasChannel = false;
    bool channelHasValue = false;

    if (! reader.take ("/>"))
    {
        if (! reader.take ('>'))
            return false;

        for (int params = 0;; ++params)
        {
            reader.skipSpace();
            if (reader.take ("</"))
                break;
            static const Span paramName { reinterpret_cast<const unsigned char*> ("PARAM"), 5 };
            if (params == maxParams || ! reader.take ("<PARAM") || ! reader.readAttributes (element)
                || ! addSavedLength (paramName, element, savedLength))
                return false;
            if (! reader.take ("/>"))
            {
                if (! reader.take ('>'))
                    return false;
                reader.skipSpace();
                if (! reader.take ("</PARAM"))
                    return false;
                reader.skipSpace();
                if (! reader.take ('>'))
                    return false;
            }

            // Ids and numbers are judged as the parser will read them, with
            // references decoded: a save writes any character it does not
            // leave as it is as one.
            const auto* id = element.find ("id");
            if (id == nullptr || ! readsAs (id->value, linkparameter::id))
                continue;

            // The parameter state reads every entry naming the channel, in
            // order, as a number.
            const auto* value = element.find ("value");
            if (value != nullptr && ! exponentFits (value->value))
                return false;
            hasChannel = true;
            channelHasValue = value != nullptr;
        }

        Span closingName;
        if (! reader.readName (closingName) || ! closingName.equals (rootName))
            return false;
        reader.skipSpace();
        if (! reader.take ('>'))
            return false;
    }

    reader.skipSpace();
    if (! reader.atEnd() || savedLength > maxTextBytes)
        return false;

    // A state that carries no channel must not move the user's: the parameter
    // state resets a parameter it finds no value for. The last entry naming
    // the channel is the one the parameter takes.
    return hasChannel && channelHasValue;
}

bool isRestorable (const void* blob, std::size_t size) noexcept
{
    if (blob == nullptr || size < 9)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (blob);
    if (readLittleEndian32 (bytes) != xmlStateMagic)
        return false;

    // The framework reads the length as a signed int and takes the text
    // only when it is above zero.
    const auto length = readLittleEndian32 (bytes + 4);
    if (length == 0 || length > 0x7fffffffu)
        return false;

    const auto window = length < size - 8 ? static_cast<std::size_t> (length) : size - 8;
    if (window > maxTextBytes + 1) // the text and its terminating zero
        return false;

    const auto* text = bytes + 8;
    const auto* zero = static_cast<const unsigned char*> (std::memchr (text, 0, window));
    return isRestorableText (text, zero != nullptr ? static_cast<std::size_t> (zero - text) : window);
}
} // namespace savedstate
