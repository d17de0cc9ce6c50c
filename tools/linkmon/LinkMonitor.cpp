// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "LinkMonitor.h"

#include "CommandLine.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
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
    // Each slot is copied on its own, one after another, so two slots in one snapshot may come
    // from different moments; only the fields within a single slot are tied to one publish.
    for (int i = 0; i < linkSlotCount; ++i)
        morovin_link_read_slot (&region.slots[i], &s.slots[static_cast<std::size_t> (i)]);
    return s;
}

//==============================================================================
std::int64_t ageMs (std::int64_t nowMs, std::int64_t thenMs) noexcept { return morovin_link_age_ms (nowMs, thenMs); }

SlotState classify (const SlotValues& slot, std::int64_t nowMs) noexcept
{
    // An owner of 0 marks the slot unused before any heartbeat is looked at, so a zeroed slot is
    // never reported as stale.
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
    // Reached only when `state` holds a value that is none of the three enumerators, for instance
    // an integer cast into the enum.
    return "?";
}

double sequenceRate (std::int32_t before, std::int32_t after, double elapsedMs) noexcept
{
    // Written as a negated comparison so that a NaN interval also yields 0, not only zero or a
    // negative one.
    if (! (elapsedMs > 0.0))
        return 0.0;
    // Unsigned subtraction carries the wrap: before 2147483647 and after -2147483647 are
    // 0x7FFFFFFF and 0x80000001, which gives 2 publishes rather than a huge negative count.
    const std::uint32_t publishes = static_cast<std::uint32_t> (after) - static_cast<std::uint32_t> (before);
    // For example, 10 publishes over 250 ms give 10 × 1000 / 250 = 40.0 per second.
    return static_cast<double> (publishes) * 1000.0 / elapsedMs;
}

std::optional<int> channelOfSlot (std::int32_t slot) noexcept
{
    // A result of 0 is taken to mean the index names no slot; every channel the monitor accepts is
    // 1 or more.
    const int channel = morovin_link_channel_of_slot (slot);
    if (channel == 0)
        return std::nullopt;
    return channel;
}

std::optional<Redirect> redirectOf (const SlotValues& slot, std::int64_t nowMs) noexcept
{
    // A redirect time of 0 means no redirect was ever written, and the redirect slot is then
    // ignored, whatever it holds.
    if (slot.redirectTimeMs == 0)
        return std::nullopt;
    return Redirect { slot.redirectSlot, ageMs (nowMs, slot.redirectTimeMs) };
}

//==============================================================================
namespace
{
std::string printf64 (const char* format, std::int64_t value)
{
    // Room for any int64 with its sign (20 characters) plus the " ms ago" suffix and the
    // terminator.
    char text[32];
    std::snprintf (text, sizeof (text), format, value);
    return text;
}

std::string hex32 (std::uint32_t value)
{
    // "0x", eight hex digits and the terminator need 11 of the 16 bytes.
    char text[16];
    std::snprintf (text, sizeof (text), "0x%08" PRIx32, value);
    return text;
}

// "ch 5", or the raw index when it names no slot.
std::string channelText (std::int32_t slot)
{
    if (const auto channel = channelOfSlot (slot))
        return "ch " + std::to_string (*channel);
    // The raw index is kept, so a garbage value stays visible instead of being hidden.
    return "slot " + std::to_string (slot) + " (no such channel)";
}

std::string ageText (std::int64_t age) { return printf64 ("%" PRId64 " ms ago", age); }

std::string magicText (std::int32_t magic)
{
    // The value is printed through uint32, so a negative magic shows as eight hex digits rather
    // than a sign-extended number.
    const auto hex = hex32 (static_cast<std::uint32_t> (magic));
    if (magic == linkMagic)
        return hex + "  QVX2";
    return hex + "  not QVX2 (expected " + hex32 (static_cast<std::uint32_t> (linkMagic)) + ")";
}

std::string latestText (const HeaderValues& header, std::int64_t nowMs)
{
    // A time of 0 means the header's latest slot was never written; the slot field is then not
    // shown at all.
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
    // `index` must be a zero-based slot below linkSlotCount; the slot from the second snapshot is
    // the one shown, and the first supplies only the earlier sequence for the rate.
    const auto& slot = frame.second.slots[static_cast<std::size_t> (index)];
    const auto& earlier = frame.first.slots[static_cast<std::size_t> (index)];
    const auto state = classify (slot, frame.nowMs);
    // An unused slot has a heartbeat of 0, which would give an age equal to nowMs, so it shows "-"
    // instead.
    const auto age =
        state == SlotState::unused ? std::string ("-") : printf64 ("%" PRId64, ageMs (frame.nowMs, slot.heartbeatMs));

    // The column widths match the header row built in formatText. snprintf truncates a row longer
    // than the buffer, for example one with a long redirect text, rather than overrunning it.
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
using Json = nlohmann::ordered_json;

template<typename T>
Json orNull (const std::optional<T>& value)
{
    // An empty optional becomes JSON null.
    return value ? Json (*value) : Json();
}

// JSON has no NaN or infinity: a garbage value becomes null.
Json finiteOrNull (double value) { return std::isfinite (value) ? Json (value) : Json(); }

// Rounds to 1/steps: rounded (40.126, 100.0) computes round (4012.6) / 100 = 40.13.
double rounded (double value, double steps) { return std::round (value * steps) / steps; }

// The float's shortest decimal, so that 261.6256f reads 261.6256 and not as
// the seventeen digits of the double it widens to.
Json frequencyJson (float hz)
{
    // Not finite gives null, as finiteOrNull does for doubles.
    if (! std::isfinite (hz))
        return {};
    char text[64];
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // float. Parsing that text as a double gives the double nearest the short decimal, which the
    // JSON writer then prints short.
    const auto written = std::to_chars (text, text + sizeof (text), hz);
    double value = 0.0;
    // The parse result is not checked: the text came from to_chars just above.
    std::from_chars (text, written.ptr, value);
    return value;
}

Json jsonSlot (int index, const Frame& frame)
{
    const auto& slot = frame.second.slots[static_cast<std::size_t> (index)];
    const auto& earlier = frame.first.slots[static_cast<std::size_t> (index)];
    const auto state = classify (slot, frame.nowMs);
    const auto redirect = redirectOf (slot, frame.nowMs);
    // The raw fields below are written for every slot, unused ones too; only the values derived
    // from them are nulled.
    const bool unused = state == SlotState::unused;

    Json out;
    out["channel"] = index + 1;
    out["ownerId"] = slot.ownerId;
    out["ownerIdHex"] = hex32 (slot.ownerId);
    out["note"] = slot.note;
    // A slot nobody published into holds zeros, and note 0 there is no C-1.
    out["noteName"] = unused ? Json() : Json (noteName (slot.note));
    out["frequency"] = frequencyJson (slot.frequency);
    out["sequence"] = slot.sequence;
    out["heartbeatMs"] = slot.heartbeatMs;
    out["ageMs"] = unused ? Json() : Json (ageMs (frame.nowMs, slot.heartbeatMs));
    out["state"] = stateName (state);
    out["redirectSlot"] = slot.redirectSlot;
    // Null both when no redirect was ever written and when the redirect's index names no slot.
    out["redirectChannel"] = orNull (redirect ? channelOfSlot (redirect->slot) : std::nullopt);
    out["redirectTimeMs"] = slot.redirectTimeMs;
    out["redirectAgeMs"] = redirect ? Json (redirect->ageMs) : Json();
    // The rate is rounded to two decimals; a non-finite result becomes null.
    out["ratePerSecond"] =
        finiteOrNull (rounded (sequenceRate (earlier.sequence, slot.sequence, frame.elapsedMs), 100.0));
    return out;
}
} // namespace

std::string formatText (const Frame& frame, bool showAll, int onlyChannel)
{
    const auto& header = frame.second.header;
    std::string out;
    out += "Link region " + frame.regionName + "\n";
    out += "  magic   " + magicText (header.magic) + "\n";
    out += "  latest  " + latestText (header, frame.nowMs) + "\n";
    // The measured interval is shown rounded to whole milliseconds.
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

    // Only a slot of 0 or more selects the single-row view; any other result falls through to the
    // full table.
    const auto onlySlot = morovin_link_slot_of_channel (onlyChannel);
    if (onlySlot >= 0)
    {
        // The single-row view skips the count of used slots and the footer.
        out += slotRow (onlySlot, frame);
        return out + "\nShowing channel " + std::to_string (onlyChannel) + " alone.\n";
    }

    int used = 0;
    for (int i = 0; i < linkSlotCount; ++i)
    {
        // A slot counts as used whenever its owner is nonzero in the second snapshot, whether it
        // is live or stale.
        const bool isUsed = frame.second.slots[static_cast<std::size_t> (i)].ownerId != 0;
        used += isUsed ? 1 : 0;
        if (isUsed || showAll)
            out += slotRow (i, frame);
    }

    const auto usedText = std::to_string (used);
    const auto unusedText = std::to_string (linkSlotCount - used);
    // One footer out of three: a count of used slots with --all, a hint when nothing was used, or
    // the number of rows hidden.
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
    // A latest time of 0 means the latest slot was never written, so its channel and age are null.
    const bool latestWritten = header.latestSlotTimeMs != 0;

    Json doc;
    doc["region"] = frame.regionName;
    doc["nowMs"] = frame.nowMs;
    doc["sampleIntervalMs"] = finiteOrNull (rounded (frame.elapsedMs, 10.0));
    // The magic is stored as an unsigned number, so the JSON value is never negative.
    doc["magic"] = static_cast<std::uint32_t> (header.magic);
    doc["magicHex"] = hex32 (static_cast<std::uint32_t> (header.magic));
    doc["magicValid"] = header.magic == linkMagic;
    doc["latestSlot"] = header.latestSlot;
    doc["latestChannel"] = orNull (latestWritten ? channelOfSlot (header.latestSlot) : std::nullopt);
    doc["latestSlotTimeMs"] = header.latestSlotTimeMs;
    doc["latestAgeMs"] = latestWritten ? Json (ageMs (frame.nowMs, header.latestSlotTimeMs)) : Json();
    // All slots are always listed: the parser does not allow --channel together with --json.
    auto& slots = doc["slots"] = Json::array();
    for (int i = 0; i < linkSlotCount; ++i)
        slots.push_back (jsonSlot (i, frame));

    // The region's name comes from the command line and may hold bytes that
    // are no UTF-8: they become U+FFFD instead of making the text invalid.
    return doc.dump (2, ' ', false, Json::error_handler_t::replace) + "\n";
}

//==============================================================================
namespace
{
// Digits only: the conversion alone would also take "+5", "0x10", or "010"
// as octal.
std::string wholeNumber (std::string& text)
{
    // Runs before the range check, so text such as "abc" or "+5" gets this message instead of a
    // conversion error.
    const bool digits = ! text.empty() && text.find_first_not_of ("0123456789") == std::string::npos;
    return digits ? std::string() : "takes whole milliseconds, not \"" + text + "\"";
}

std::string nonEmpty (std::string& text) { return text.empty() ? "needs a non-empty region name" : std::string(); }
} // namespace

std::optional<int>
    parseOptions (int argc, const char* const* argv, Options& options, std::ostream& out, std::ostream& err)
{
    // The app's name, "morovin-linkmon", prefixes the --version text and every message from
    // commandline::refuse.
    CLI::App app { "Shows what the plug-in's instances publish into the link region: the header\n"
                   "and, for each of the 32 link channels, the owner, note, frequency, heartbeat\n"
                   "age, whether the owner is live (heartbeat at most 1499 ms old), the publish\n"
                   "rate and where a displaced instance went. The region is only read: it is\n"
                   "never created, resized or written.",
                   "morovin-linkmon" };
    commandline::addVersion (app);

    app.add_option (
           "--name", options.name, "Shared-memory object to read (default " + std::string (linkRegionName) + ")")
        ->type_name ("NAME")
        ->check (CLI::Validator (nonEmpty, ""));
    // Checks run in order: "0" passes the digit check and is then refused by the range 1 to
    // maxIntervalMs (10000).
    app.add_option ("--interval",
                    options.intervalMs,
                    "Milliseconds between the two readings of the sequence counters that give the publish rate "
                    "(default "
                        + std::to_string (defaultIntervalMs) + ")")
        ->type_name ("MS")
        ->check (CLI::Validator (wholeNumber, ""))
        ->check (CLI::Range (1, maxIntervalMs));
    auto* all = app.add_flag ("--all", options.showAll, "List the slots that were never used as well");
    // Limited to 1 to linkSlotCount, which is why formatText's single-channel view always gets a
    // valid channel from here.
    auto* channel = app.add_option ("--channel", options.channel, "Show link channel N alone")
                        ->type_name ("N")
                        ->check (CLI::Range (1, linkSlotCount));
    auto* watch = app.add_flag ("--watch", options.watch, "Redraw every second until interrupted");
    auto* json = app.add_flag ("--json", options.json, "Print one snapshot of every slot as a JSON object");
    // --json excludes --watch, and --channel excludes both --all and --json, so at most one view
    // is chosen.
    json->excludes (watch);
    channel->excludes (all)->excludes (json);
    app.footer ("Exit status: 0 on success, 2 when the region is absent, shorter than 1296\n"
                "bytes or cannot be mapped, 64 for a bad command line.");

    // Gives nothing to continue, 0 after help or version, or 64 after a bad argument.
    return commandline::parse (app, argc, argv, out, err);
}

//==============================================================================
MappedRegion::~MappedRegion()
{
    // A moved-from or failed region holds nullptr and closes nothing.
    if (region != nullptr)
        morovin_link_close (region);
}

// The source is emptied, so only one object ever closes the mapping.
MappedRegion::MappedRegion (MappedRegion&& other) noexcept : region (other.region) { other.region = nullptr; }

MappedRegion& MappedRegion::operator= (MappedRegion&& other) noexcept
{
    // Without the self-check, a self-move would close the region and then keep the closed pointer.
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
    // errno is saved at once: the string building in the cases below can change it.
    const int error = errno;

    switch (opened)
    {
        case MOROVIN_LINK_OPEN_MAPPED:
            status = Status::mapped;
            message.clear();
            // This is the only case that hands back a mapping; every other path returns an empty
            // region.
            return MappedRegion (mapped);

        case MOROVIN_LINK_OPEN_ABSENT:
            status = Status::absent;
            // A missing object gets the hint about the plug-in; any other open error is shown with
            // its strerror text.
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
            // The size that was actually found is reported, next to the size a whole region needs.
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
    // Reached only for a result that none of the cases above name; it is reported as a failure.
    status = Status::failed;
    message = "cannot open link region \"" + name + "\"";
    return {};
}

} // namespace linkmon
