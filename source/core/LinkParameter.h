// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "morovin/link_reader.h"

#include <cstdint>
#include <string_view>

// The plug-in's one parameter, the link channel, as every side of it sees
// it: the processor declares it from here, the saved-state check requires
// its identifier, and our hosts address it by its VST3 ID or its LV2 URI.
namespace linkparameter
{
// Saved states and sessions name it so; it never changes.
constexpr const char* id = "linkCh";
constexpr const char* name = "Link Ch";
constexpr int minChannel = 1;
constexpr int maxChannel = MOROVIN_LINK_SLOT_COUNT;
constexpr int defaultChannel = 1;

// The property LV2 hosts set and read it by (patch:Set, patch:Get, the
// bundle's description): the framework's name for a parameter, the plug-in's
// URI, a colon and the identifier. The LV2 entry point holds it to the URI
// the build gives the plug-in.
constexpr const char* lv2Uri = "urn:ostrevan:morovin-midi:linkCh";
static_assert (std::string_view (lv2Uri).substr (std::string_view (lv2Uri).rfind (':') + 1) == id,
               "the property's URI ends in the identifier");

// The ID a VST3 host sees: the framework's hash of the identifier (Java's
// String.hashCode, kept to 31 bits as the VST3 SDK reserves negative IDs).
constexpr std::uint32_t vst3IdOf (const char* identifier)
{
    std::uint32_t hash = 0;
    for (; *identifier != '\0'; ++identifier)
        hash = 31u * hash + static_cast<std::uint32_t> (static_cast<unsigned char> (*identifier));
    return hash & 0x7fffffffu;
}
constexpr std::uint32_t vst3Id = vst3IdOf (id);
static_assert (vst3Id == 1044816383u, "sessions that hosts saved address the parameter by this ID");

// A host's normalised value in [0, 1] for a channel, and back.
constexpr float normalised (int channel)
{
    return static_cast<float> (channel - minChannel) / static_cast<float> (maxChannel - minChannel);
}

// What a host, a property event or a saved state may set the channel to.
// Anything else (not a number, infinite, out of range) is a stale or broken
// value, never a user's choice: it leaves the instance where it is, because
// clamping it would move a synth's channel to 1 or 32.
constexpr bool isChannel (double value) noexcept { return value >= minChannel && value <= maxChannel; }
constexpr bool isNormalised (double value) noexcept { return value >= 0.0 && value <= 1.0; }

// Whether the host at `executablePath` keeps a VST3 parameter with steps as
// a whole number of its normalised value. Qtractor does (it truncates the
// value it saves and sets again after a restore, so every channel below 32
// would come back as channel 1); there the parameter is described without
// steps, as a continuous one, and still snaps to whole channels.
constexpr bool hostTruncatesSteppedValues (std::string_view executablePath) noexcept
{
    const auto slash = executablePath.rfind ('/');
    const auto file = slash == std::string_view::npos ? executablePath : executablePath.substr (slash + 1);
    return file.substr (0, 8) == "qtractor";
}
} // namespace linkparameter
