// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The link region as a reader maps it, for tests that watch which channel an
// instance publishes on.
#pragma once

#include "morovin/link_reader.h"

#include <cstdint>

namespace testcommon
{
// The link region as a reader maps it: read-only, once an instance made it.
class LinkView
{
public:
    LinkView() = default;
    ~LinkView()
    {
        if (region != nullptr)
            morovin_link_close (region);
    }

    LinkView (const LinkView&) = delete;
    LinkView& operator= (const LinkView&) = delete;

    bool open()
    {
        return region != nullptr
               || morovin_link_open_readonly (MOROVIN_LINK_REGION_NAME, &region, nullptr) == MOROVIN_LINK_OPEN_MAPPED;
    }

    // A consistent copy of the slot of `channel` (1..32).
    morovin_link_slot slot (int channel) const
    {
        morovin_link_slot copy {};
        morovin_link_read_slot (&region->slots[morovin_link_slot_of_channel (channel)], &copy);
        return copy;
    }

    // The publish counter of `channel`'s slot: plain loads, no lock, no call.
    std::int32_t sequence (int channel) const
    {
        return __atomic_load_n (&region->slots[morovin_link_slot_of_channel (channel)].sequence, __ATOMIC_ACQUIRE);
    }

private:
    const morovin_link_region* region = nullptr;
};

} // namespace testcommon
