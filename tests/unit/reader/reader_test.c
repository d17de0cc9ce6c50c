// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

/* The reader header from plain C11: the layout, the live/stale decision,
   slot and channel numbers, snapshots of a region in ordinary memory with
   publishes landing inside the read, the clock, and the read-only mapping of
   shared-memory objects of the test's own (never the real region). Prints
   "N passed, M failed" at the end. */

#define _POSIX_C_SOURCE 200809L // NOLINT(bugprone-reserved-identifier): selects POSIX in strict C11

/* Lets the race cases below publish from inside a read. */
struct morovin_link_slot;
static void publishDuringRead (const struct morovin_link_slot* slot);
#define MOROVIN_LINK_READ_HOOK(slot) publishDuringRead (slot)

#include "morovin/link_reader.h"
#include "shm_fixture.h"

#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef MOROVIN_LINK_HAS_POSIX
#error "this test exercises the POSIX helpers as well"
#endif

static int passed;
static int failed;

static void checkEqual (long long actual, long long expected, const char* what)
{
    if (actual == expected)
    {
        ++passed;
        return;
    }
    ++failed;
    printf ("FAILED: %s: got %lld, expected %lld\n", what, actual, expected);
}

#define CHECK_EQ(actual, expected, what) checkEqual ((long long)(actual), (long long)(expected), what)
#define CHECK(condition) checkEqual ((condition) != 0, 1, #condition)

/*============================================================================*/
/* The header's static assertions fix every offset and size at compile time;
 * what is left to check at run time are the constants and the byte order. */
static void constantsOfTheFormat (void)
{
    static morovin_link_region region;
    const unsigned char* base = (const unsigned char*)&region;

    CHECK (strcmp (MOROVIN_LINK_REGION_NAME, "/QuorvialXLink2") == 0);
    CHECK_EQ (MOROVIN_LINK_REGION_SIZE, 1296, "region size constant");
    CHECK_EQ (MOROVIN_LINK_SLOT_COUNT, 32, "slot count");
    CHECK_EQ (MOROVIN_LINK_LIVENESS_WINDOW_MS, 1499, "liveness window");

    /* 'QVX2', first character in the top byte: 32 58 56 51 on little-endian. */
    region.header.magic = MOROVIN_LINK_MAGIC;
    CHECK_EQ (region.header.magic, 0x51565832, "magic");
    {
        const uint32_t probe = 1;
        if (*(const unsigned char*)&probe == 1)
            CHECK (memcmp (base, "2XVQ", 4) == 0);
    }
}

/*============================================================================*/
static void liveUpTo1499MillisecondsAndOnlyWithAnOwner (void)
{
    const int64_t now = 1700000000000;
    static const struct
    {
        uint32_t owner;
        int64_t age;
        int live;
    } cases[] = {
        { 0, 0, 0 }, /* never used, however fresh its heartbeat */
        { 0, 1499, 0 },
        { 7, 0, 1 },
        { 7, 1, 1 },
        { 7, 1499, 1 },
        { 7, 1500, 0 },
        { 7, 1501, 0 },
        { 7, 60000, 0 },
        { 7, now, 0 }, /* owner written, heartbeat still 0 */
        { 7, -200, 1 }, /* a writer whose clock runs ahead */
        { 0xFFFFFFFFu, 1499, 1 }, /* the top bit of the owner is no sign */
        { 0xFFFFFFFFu, 1500, 0 },
    };
    for (size_t i = 0; i < sizeof (cases) / sizeof (cases[0]); ++i)
    {
        morovin_link_slot slot;
        char what[96];
        memset (&slot, 0, sizeof slot);
        slot.ownerId = cases[i].owner;
        slot.heartbeatMs = now - cases[i].age;
        snprintf (what, sizeof what, "live: owner 0x%x, age %lld", cases[i].owner, (long long)cases[i].age);
        CHECK_EQ (morovin_link_is_live (cases[i].owner, now - cases[i].age, now), cases[i].live, what);
        CHECK_EQ (morovin_link_slot_is_live (&slot, now), cases[i].live, what);
    }

    /* The age wraps instead of overflowing on garbage times. */
    CHECK_EQ (morovin_link_age_ms (5000, 3500), 1500, "age");
    CHECK_EQ (morovin_link_age_ms (3500, 5000), -1500, "negative age");
    CHECK_EQ (morovin_link_age_ms (0, INT64_MIN), INT64_MIN, "wrapped age");
}

static void slotsAndChannelsAreOneApart (void)
{
    static const struct
    {
        int32_t slot, channel;
    } ofSlot[] = { { 0, 1 }, { 4, 5 }, { 31, 32 }, { 32, 0 }, { -1, 0 }, { INT32_MAX, 0 }, { INT32_MIN, 0 } };
    static const struct
    {
        int32_t channel, slot;
    } ofChannel[] = { { 1, 0 }, { 5, 4 }, { 32, 31 }, { 0, -1 }, { 33, -1 }, { -1, -1 }, { INT32_MIN, -1 } };

    for (size_t i = 0; i < sizeof (ofSlot) / sizeof (ofSlot[0]); ++i)
        CHECK_EQ (morovin_link_channel_of_slot (ofSlot[i].slot), ofSlot[i].channel, "channel of slot");
    for (size_t i = 0; i < sizeof (ofChannel) / sizeof (ofChannel[0]); ++i)
        CHECK_EQ (morovin_link_slot_of_channel (ofChannel[i].channel), ofChannel[i].slot, "slot of channel");
    for (int32_t slot = 0; slot < MOROVIN_LINK_SLOT_COUNT; ++slot)
        CHECK_EQ (morovin_link_slot_of_channel (morovin_link_channel_of_slot (slot)), slot, "round trip");
}

/*============================================================================*/
/* Each slot filled with values of its own, so a read of the wrong slot or
   field, or a write into the region, shows. */
static void fill (morovin_link_region* region)
{
    region->header.magic = MOROVIN_LINK_MAGIC;
    region->header.latestSlot = 17;
    region->header.latestSlotTimeMs = 123456789012345;
    for (int32_t i = 0; i < MOROVIN_LINK_SLOT_COUNT; ++i)
    {
        morovin_link_slot* s = &region->slots[i];
        s->frequency = 100.0f + (float)i / 4.0f;
        s->note = 20 + i;
        s->sequence = -1000 - i;
        s->ownerId = 0xA0000000u + (uint32_t)i;
        s->heartbeatMs = 1000000 + i;
        s->redirectSlot = 31 - i;
        s->reserved = 0;
        s->redirectTimeMs = 2000000 + i;
    }
}

static void snapshotCopiesEveryFieldAndLeavesTheRegionAlone (void)
{
    static morovin_link_region region;
    static morovin_link_region before;
    morovin_link_header header;
    fill (&region);
    before = region;

    morovin_link_read_header (&region.header, &header);
    CHECK_EQ (header.magic, MOROVIN_LINK_MAGIC, "header magic");
    CHECK_EQ (header.latestSlot, 17, "header latestSlot");
    CHECK_EQ (header.latestSlotTimeMs, 123456789012345, "header latestSlotTimeMs");

    for (int32_t i = 0; i < MOROVIN_LINK_SLOT_COUNT; ++i)
    {
        morovin_link_slot out;
        memset (&out, 0x5a, sizeof out);
        CHECK (morovin_link_read_slot (&region.slots[i], &out));
        CHECK (out.frequency == 100.0f + (float)i / 4.0f);
        CHECK_EQ (out.note, 20 + i, "note");
        CHECK_EQ (out.sequence, -1000 - i, "sequence");
        CHECK_EQ (out.ownerId, 0xA0000000u + (uint32_t)i, "ownerId");
        CHECK_EQ (out.heartbeatMs, 1000000 + i, "heartbeatMs");
        CHECK_EQ (out.redirectSlot, 31 - i, "redirectSlot");
        CHECK_EQ (out.reserved, 0, "reserved");
        CHECK_EQ (out.redirectTimeMs, 2000000 + i, "redirectTimeMs");
    }
    /* Byte for byte on purpose: reading must not change a single bit. */
    CHECK (memcmp (&region, &before, sizeof region) == 0); /* NOLINT(bugprone-suspicious-memory-comparison) */
}

/*============================================================================*/
/* Called by every read attempt between its two looks at sequence: publishes
   the next note into the slot while publishesLeft lasts, as a writer would,
   fields first and sequence last, wrapping like the writers' increment. */
static int attemptsSeen;
static int publishesLeft;

static void publishDuringRead (const struct morovin_link_slot* slot)
{
    morovin_link_slot* s = (morovin_link_slot*)(uintptr_t)slot;
    const int32_t next = (int32_t)((uint32_t)s->sequence + 1u);
    ++attemptsSeen;
    if (publishesLeft <= 0)
        return;
    --publishesLeft;
    s->note = next;
    s->heartbeatMs = next;
    s->sequence = next;
}

static void publishesDuringTheReadAreRetriedAFewTimesOnly (void)
{
    enum
    {
        n = MOROVIN_LINK_READ_ATTEMPTS
    };
    static const struct
    {
        int32_t sequence;
        int publishes, attempts, consistent;
        int32_t sequenceRead;
    } cases[] = {
        { 10, 0, 1, 1, 10 }, /* a quiet slot: one attempt */
        { 10, 1, 2, 1, 11 }, /* one publish in the way: the second attempt has it */
        { 10, n - 1, n, 1, 10 + n - 1 }, /* the last attempt is quiet */
        { 10, n, n, 0, 10 + n - 1 }, /* every attempt crossed: the reader gives up */
        { 10, 1000, n, 0, 10 + n - 1 }, /* a writer that never stops does not hold the reader */
        { INT32_MAX, 1, 2, 1, INT32_MIN }, /* the wrap is a change like any other */
    };
    for (size_t i = 0; i < sizeof (cases) / sizeof (cases[0]); ++i)
    {
        static morovin_link_slot slot;
        morovin_link_slot out;
        char what[64];
        memset (&slot, 0, sizeof slot);
        slot.ownerId = 9;
        slot.sequence = cases[i].sequence;
        slot.note = cases[i].sequence;
        slot.heartbeatMs = cases[i].sequence;
        attemptsSeen = 0;
        publishesLeft = cases[i].publishes;

        snprintf (what, sizeof what, "case %u: consistent", (unsigned)i);
        CHECK_EQ (morovin_link_read_slot (&slot, &out), cases[i].consistent, what);
        snprintf (what, sizeof what, "case %u: attempts", (unsigned)i);
        CHECK_EQ (attemptsSeen, cases[i].attempts, what);
        /* Consistent or not, the copy is of the publish its sequence names. */
        snprintf (what, sizeof what, "case %u: sequence", (unsigned)i);
        CHECK_EQ (out.sequence, cases[i].sequenceRead, what);
        snprintf (what, sizeof what, "case %u: note", (unsigned)i);
        CHECK_EQ (out.note, cases[i].sequenceRead, what);
        snprintf (what, sizeof what, "case %u: heartbeat", (unsigned)i);
        CHECK_EQ (out.heartbeatMs, cases[i].sequenceRead, what);
        CHECK_EQ (out.ownerId, 9, "owner");
    }
    publishesLeft = 0;
}

/*============================================================================*/
/* Milliseconds, not seconds or microseconds, on the epoch's clock. */
static void nowIsWallClockMilliseconds (void)
{
    /* gettimeofday's seconds, not time()'s: time() reads a coarse clock that
       can still show the last second just after gettimeofday shows the next. */
    struct timeval before, after;
    gettimeofday (&before, NULL);
    const int64_t now = morovin_link_now_ms();
    gettimeofday (&after, NULL);
    CHECK_EQ (now / 1000 >= before.tv_sec && now / 1000 <= after.tv_sec, 1, "now / 1000 between two clock readings");
}

/*============================================================================*/
static char names[8][96];
static int nameCount;

/* A name of this process's own, removed again at the end. */
static const char* privateName (const char* what)
{
    char* name = names[nameCount++];
    snprintf (name, sizeof names[0], "/morovin-reader-test-%ld-%s", (long)getpid(), what);
    shm_unlink (name);
    return name;
}

static void removeNames (void)
{
    for (int i = 0; i < nameCount; ++i)
        shm_unlink (names[i]);
}

static long long sizeOf (const char* name)
{
    struct stat info;
    const int fd = shm_open (name, O_RDONLY, 0);
    long long size = -1;
    if (fd < 0)
        return -1;
    if (fstat (fd, &info) == 0)
        size = (long long)info.st_size;
    close (fd);
    return size;
}

static void absentObjectIsReportedAndNotCreated (void)
{
    const char* name = privateName ("absent");
    const morovin_link_region* region = &(morovin_link_region) { 0 };
    long long size = -7;

    errno = 0;
    CHECK_EQ (morovin_link_open_readonly (name, &region, &size), MOROVIN_LINK_OPEN_ABSENT, "absent status");
    CHECK_EQ (errno, ENOENT, "absent errno");
    CHECK (region == NULL);
    CHECK_EQ (size, -7, "size of an absent object is left alone");
    CHECK_EQ (sizeOf (name), -1, "absent object was created");
}

static void shortObjectIsRefusedAndKeepsItsSize (void)
{
    static const long long sizes[] = { 0, 100, MOROVIN_LINK_REGION_SIZE - 1 };
    const char* name = privateName ("short");
    for (size_t i = 0; i < sizeof (sizes) / sizeof (sizes[0]); ++i)
    {
        const morovin_link_region* region = &(morovin_link_region) { 0 };
        long long size = -1;
        shm_unlink (name);
        CHECK (createObject (name, sizes[i]));
        CHECK_EQ (morovin_link_open_readonly (name, &region, &size), MOROVIN_LINK_OPEN_TOO_SHORT, "short status");
        CHECK (region == NULL);
        CHECK_EQ (size, sizes[i], "reported size");
        CHECK_EQ (sizeOf (name), sizes[i], "short object kept its size");
    }
}

static void wholeObjectIsMappedReadOnlyAndShared (void)
{
    const char* name = privateName ("whole");
    const morovin_link_region* region = NULL;
    long long size = -1;
    morovin_link_region* writer;
    morovin_link_slot out;
    int fd;

    /* Larger than the region is fine: only the first 1296 bytes are mapped. */
    CHECK (createObject (name, 4096));
    CHECK_EQ (morovin_link_open_readonly (name, &region, &size), MOROVIN_LINK_OPEN_MAPPED, "whole status");
    CHECK_EQ (size, 4096, "whole size");
    if (region == NULL)
        return;
    CHECK_EQ (region->header.magic, 0, "opening stamped the magic");

    {
        /* A store through the reader's mapping faults: it is read-only. The
           child ends by the fault's signal, or by a sanitizer's report of it,
           and reaches its exit only if the store went through. */
        int status = 0;
        const pid_t child = fork();
        if (child == 0)
        {
            ((volatile morovin_link_region*)region)->header.latestSlot = 1;
            _exit (0);
        }
        CHECK (child > 0 && waitpid (child, &status, 0) == child);
        CHECK (WIFSIGNALED (status) || (WIFEXITED (status) && WEXITSTATUS (status) != 0));
        CHECK_EQ (region->header.latestSlot, 0, "store through the read-only mapping");
    }

    fd = shm_open (name, O_RDWR, 0);
    writer = (morovin_link_region*)mmap (NULL, sizeof *writer, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close (fd);
    CHECK (writer != MAP_FAILED);
    if (writer != MAP_FAILED)
    {
        /* The last slot, ending at byte 1296, shows the writer's stores. */
        writer->slots[31].ownerId = 0x55;
        writer->slots[31].note = 72;
        writer->slots[31].sequence = 3;
        CHECK (morovin_link_read_slot (&region->slots[31], &out));
        CHECK_EQ (out.ownerId, 0x55, "shared ownerId");
        CHECK_EQ (out.note, 72, "shared note");
        CHECK_EQ (out.sequence, 3, "shared sequence");
        munmap (writer, sizeof *writer);
    }
    morovin_link_close (region);
    morovin_link_close (NULL);
    CHECK_EQ (sizeOf (name), 4096, "mapping resized the object");
}

/*============================================================================*/
int main (void)
{
    constantsOfTheFormat();
    liveUpTo1499MillisecondsAndOnlyWithAnOwner();
    slotsAndChannelsAreOneApart();
    snapshotCopiesEveryFieldAndLeavesTheRegionAlone();
    publishesDuringTheReadAreRetriedAFewTimesOnly();
    nowIsWallClockMilliseconds();
    absentObjectIsReportedAndNotCreated();
    shortObjectIsRefusedAndKeepsItsSize();
    wholeObjectIsMappedReadOnlyAndShared();
    removeNames();

    printf ("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
