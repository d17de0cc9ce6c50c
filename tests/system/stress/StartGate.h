// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// Lines instances up so that they publish for the first time together, even
// though loading them one after another takes seconds on a small machine.
// The gate creates the region and holds every slot as a live owner with the
// smallest identity there is, so each instance that finishes loading finds
// its slot taken and no slot free, and waits without publishing. Opening the
// gate back-dates every slot the way a destroyed instance releases its own;
// at their next block all the waiting instances see their slot free at once.

#include "LinkRegion.h"

#include <cstdint>

namespace stress
{
class StartGate
{
public:
    static constexpr std::uint32_t holderId = 1; // odd, and no identity is smaller
    // How far ahead the holder's heartbeats are dated (a heartbeat in the
    // future is live): far longer than any wait for loading instances.
    static constexpr std::int64_t heldAheadMs = 600000;

    StartGate() = default;
    ~StartGate();
    StartGate (const StartGate&) = delete;
    StartGate& operator= (const StartGate&) = delete;

    // Creates the region (it must not exist) and takes every slot.
    bool close();
    // Takes every slot as the holder, heartbeats dated heldAheadMs ahead.
    void hold();
    // Frees every slot at once and lets go of the region.
    void open();

private:
    LinkRegion* region = nullptr;
};
} // namespace stress
