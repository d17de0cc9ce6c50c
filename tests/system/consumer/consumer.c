// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: MIT

// Reads one link channel once, as a synth following the plug-in would:
//
//   link-consumer CHANNEL
//
// Prints "channel N note M frequency F owner O" and exits 0 when the slot is
// live; 1 for a bad command line, 2 when the region cannot be mapped, 3 when
// the slot is stale or unused, 4 when publishes kept landing mid-read.
#include <morovin/link_reader.h>

#include <stdio.h>
#include <stdlib.h>

int main (int argc, char** argv)
{
    const int channel = argc == 2 ? atoi (argv[1]) : 0;
    const int slotIndex = morovin_link_slot_of_channel (channel);
    if (slotIndex < 0)
    {
        fprintf (stderr, "usage: link-consumer CHANNEL (1 to %d)\n", MOROVIN_LINK_SLOT_COUNT);
        return 1;
    }

    const morovin_link_region* region = NULL;
    if (morovin_link_open_readonly (MOROVIN_LINK_REGION_NAME, &region, NULL) != MOROVIN_LINK_OPEN_MAPPED)
    {
        fprintf (stderr, "cannot map %s\n", MOROVIN_LINK_REGION_NAME);
        return 2;
    }

    morovin_link_slot snapshot;
    const bool consistent = morovin_link_read_slot (&region->slots[slotIndex], &snapshot);
    const bool live = morovin_link_slot_is_live (&snapshot, morovin_link_now_ms());
    morovin_link_close (region);

    if (! consistent)
        return 4;
    printf ("channel %d note %d frequency %.4f owner %u %s\n",
            channel,
            (int)snapshot.note,
            (double)snapshot.frequency,
            (unsigned)snapshot.ownerId,
            live ? "live" : "stale");
    return live ? 0 : 3;
}
