// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// What the Qtractor test needs beside the window driving: the MIDI files of
// its clips, the plug-in's state as a Qtractor session stores it (written
// and read back), the link region, and JACK's transport.
//
//   qtractor_probe smf FILE NOTE:START:LENGTH...   a MIDI file (beats at 120 bpm)
//   qtractor_probe config lv2|vst3 CHANNEL         a <config> text for the channel
//   qtractor_probe channels SESSION.qtr            per plug-in: track, channel, Qtractor's value
//   qtractor_probe link                            per used slot: a line (below)
//   qtractor_probe now                             the link's clock, ms since the epoch
//   qtractor_probe window                          the link's liveness window, ms
//   qtractor_probe transport play|stop|locate FRAME|query
//   qtractor_probe leds SHOT.ppm                   where green LEDs are: x y each
//   qtractor_probe fields SHOT.ppm                 where white fields are: x y width height
//
// Exit status 1 and a message on stderr when something cannot be done.
#include <morovin/link_reader.h>

#include <jack/jack.h>
#include <jack/transport.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail (const std::string& message) { throw std::runtime_error (message); }

// ---- Standard MIDI files -------------------------------------------------

constexpr int ticksPerBeat = 960;

void putBigEndian (Bytes& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
}

void putVariableLength (Bytes& out, std::uint32_t value)
{
    Bytes reversed { static_cast<std::uint8_t> (value & 0x7f) };
    while ((value >>= 7) != 0)
        reversed.push_back (static_cast<std::uint8_t> ((value & 0x7f) | 0x80));
    out.insert (out.end(), reversed.rbegin(), reversed.rend());
}

Bytes chunk (const char* type, const Bytes& body)
{
    Bytes out (type, type + 4);
    putBigEndian (out, static_cast<std::uint32_t> (body.size()), 4);
    out.insert (out.end(), body.begin(), body.end());
    return out;
}

// Format 1: a tempo track, then the notes on MIDI channel 1, so that a
// session's <track-channel> 1 names the notes.
void writeSmf (const std::string& path, const std::vector<std::string>& notes)
{
    struct Event
    {
        std::uint32_t tick;
        std::uint8_t status, note, velocity;
    };
    std::vector<Event> events;
    for (const auto& noteText : notes)
    {
        int note = 0;
        double start = 0, length = 0;
        if (std::sscanf (noteText.c_str(), "%d:%lf:%lf", &note, &start, &length) != 3 || note < 0 || note > 127
            || start < 0 || length <= 0)
            fail ("a note is NOTE:START:LENGTH in beats, not " + noteText);
        const auto on = static_cast<std::uint32_t> (std::lround (start * ticksPerBeat));
        const auto off = static_cast<std::uint32_t> (std::lround ((start + length) * ticksPerBeat));
        events.push_back ({ on, 0x90, static_cast<std::uint8_t> (note), 100 });
        events.push_back ({ off, 0x80, static_cast<std::uint8_t> (note), 0 });
    }
    // Offs before ons at one tick, so that a note struck again at its end sounds.
    std::stable_sort (events.begin(),
                      events.end(),
                      [] (const Event& a, const Event& b)
                      { return a.tick != b.tick ? a.tick < b.tick : a.status < b.status; });

    Bytes tempo;
    const Bytes setTempo { 0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 }; // 500000 µs a beat
    tempo.insert (tempo.end(), setTempo.begin(), setTempo.end());
    const Bytes endOfTrack { 0x00, 0xff, 0x2f, 0x00 };
    tempo.insert (tempo.end(), endOfTrack.begin(), endOfTrack.end());

    Bytes track;
    std::uint32_t now = 0;
    for (const auto& e : events)
    {
        putVariableLength (track, e.tick - now);
        now = e.tick;
        track.insert (track.end(), { e.status, e.note, e.velocity });
    }
    track.insert (track.end(), endOfTrack.begin(), endOfTrack.end());

    Bytes header;
    putBigEndian (header, 1, 2);
    putBigEndian (header, 2, 2);
    putBigEndian (header, ticksPerBeat, 2);
    Bytes file = chunk ("MThd", header);
    for (const auto* body : { &tempo, &track })
    {
        const auto c = chunk ("MTrk", *body);
        file.insert (file.end(), c.begin(), c.end());
    }
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (file.data()), static_cast<std::streamsize> (file.size()));
    if (! out)
        fail ("cannot write " + path);
}

// ---- The plug-in's state inside a session ---------------------------------
// Qtractor keeps a plug-in's state as base64 of Qt's qCompress (the length,
// 4 bytes big-endian, then a zlib stream). For a VST3 that is the
// component's state, the processor's blob ("VC2!", the XML's length, the
// XML, a 0) and the framework's own trailer; for an LV2, lilv's Turtle, with
// the framework's state string in it: a byte count, a dot, then six bits a
// character, least significant first, of the same blob.

const std::string stdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string juceAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
const std::string stateKey = "<urn:ostrevan:morovin-midi:StateString>";

std::string toBase64 (const Bytes& bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3)
    {
        std::uint32_t group = static_cast<std::uint32_t> (bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<std::uint32_t> (bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= bytes[i + 2];
        for (std::size_t k = 0; k < 4; ++k)
            out += i + k <= bytes.size() ? stdAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

Bytes fromBase64 (const std::string& text)
{
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text)
    {
        const auto value = stdAlphabet.find (c);
        if (value == std::string::npos)
            continue; // line breaks, indentation, padding
        bits = (bits << 6) | static_cast<std::uint32_t> (value);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out.push_back (static_cast<std::uint8_t> (bits >> count));
        }
    }
    return out;
}

std::string toJuceBase64 (const Bytes& bytes)
{
    std::string text = std::to_string (bytes.size()) + ".";
    for (std::size_t start = 0; start < bytes.size() * 8; start += 6)
    {
        unsigned value = 0;
        for (std::size_t bit = 0; bit < 6 && start + bit < bytes.size() * 8; ++bit)
            value |= ((bytes[(start + bit) / 8] >> ((start + bit) % 8)) & 1u) << bit;
        text += juceAlphabet[value];
    }
    return text;
}

Bytes fromJuceBase64 (const std::string& text)
{
    const auto dot = text.find ('.');
    if (dot == std::string::npos)
        fail ("a state string without its byte count: " + text);
    Bytes bytes (std::stoul (text.substr (0, dot)));
    std::size_t bit = 0;
    for (std::size_t i = dot + 1; i < text.size(); ++i)
    {
        const auto value = juceAlphabet.find (text[i]);
        if (value == std::string::npos)
            fail ("not the framework's base64: " + text);
        for (std::size_t b = 0; b < 6; ++b, ++bit)
            if (bit / 8 < bytes.size() && ((value >> b) & 1u) != 0)
                bytes[bit / 8] = static_cast<std::uint8_t> (bytes[bit / 8] | (1u << (bit % 8)));
    }
    return bytes;
}

Bytes qCompress (const std::string& text)
{
    uLongf size = compressBound (static_cast<uLong> (text.size()));
    Bytes out (4 + size);
    out[0] = static_cast<std::uint8_t> (text.size() >> 24);
    out[1] = static_cast<std::uint8_t> (text.size() >> 16);
    out[2] = static_cast<std::uint8_t> (text.size() >> 8);
    out[3] = static_cast<std::uint8_t> (text.size());
    if (compress (out.data() + 4, &size, reinterpret_cast<const Bytef*> (text.data()), static_cast<uLong> (text.size()))
        != Z_OK)
        fail ("zlib could not compress");
    out.resize (4 + size);
    return out;
}

std::string qUncompress (const Bytes& bytes)
{
    if (bytes.size() < 4)
        fail ("a compressed state shorter than its length");
    uLongf size = (uLongf (bytes[0]) << 24) | (uLongf (bytes[1]) << 16) | (uLongf (bytes[2]) << 8) | bytes[3];
    std::string text (size, '\0');
    if (uncompress (
            reinterpret_cast<Bytef*> (text.data()), &size, bytes.data() + 4, static_cast<uLong> (bytes.size() - 4))
        != Z_OK)
        fail ("the compressed state is not zlib");
    text.resize (size);
    return text;
}

Bytes stateBlob (int channel)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"linkCh\" value=\""
                            + std::to_string (channel) + ".0\"/></PARAMS>";
    Bytes blob { 'V', 'C', '2', '!' };
    const auto length = static_cast<std::uint32_t> (xml.size());
    for (int i = 0; i < 4; ++i)
        blob.push_back (static_cast<std::uint8_t> (length >> (8 * i)));
    blob.insert (blob.end(), xml.begin(), xml.end());
    blob.push_back (0);
    return blob;
}

std::string stateTurtle (int channel)
{
    // What Qtractor itself writes for the plug-in, prefixes left out.
    return "<urn:qtractor:state>\n\ta pset:Preset ;\n\tlv2:appliesTo <urn:ostrevan:morovin-midi> ;\n"
           "\tlv2:port [\n\t\tlv2:symbol \"enabled\" ;\n\t\tpset:value 1.0\n\t] , [\n"
           "\t\tlv2:symbol \"freeWheeling\" ;\n\t\tpset:value 0.0\n\t] ;\n\tstate:state [\n\t\t"
           + stateKey + " \"" + toJuceBase64 (stateBlob (channel)) + "\"\n\t] .\n";
}

int channelOfBlob (const Bytes& blob)
{
    const std::string text (blob.begin(), blob.end());
    std::smatch match;
    if (text.compare (0, 4, "VC2!") != 0
        || ! std::regex_search (text, match, std::regex ("<PARAM id=\"linkCh\" value=\"([0-9.]+)\"/>")))
        fail ("the state holds no channel: " + text);
    return static_cast<int> (std::stod (match[1]));
}

// The channel an LV2's <config> text holds; 0 when it holds no state of ours.
int channelOfLv2Config (const std::string& base64)
{
    const auto turtle = qUncompress (fromBase64 (base64));
    const auto key = turtle.find (stateKey);
    if (key == std::string::npos)
        return 0;
    const auto open = turtle.find ('"', key + stateKey.size());
    const auto close = turtle.find ('"', open + 1);
    if (open == std::string::npos || close == std::string::npos)
        fail ("a state string without its quotes: " + turtle);
    return channelOfBlob (fromJuceBase64 (turtle.substr (open + 1, close - open - 1)));
}

int channelOfVst3Config (const std::string& base64)
{
    const auto text = qUncompress (fromBase64 (base64));
    return channelOfBlob ({ text.begin(), text.end() });
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        fail ("cannot read " + path);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// One line per instance of the plug-in, in the session's order: the track's
// name, the channel its state holds (0: no state), and the value Qtractor
// saved for its "Link Ch" parameter ("-": none).
void printChannels (const std::string& path)
{
    const auto session = readFile (path);
    const std::regex track ("<track [^>]*name=\"([^\"]*)\"[^>]*>([\\s\\S]*?)</track>");
    const std::regex plugin ("<plugin type=\"(LV2|VST3)\">([\\s\\S]*?)</plugin>");
    const std::regex lv2Config ("<config [^>]*key=\"urn:qtractor:state#key\"[^>]*>([^<]*)</config>");
    const std::regex vst3Config ("<config key=\"state\">([^<]*)</config>");
    const std::regex param ("<param [^>]*name=\"Link Ch\">([^<]*)</param>");
    int found = 0;
    for (std::sregex_iterator t (session.begin(), session.end(), track), end; t != end; ++t)
    {
        const std::string body = (*t)[2];
        for (std::sregex_iterator p (body.begin(), body.end(), plugin); p != end; ++p)
        {
            const std::string type = (*p)[1], pluginBody = (*p)[2];
            if (pluginBody.find ("urn:ostrevan:morovin-midi") == std::string::npos
                && pluginBody.find ("Morovin MIDI") == std::string::npos)
                continue;
            std::smatch c, v;
            int channel = 0;
            if (type == "LV2" && std::regex_search (pluginBody, c, lv2Config))
                channel = channelOfLv2Config (c[1]);
            else if (type == "VST3" && std::regex_search (pluginBody, c, vst3Config))
                channel = channelOfVst3Config (c[1]);
            std::cout << (*t)[1] << ' ' << channel << ' '
                      << (std::regex_search (pluginBody, v, param) ? v[1].str() : std::string ("-")) << '\n';
            ++found;
        }
    }
    if (found == 0)
        fail ("no instance of the plug-in in " + path);
}

// ---- The link region -----------------------------------------------------

// One line per slot ever used: channel, live or stale, note, frequency,
// owner, sequence, the channel a loser went to (0: none) and when (ms since
// the epoch, 0: never).
void printLink()
{
    const morovin_link_region* region = nullptr;
    if (morovin_link_open_readonly (MOROVIN_LINK_REGION_NAME, &region, nullptr) != MOROVIN_LINK_OPEN_MAPPED)
        return; // no instance has run yet: no slot
    const auto now = morovin_link_now_ms();
    for (int i = 0; i < MOROVIN_LINK_SLOT_COUNT; ++i)
    {
        morovin_link_slot slot {};
        morovin_link_read_slot (&region->slots[i], &slot);
        if (slot.ownerId == 0)
            continue;
        std::printf ("%d %s %d %.2f %08x %d %d %lld\n",
                     morovin_link_channel_of_slot (i),
                     morovin_link_slot_is_live (&slot, now) ? "live" : "stale",
                     slot.note,
                     static_cast<double> (slot.frequency),
                     slot.ownerId,
                     slot.sequence,
                     slot.redirectTimeMs != 0 ? morovin_link_channel_of_slot (slot.redirectSlot) : 0,
                     static_cast<long long> (slot.redirectTimeMs));
    }
    morovin_link_close (region);
}

// ---- JACK's transport ----------------------------------------------------

void transport (const std::vector<std::string>& args)
{
    jack_status_t status {};
    auto* client = jack_client_open ("morovin-transport", JackNoStartServer, &status);
    // A server that answers may still refuse a client: it does when it has
    // run no cycle for the last 5 s ("Driver is not running" in its log).
    if (client == nullptr && (status & JackServerFailed) != 0)
        fail ("no JACK server answers");
    if (client == nullptr)
        fail ("the JACK server answers but refused the client (status " + std::to_string (status) + ")");
    const auto& what = args.at (0);
    if (what == "play")
        jack_transport_start (client);
    else if (what == "stop")
        jack_transport_stop (client);
    else if (what == "locate" && args.size() == 2)
        jack_transport_locate (client, static_cast<jack_nframes_t> (std::stoul (args[1])));
    else if (what == "query")
    {
        jack_position_t position {};
        const auto state = jack_transport_query (client, &position);
        std::printf ("%s %u\n", state == JackTransportRolling ? "rolling" : "stopped", position.frame);
    }
    else
        fail ("transport play|stop|locate FRAME|query");
    jack_client_close (client);
}

// ---- Screenshots ---------------------------------------------------------

struct Image
{
    std::size_t width = 0, height = 0;
    std::string pixels; // RGB, 8 bits a sample

    unsigned char at (std::size_t i, int channel) const
    {
        return static_cast<unsigned char> (pixels[3 * i + static_cast<std::size_t> (channel)]);
    }
};

Image readPpm (const std::string& path)
{
    std::istringstream in (readFile (path));
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    if (magic != "P6" || width <= 0 || height <= 0 || maximum != 255)
        fail (path + " is not a binary PPM with 8 bits a sample");
    Image image;
    image.width = static_cast<std::size_t> (width);
    image.height = static_cast<std::size_t> (height);
    image.pixels.assign (image.width * image.height * 3, '\0');
    if (! in.read (image.pixels.data(), static_cast<std::streamsize> (image.pixels.size())))
        fail (path + " is shorter than its size");
    return image;
}

struct Spot
{
    std::size_t left, top, right, bottom, count;
};

// The four-connected regions of the pixels `wanted` accepts.
template<typename Wanted>
std::vector<Spot> spots (const Image& image, Wanted wanted)
{
    const auto w = image.width, h = image.height;
    std::vector<bool> seen (w * h, false);
    std::vector<Spot> found;
    for (std::size_t start = 0; start < w * h; ++start)
    {
        if (seen[start] || ! wanted (start))
            continue;
        std::vector<std::size_t> todo { start };
        seen[start] = true;
        Spot spot { w, h, 0, 0, 0 };
        while (! todo.empty())
        {
            const auto i = todo.back();
            todo.pop_back();
            ++spot.count;
            const auto x = i % w, y = i / w;
            spot.left = std::min (spot.left, x), spot.right = std::max (spot.right, x);
            spot.top = std::min (spot.top, y), spot.bottom = std::max (spot.bottom, y);
            for (const auto next :
                 { x > 0 ? i - 1 : i, x + 1 < w ? i + 1 : i, y > 0 ? i - w : i, y + 1 < h ? i + w : i })
                if (! seen[next] && wanted (next))
                {
                    seen[next] = true;
                    todo.push_back (next);
                }
        }
        found.push_back (spot);
    }
    std::sort (found.begin(), found.end(), [] (const Spot& a, const Spot& b) { return a.top < b.top; });
    return found;
}

// The centres of the round, bright green spots (Qtractor's LED of an active
// plug-in in a chain), top to bottom.
void printLeds (const std::string& path)
{
    const auto image = readPpm (path);
    const auto green = [&] (std::size_t i)
    { return image.at (i, 1) >= 200 && image.at (i, 0) <= 100 && image.at (i, 2) <= 100; };
    for (const auto& s : spots (image, green))
    {
        const auto spanX = s.right - s.left + 1, spanY = s.bottom - s.top + 1;
        // Round and small: not text, not an icon's stroke.
        if (spanX >= 5 && spanX <= 14 && spanY >= 5 && spanY <= 14 && s.count * 2 >= spanX * spanY)
            std::cout << (s.left + s.right) / 2 << ' ' << (s.top + s.bottom) / 2 << '\n';
    }
}

// The white fields (a text box, a spin box) wider than 30 and taller than
// 12 pixels, top to bottom: their centres, widths and heights.
void printFields (const std::string& path)
{
    const auto image = readPpm (path);
    const auto white = [&] (std::size_t i)
    { return image.at (i, 0) == 255 && image.at (i, 1) == 255 && image.at (i, 2) == 255; };
    for (const auto& s : spots (image, white))
    {
        const auto spanX = s.right - s.left + 1, spanY = s.bottom - s.top + 1;
        if (spanX >= 30 && spanY >= 12 && s.count * 3 >= spanX * spanY * 2)
            std::cout << (s.left + s.right) / 2 << ' ' << (s.top + s.bottom) / 2 << ' ' << spanX << ' ' << spanY
                      << '\n';
    }
}

int run (const std::vector<std::string>& args)
{
    const auto& command = args.at (0);
    const std::vector<std::string> rest (args.begin() + 1, args.end());
    if (command == "smf" && rest.size() >= 2)
        writeSmf (rest[0], { rest.begin() + 1, rest.end() });
    else if (command == "config" && rest.size() == 2 && rest[0] == "lv2")
        std::cout << toBase64 (qCompress (stateTurtle (std::stoi (rest[1])))) << '\n';
    else if (command == "config" && rest.size() == 2 && rest[0] == "vst3")
    {
        const auto blob = stateBlob (std::stoi (rest[1]));
        std::cout << toBase64 (qCompress ({ blob.begin(), blob.end() })) << '\n';
    }
    else if (command == "channels" && rest.size() == 1)
        printChannels (rest[0]);
    else if (command == "link" && rest.empty())
        printLink();
    else if (command == "now" && rest.empty())
        std::cout << morovin_link_now_ms() << '\n';
    else if (command == "window" && rest.empty())
        std::cout << MOROVIN_LINK_LIVENESS_WINDOW_MS << '\n';
    else if (command == "transport" && ! rest.empty())
        transport (rest);
    else if (command == "leds" && rest.size() == 1)
        printLeds (rest[0]);
    else if (command == "fields" && rest.size() == 1)
        printFields (rest[0]);
    else
        fail ("usage: qtractor_probe smf|config|channels|link|now|window|transport|leds|fields ...");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        if (argc < 2)
            fail ("usage: qtractor_probe smf|config|channels|link|now|window|transport|leds|fields ...");
        return run ({ argv + 1, argv + argc });
    }
    catch (const std::exception& e)
    {
        std::cerr << "qtractor_probe: " << e.what() << '\n';
        return 1;
    }
}
