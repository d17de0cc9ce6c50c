// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// The link region as the checker sees it: mapped read-only, so the test can
// never disturb what the peers write, and copied field by field into samples.

#include "LinkRegion.h"

#include <cstdint>

namespace stress
{
// Microseconds on the steady clock since the program started.
using Micros = std::int64_t;
constexpr Micros millis (std::int64_t ms) { return ms * 1000; }
Micros steadyNow();

struct Sample
{
    Micros t = 0; // when the copy was taken
    // nowMillis() just before and just after the slots were read: every
    // value read was written before wallMs and is still there at
    // wallMsBefore, however long the reading was held up.
    std::int64_t wallMsBefore = 0;
    std::int64_t wallMs = 0;
    std::int32_t magic = 0;
    std::int32_t latestSlot = 0;
    std::int64_t latestSlotTimeMs = 0;
    LinkSlot slots[linkSlotCount] {};
};

class RegionProbe
{
public:
    RegionProbe() = default;
    ~RegionProbe();
    RegionProbe (const RegionProbe&) = delete;
    RegionProbe& operator= (const RegionProbe&) = delete;

    // Maps the object once it exists at its full size; false until then.
    // Never creates it: the first peer does, as on a real machine.
    bool attach();
    bool attached() const { return region != nullptr; }

    // Copies the region. Each slot is loaded with `sequence` first and then
    // the rest, and loaded again until two copies agree, so that a sample
    // seldom catches a publish half done.
    void read (Sample& sample) const;

    // Unmaps and removes the object: only once no peer runs.
    void removeRegion();

private:
    const LinkRegion* region = nullptr;
};
} // namespace stress
