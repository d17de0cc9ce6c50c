// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// The link monitor's logic: reading the link region into plain values,
// classifying and formatting them, and mapping the region read-only. Nothing
// here sleeps or prints, so all of it can be exercised on a LinkRegion in
// ordinary memory. The reading, the live/stale decision and the mapping are
// the reader header's (morovin/link_reader.h), the same a synth uses, so the
// monitor shows what the receiving side sees.

#include "LinkRegion.h"
#include "NoteText.h"
#include "morovin/link_reader.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace linkmon
{
constexpr int defaultIntervalMs = 250;
constexpr int maxIntervalMs = 10000;

// Copies of the region's header and slots, as the reader header declares them.
using HeaderValues = morovin_link_header;
using SlotValues = morovin_link_slot;

struct Snapshot
{
    HeaderValues header {};
    std::array<SlotValues, linkSlotCount> slots {};
};

// Copies every field with one aligned load of its own width, each slot with
// morovin_link_read_slot: its fields come from the publish its sequence
// counts or a later one. A slot whose publisher kept landing inside every
// attempt is shown as last read.
Snapshot readSnapshot (const LinkRegion& region) noexcept;

// Two snapshots of one region taken elapsedMs apart; `now` belongs to the
// second one, which is the one shown.
struct Frame
{
    std::string regionName;
    std::int64_t nowMs = 0;
    double elapsedMs = 0.0;
    Snapshot first;
    Snapshot second;
};

enum class SlotState
{
    unused,
    live,
    stale
};

// now - then as a signed 64-bit difference that wraps instead of overflowing
// on garbage times.
std::int64_t ageMs (std::int64_t nowMs, std::int64_t thenMs) noexcept;

// Unused when the owner is 0, otherwise live or stale as morovin_link_is_live
// decides: live while the heartbeat is at most 1499 ms old.
SlotState classify (const SlotValues& slot, std::int64_t nowMs) noexcept;
const char* stateName (SlotState state) noexcept;

// Note and frequency text: the plug-in's window shows the same.
using notetext::frequencyText;
using notetext::noteName;

// Publishes per second between two readings of a sequence counter. The
// counter wraps around through the int32 range, so the difference is taken
// modulo 2^32. Zero when no time has passed.
double sequenceRate (std::int32_t before, std::int32_t after, double elapsedMs) noexcept;

// The channel a zero-based slot index stands for, when it names a slot.
std::optional<int> channelOfSlot (std::int32_t slot) noexcept;

// Where an instance that lost this slot went, if one ever did.
struct Redirect
{
    std::int32_t slot;
    std::int64_t ageMs;
};
std::optional<Redirect> redirectOf (const SlotValues& slot, std::int64_t nowMs) noexcept;

// The text report: header lines and a table of the slots that were ever
// used, of all 32 when showAll is set, or of one channel's slot alone when
// onlyChannel names one (1 to 32).
std::string formatText (const Frame& frame, bool showAll, int onlyChannel = 0);

// One JSON object with the header fields and a "slots" array of all 32.
// Values that do not exist are null rather than made up: the age and note
// name of an unused slot, a redirect or latest channel never written or
// naming no slot, a frequency that is not a finite number. Bytes of the
// region's name that are no UTF-8 become U+FFFD, so any region and any name
// give valid JSON.
std::string formatJson (const Frame& frame);

//==============================================================================
struct Options
{
    std::string name = linkRegionName;
    int intervalMs = defaultIntervalMs;
    bool watch = false;
    bool json = false;
    bool showAll = false;
    int channel = 0; // 0: every slot ever used (or all, with showAll)
};

// Reads the command line into `options`. Empty when the monitor goes on;
// otherwise the status to exit with: 0 once --help or --version has printed
// to `out`, 64 once `err` says why the command line cannot be used.
std::optional<int>
    parseOptions (int argc, const char* const* argv, Options& options, std::ostream& out, std::ostream& err);

//==============================================================================
// A read-only mapping of an existing region. Never creates, resizes or
// writes the object.
class MappedRegion
{
public:
    enum class Status
    {
        mapped,
        absent, // no object of that name, or it cannot be opened
        tooShort, // the object holds fewer than linkRegionSize bytes
        failed // fstat or mmap failed
    };

    MappedRegion() = default;
    ~MappedRegion();
    MappedRegion (MappedRegion&& other) noexcept;
    MappedRegion& operator= (MappedRegion&& other) noexcept;
    MappedRegion (const MappedRegion&) = delete;
    MappedRegion& operator= (const MappedRegion&) = delete;

    // On failure the result holds no region and `message` says why.
    static MappedRegion open (const std::string& name, Status& status, std::string& message);

    const LinkRegion* get() const noexcept { return region; }

private:
    explicit MappedRegion (const LinkRegion* mapped) noexcept : region (mapped) {}

    const LinkRegion* region = nullptr;
};

} // namespace linkmon
