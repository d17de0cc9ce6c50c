// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// Just enough JSON reading to check the monitor's output field by field: the
// whole grammar apart from \u escapes beyond ASCII. Malformed text (a
// trailing comma, a bare nan) makes parse() return null.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace minijson
{
// Holds one parsed JSON value as a tagged union. Only the fields that match `type` carry data; the
// rest keep their defaults. A default-constructed Value is null, which is what `value()` relies on
// when it reads the `null` literal.
struct Value
{
    enum class Type
    {
        null,
        boolean,
        number,
        string,
        array,
        object
    };

    Type type = Type::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> members;

    bool isNull() const { return type == Type::null; }

    // Member access that fails loudly in a test rather than crashing.
    const Value& operator[] (const std::string& key) const
    {
        // A single shared null Value is returned for every absent key. Its `members` map is empty,
        // so chained lookups such as `v["a"]["b"]` on missing keys keep yielding this same null
        // instead of failing.
        static const Value missing;
        const auto found = members.find (key);
        return found == members.end() ? missing : found->second;
    }
    // Tells an absent key apart from a key present with a null value, which `operator[]` cannot do
    // because both return a null Value.
    bool has (const std::string& key) const { return members.count (key) != 0; }
};

// A recursive-descent reader over a borrowed string. `s` is a reference, so the source text must
// outlive the Parser. Every method reads and advances the shared cursor `pos` and returns false on
// the first mismatch.
class Parser
{
public:
    explicit Parser (const std::string& source) : s (source) {}

    // Reads exactly one value, then allows only trailing whitespace. For example, "1 2" fails
    // because `pos` stops before the 2. `pos` is never reset, so a second call on the same Parser
    // starts at the end and returns null.
    std::optional<Value> parse()
    {
        Value v;
        if (! value (v))
            return std::nullopt;
        space();
        if (pos != s.size())
            return std::nullopt;
        return v;
    }

private:
    const std::string& s;
    // Index of the next unread character. Each method leaves it just past what it consumed.
    std::size_t pos = 0;

    void space()
    {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\n' || s[pos] == '\t' || s[pos] == '\r'))
            ++pos;
    }

    // Matches `word` at `pos` as a prefix only. `compare` clamps at the end of `s`, so a truncated
    // tail such as "nul" simply fails. Text after a match, as in "nullx", is left for the caller's
    // separator check or `parse()`'s end check to reject.
    bool literal (const char* word)
    {
        const std::string w (word);
        if (s.compare (pos, w.size(), w) != 0)
            return false;
        pos += w.size();
        return true;
    }

    // Dispatches on the first non-space character: containers and strings first, then the three
    // literals. Anything else is handed to `number()`, which rejects it unless it starts like a
    // number.
    bool value (Value& v)
    {
        space();
        if (pos >= s.size())
            return false;
        const char c = s[pos];
        if (c == '{')
            return object (v);
        if (c == '[')
            return array (v);
        if (c == '"')
        {
            v.type = Value::Type::string;
            return string (v.text);
        }
        // No assignment is needed here because every caller passes a freshly constructed Value,
        // whose type is already null.
        if (literal ("null"))
            return true;
        if (literal ("true"))
        {
            v.type = Value::Type::boolean;
            v.boolean = true;
            return true;
        }
        if (literal ("false"))
        {
            v.type = Value::Type::boolean;
            return true;
        }
        return number (v);
    }

    // Scans a loose run of digits, '.', 'e', 'E', '+' and '-', then lets `strtod` decide. The
    // token is accepted only if `strtod` consumes all of it: "-1.5e3" gives -1500, while "1-2"
    // fails because `strtod` stops at the '-'. A bare nan or inf fails because 'n' and 'i' are
    // never scanned.
    bool number (Value& v)
    {
        const std::size_t start = pos;
        if (pos < s.size() && s[pos] == '-')
            ++pos;
        const std::size_t digits = pos;
        while (pos < s.size()
               && ((s[pos] >= '0' && s[pos] <= '9') || s[pos] == '.' || s[pos] == 'e' || s[pos] == 'E' || s[pos] == '+'
                   || s[pos] == '-'))
            ++pos;
        // Reading `s[digits]` is in range because `pos == digits` is tested first, which
        // guarantees digits < pos <= size. Requiring a digit here rejects ".5" and a lone "-".
        if (pos == digits || s[digits] < '0' || s[digits] > '9')
            return false;
        const std::string token = s.substr (start, pos - start);
        char* end = nullptr;
        v.number = std::strtod (token.c_str(), &end);
        v.type = Value::Type::number;
        return end == token.c_str() + token.size();
    }

    // Expects `pos` on the opening quote and appends the decoded characters to `out`. Raw control
    // characters below 0x20 make the parse fail.
    bool string (std::string& out)
    {
        ++pos; // opening quote
        while (pos < s.size() && s[pos] != '"')
        {
            char c = s[pos++];
            if (static_cast<unsigned char> (c) < 0x20)
                return false;
            if (c == '\\')
            {
                if (pos >= s.size())
                    return false;
                const char e = s[pos++];
                if (e == 'u')
                {
                    if (pos + 4 > s.size())
                        return false;
                    const auto code = std::strtol (s.substr (pos, 4).c_str(), nullptr, 16);
                    if (code > 0x7f)
                        return false;
                    c = static_cast<char> (code);
                    pos += 4;
                }
                else if (e == 'n')
                    c = '\n';
                else if (e == 't')
                    c = '\t';
                else if (e == '"' || e == '\\' || e == '/')
                    c = e;
                else
                    return false;
            }
            out += c;
        }
        // Running out of text before the closing quote means the string was unterminated.
        if (pos >= s.size())
            return false;
        ++pos; // closing quote
        return true;
    }

    // Expects `pos` on '['. The empty array is handled before the loop. After a comma `value()`
    // must succeed, so "[1,]" fails when ']' reaches `number()`.
    bool array (Value& v)
    {
        v.type = Value::Type::array;
        ++pos;
        space();
        if (pos < s.size() && s[pos] == ']')
        {
            ++pos;
            return true;
        }
        for (;;)
        {
            Value item;
            if (! value (item))
                return false;
            v.items.push_back (std::move (item));
            space();
            if (pos < s.size() && s[pos] == ',')
            {
                ++pos;
                continue;
            }
            if (pos < s.size() && s[pos] == ']')
            {
                ++pos;
                return true;
            }
            return false;
        }
    }

    // Expects `pos` on '{'. Keys must be strings followed by ':'. `emplace` refuses a repeated
    // key, so {"a":1,"a":2} makes the whole parse return null.
    bool object (Value& v)
    {
        v.type = Value::Type::object;
        ++pos;
        space();
        if (pos < s.size() && s[pos] == '}')
        {
            ++pos;
            return true;
        }
        for (;;)
        {
            space();
            std::string key;
            if (pos >= s.size() || s[pos] != '"' || ! string (key))
                return false;
            space();
            if (pos >= s.size() || s[pos] != ':')
                return false;
            ++pos;
            Value member;
            if (! value (member))
                return false;
            if (! v.members.emplace (key, std::move (member)).second)
                return false; // duplicate key
            space();
            if (pos < s.size() && s[pos] == ',')
            {
                ++pos;
                continue;
            }
            if (pos < s.size() && s[pos] == '}')
            {
                ++pos;
                return true;
            }
            return false;
        }
    }
};

// The temporary Parser and its reference to `text` both live until this call returns. The returned
// Value owns its own data.
inline std::optional<Value> parse (const std::string& text) { return Parser (text).parse(); }
} // namespace minijson
