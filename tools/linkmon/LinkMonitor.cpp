// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "LinkMonitor.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace linkmon
{
//==============================================================================
Snapshot readSnapshot (const LinkRegion& region) noexcept
{
    Snapshot s;
    morovin_link_read_header (&region.header, &s.header);
    for (int i = 0; i < linkSlotCount; ++i)
        morovin_link_read_slot (&region.slots[i], &s.slots[static_cast<std::size_t> (i)]);
    return s;
}

//==============================================================================
std::int64_t ageMs (std::int64_t nowMs, std::int64_t thenMs) noexcept { return morovin_link_age_ms (nowMs, thenMs); }

SlotState classify (const SlotValues& slot, std::int64_t nowMs) noexcept
{
    if (slot.ownerId == 0)
        return SlotState::unused;
    return morovin_link_is_live (slot.ownerId, slot.heartbeatMs, nowMs) ? SlotState::live : SlotState::stale;
}

const char* stateName (SlotState state) noexcept
{
    switch (state)
    {
        case SlotState::unused:
            return "unused";
        case SlotState::live:
            return "live";
        case SlotState::stale:
            return "stale";
    }
    return "?";
}

double sequenceRate (std::int32_t before, std::int32_t after, double elapsedMs) noexcept
{
    if (! (elapsedMs > 0.0))
        return 0.0;
    const std::uint32_t publishes = static_cast<std::uint32_t> (after) - static_cast<std::uint32_t> (before);
    return static_cast<double> (publishes) * 1000.0 / elapsedMs;
}

std::optional<int> channelOfSlot (std::int32_t slot) noexcept
{
    const int channel = morovin_link_channel_of_slot (slot);
    if (channel == 0)
        return std::nullopt;
    return channel;
}

std::optional<Redirect> redirectOf (const SlotValues& slot, std::int64_t nowMs) noexcept
{
    if (slot.redirectTimeMs == 0)
        return std::nullopt;
    return Redirect { slot.redirectSlot, ageMs (nowMs, slot.redirectTimeMs) };
}

//==============================================================================
namespace
{
std::string printf64 (const char* format, std::int64_t value)
{
    char text[32];
    std::snprintf (text, sizeof (text), format, value);
    return text;
}

std::string hex32 (std::uint32_t value)
{
    char text[16];
    std::snprintf (text, sizeof (text), "0x%08" PRIx32, value);
    return text;
}

// "ch 5", or the raw index when it names no slot.
std::string channelText (std::int32_t slot)
{
    if (const auto channel = channelOfSlot (slot))
        return "ch " + std::to_string (*channel);
    return "slot " + std::to_string (slot) + " (no such channel)";
}

std::string ageText (std::int64_t age) { return printf64 ("%" PRId64 " ms ago", age); }

std::string magicText (std::int32_t magic)
{
    const auto hex = hex32 (static_cast<std::uint32_t> (magic));
    if (magic == linkMagic)
        return hex + "  QVX2";
    return hex + "  not QVX2 (expected " + hex32 (static_cast<std::uint32_t> (linkMagic)) + ")";
}

std::string latestText (const HeaderValues& header, std::int64_t nowMs)
{
    if (header.latestSlotTimeMs == 0)
        return "none yet";
    return channelText (header.latestSlot) + ", " + ageText (ageMs (nowMs, header.latestSlotTimeMs));
}

std::string redirectText (const SlotValues& slot, std::int64_t nowMs)
{
    const auto redirect = redirectOf (slot, nowMs);
    if (! redirect)
        return "none";
    return channelText (redirect->slot) + ", " + ageText (redirect->ageMs);
}

std::string slotRow (int index, const Frame& frame)
{
    const auto& slot = frame.second.slots[static_cast<std::size_t> (index)];
    const auto& earlier = frame.first.slots[static_cast<std::size_t> (index)];
    const auto state = classify (slot, frame.nowMs);
    const auto age =
        state == SlotState::unused ? std::string ("-") : printf64 ("%" PRId64, ageMs (frame.nowMs, slot.heartbeatMs));

    char text[512];
    std::snprintf (text,
                   sizeof (text),
                   "%3d  %-10s  %-4s  %12s  %8s  %-6s  %8.1f  %s\n",
                   index + 1,
                   hex32 (slot.ownerId).c_str(),
                   state == SlotState::unused ? "--" : noteName (slot.note).c_str(),
                   frequencyText (slot.frequency).c_str(),
                   age.c_str(),
                   stateName (state),
                   sequenceRate (earlier.sequence, slot.sequence, frame.elapsedMs),
                   redirectText (slot, frame.nowMs).c_str());
    return text;
}

//==========================================================================
std::string jsonString (const std::string& s)
{
    std::string out = "\"";
    for (const char c : s)
    {
        const auto byte = static_cast<unsigned char> (c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte < 0x20)
        {
            char escape[8];
            std::snprintf (escape, sizeof (escape), "\\u%04x", static_cast<unsigned> (byte));
            out += escape;
        }
        else
        {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonInt (std::int64_t value) { return printf64 ("%" PRId64, value); }

template<typename T>
std::string jsonOptional (const std::optional<T>& value)
{
    return value ? jsonInt (static_cast<std::int64_t> (*value)) : std::string ("null");
}

// JSON has no NaN or infinity; a garbage float becomes null.
std::string jsonNumber (double value, const char* format)
{
    if (! std::isfinite (value))
        return "null";
    char text[64];
    std::snprintf (text, sizeof (text), format, value);
    return text;
}

std::string jsonSlot (int index, const Frame& frame)
{
    const auto& slot = frame.second.slots[static_cast<std::size_t> (index)];
    const auto& earlier = frame.first.slots[static_cast<std::size_t> (index)];
    const auto state = classify (slot, frame.nowMs);
    const auto redirect = redirectOf (slot, frame.nowMs);

    std::optional<std::int64_t> age;
    if (state != SlotState::unused)
        age = ageMs (frame.nowMs, slot.heartbeatMs);

    std::string out = "{";
    out += "\"channel\": " + std::to_string (index + 1);
    out += ", \"ownerId\": " + std::to_string (slot.ownerId);
    out += ", \"ownerIdHex\": " + jsonString (hex32 (slot.ownerId));
    out += ", \"note\": " + std::to_string (slot.note);
    // A slot nobody published into holds zeros, and note 0 there is no C-1.
    out += ", \"noteName\": " + (state == SlotState::unused ? std::string ("null") : jsonString (noteName (slot.note)));
    out += ", \"frequency\": " + jsonNumber (static_cast<double> (slot.frequency), "%.9g");
    out += ", \"sequence\": " + std::to_string (slot.sequence);
    out += ", \"heartbeatMs\": " + jsonInt (slot.heartbeatMs);
    out += ", \"ageMs\": " + jsonOptional (age);
    out += ", \"state\": " + jsonString (stateName (state));
    out += ", \"redirectSlot\": " + std::to_string (slot.redirectSlot);
    out += ", \"redirectChannel\": " + jsonOptional (redirect ? channelOfSlot (redirect->slot) : std::nullopt);
    out += ", \"redirectTimeMs\": " + jsonInt (slot.redirectTimeMs);
    out += ", \"redirectAgeMs\": "
           + jsonOptional (redirect ? std::optional<std::int64_t> (redirect->ageMs) : std::nullopt);
    out +=
        ", \"ratePerSecond\": " + jsonNumber (sequenceRate (earlier.sequence, slot.sequence, frame.elapsedMs), "%.2f");
    return out + "}";
}
} // namespace

std::string formatText (const Frame& frame, bool showAll)
{
    const auto& header = frame.second.header;
    std::string out;
    out += "Link region " + frame.regionName + "\n";
    out += "  magic   " + magicText (header.magic) + "\n";
    out += "  latest  " + latestText (header, frame.nowMs) + "\n";
    out += "  rates   measured over " + printf64 ("%" PRId64, std::llround (frame.elapsedMs)) + " ms\n\n";
    char columns[128];
    std::snprintf (columns,
                   sizeof (columns),
                   "%3s  %-10s  %-4s  %12s  %8s  %-6s  %8s  %s\n",
                   "ch",
                   "owner",
                   "note",
                   "frequency",
                   "age ms",
                   "state",
                   "rate/s",
                   "redirect");
    out += columns;

    int used = 0;
    for (int i = 0; i < linkSlotCount; ++i)
    {
        const bool isUsed = frame.second.slots[static_cast<std::size_t> (i)].ownerId != 0;
        used += isUsed ? 1 : 0;
        if (isUsed || showAll)
            out += slotRow (i, frame);
    }

    const auto usedText = std::to_string (used);
    const auto unusedText = std::to_string (linkSlotCount - used);
    if (showAll)
        out += "\n" + usedText + " of " + std::to_string (linkSlotCount) + " slots ever used.\n";
    else if (used == 0)
        out += "\nNo slot has ever been used (--all shows all " + std::to_string (linkSlotCount) + ").\n";
    else
        out += "\nShowing the " + usedText + " slots ever used; " + unusedText
               + " never used are hidden (--all shows them).\n";
    return out;
}

std::string formatJson (const Frame& frame)
{
    const auto& header = frame.second.header;
    const bool latestWritten = header.latestSlotTimeMs != 0;

    std::string out = "{\n";
    out += "  \"region\": " + jsonString (frame.regionName) + ",\n";
    out += "  \"nowMs\": " + jsonInt (frame.nowMs) + ",\n";
    out += "  \"sampleIntervalMs\": " + jsonNumber (frame.elapsedMs, "%.1f") + ",\n";
    out += "  \"magic\": " + std::to_string (static_cast<std::uint32_t> (header.magic)) + ",\n";
    out += "  \"magicHex\": " + jsonString (hex32 (static_cast<std::uint32_t> (header.magic))) + ",\n";
    out += std::string ("  \"magicValid\": ") + (header.magic == linkMagic ? "true" : "false") + ",\n";
    out += "  \"latestSlot\": " + std::to_string (header.latestSlot) + ",\n";
    out += "  \"latestChannel\": " + jsonOptional (latestWritten ? channelOfSlot (header.latestSlot) : std::nullopt)
           + ",\n";
    out += "  \"latestSlotTimeMs\": " + jsonInt (header.latestSlotTimeMs) + ",\n";
    out += "  \"latestAgeMs\": "
           + jsonOptional (latestWritten ? std::optional<std::int64_t> (ageMs (frame.nowMs, header.latestSlotTimeMs))
                                         : std::nullopt)
           + ",\n";
    out += "  \"slots\": [\n";
    for (int i = 0; i < linkSlotCount; ++i)
        out += "    " + jsonSlot (i, frame) + (i + 1 < linkSlotCount ? ",\n" : "\n");
    out += "  ]\n}\n";
    return out;
}

//==============================================================================
namespace
{
bool parseInterval (const std::string& text, int& value)
{
    if (text.empty() || text.size() > 6)
        return false;
    int parsed = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        parsed = parsed * 10 + (c - '0');
    }
    if (parsed < 1 || parsed > maxIntervalMs)
        return false;
    value = parsed;
    return true;
}
} // namespace

std::optional<Options> parseOptions (int argc, const char* const* argv, std::string& error)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        // "--name VALUE" and "--name=VALUE" alike.
        auto takeValue = [&] (const char* option, std::string& value) -> int
        {
            const std::string prefix = std::string (option) + "=";
            if (arg == option)
            {
                if (i + 1 >= argc)
                {
                    error = std::string (option) + " needs a value";
                    return -1;
                }
                value = argv[++i];
                return 1;
            }
            if (arg.compare (0, prefix.size(), prefix) == 0)
            {
                value = arg.substr (prefix.size());
                return 1;
            }
            return 0;
        };

        std::string value;
        if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--watch")
            options.watch = true;
        else if (arg == "--json")
            options.json = true;
        else if (arg == "--all")
            options.showAll = true;
        else if (const int taken = takeValue ("--name", value); taken != 0)
        {
            if (taken < 0)
                return std::nullopt;
            if (value.empty())
            {
                error = "--name needs a non-empty region name";
                return std::nullopt;
            }
            options.name = value;
        }
        else if (const int takenInterval = takeValue ("--interval", value); takenInterval != 0)
        {
            if (takenInterval < 0)
                return std::nullopt;
            if (! parseInterval (value, options.intervalMs))
            {
                error = "--interval takes whole milliseconds from 1 to " + std::to_string (maxIntervalMs) + ", not \""
                        + value + "\"";
                return std::nullopt;
            }
        }
        else
        {
            error = "unknown argument \"" + arg + "\"";
            return std::nullopt;
        }
    }

    if (options.watch && options.json && ! options.help)
    {
        error = "--json prints one snapshot and cannot be combined with --watch";
        return std::nullopt;
    }
    return options;
}

std::string usageText (const char* programName)
{
    std::string out = "Usage: ";
    out += programName;
    out += " [--name NAME] [--interval MS] [--all] [--watch | --json]\n"
           "\n"
           "Shows what the plug-in's instances publish into the link region: the\n"
           "header and, for each of the 32 link channels, the owner, note, frequency,\n"
           "heartbeat age, whether the owner is live (heartbeat at most 1499 ms old),\n"
           "the publish rate and where a displaced instance went.\n"
           "The region is only read: it is never created, resized or written.\n"
           "\n"
           "  --name NAME     shared-memory object to read (default ";
    out += linkRegionName;
    out += ")\n"
           "  --interval MS   time between the two readings of the sequence counters\n"
           "                  that give the publish rate (default ";
    out += std::to_string (defaultIntervalMs);
    out += ", at most ";
    out += std::to_string (maxIntervalMs);
    out += ")\n"
           "  --all           list the slots that were never used as well\n"
           "  --watch         redraw every second until interrupted\n"
           "  --json          print one snapshot as a JSON object\n"
           "  --help          show this text\n"
           "\n"
           "Exit status: 0 on success, 1 for a bad command line, 2 when the region\n"
           "is absent, shorter than 1296 bytes or cannot be mapped.\n";
    return out;
}

//==============================================================================
MappedRegion::~MappedRegion()
{
    if (region != nullptr)
        morovin_link_close (region);
}

MappedRegion::MappedRegion (MappedRegion&& other) noexcept : region (other.region) { other.region = nullptr; }

MappedRegion& MappedRegion::operator= (MappedRegion&& other) noexcept
{
    if (this != &other)
    {
        if (region != nullptr)
            morovin_link_close (region);
        region = other.region;
        other.region = nullptr;
    }
    return *this;
}

MappedRegion MappedRegion::open (const std::string& name, Status& status, std::string& message)
{
    // Read-only and without O_CREAT: looking must never bring the object
    // into being or change it.
    const morovin_link_region* mapped = nullptr;
    long long size = 0;
    const auto opened = morovin_link_open_readonly (name.c_str(), &mapped, &size);
    const int error = errno;

    switch (opened)
    {
        case MOROVIN_LINK_OPEN_MAPPED:
            status = Status::mapped;
            message.clear();
            return MappedRegion (mapped);

        case MOROVIN_LINK_OPEN_ABSENT:
            status = Status::absent;
            if (error == ENOENT)
                message = "no link region \"" + name
                          + "\": no such shared-memory object (has no instance of the plug-in run yet?)";
            else
                message = "cannot open link region \"" + name + "\": " + std::strerror (error);
            return {};

        // Also an object that shrank while it was being mapped: reading a
        // mapping past the object's end faults.
        case MOROVIN_LINK_OPEN_TOO_SHORT:
            status = Status::tooShort;
            message = "link region \"" + name + "\" holds " + std::to_string (size) + " bytes, fewer than the "
                      + std::to_string (linkRegionSize) + " of a whole region (is its creator still setting it up?)";
            return {};

        case MOROVIN_LINK_OPEN_STAT_FAILED:
            status = Status::failed;
            message = "cannot inspect link region \"" + name + "\": " + std::strerror (error);
            return {};

        case MOROVIN_LINK_OPEN_MAP_FAILED:
            status = Status::failed;
            message = "cannot map link region \"" + name + "\": " + std::strerror (error);
            return {};
    }
    status = Status::failed;
    message = "cannot open link region \"" + name + "\"";
    return {};
}

} // namespace linkmon
