// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: MIT

#ifndef MOROVIN_LINK_READER_H
#define MOROVIN_LINK_READER_H

/*
 * Reading the link region from the receiving side: the layout of the shared
 * memory every plug-in instance publishes into, a consistent copy of one
 * slot, and the same live/stale decision the instances make among
 * themselves. Plain C11 that also compiles as C++17, so a synth written in
 * either can include it without anything of the plug-in's.
 *
 * The region is 16 bytes of header and 32 slots of 40 bytes, slot i carrying
 * link channel i + 1, in the machine's native byte order. Every field is
 * naturally aligned and written with one store of its own width and no lock,
 * so every field here is read with one atomic load of its own width. That
 * needs the GCC/Clang __atomic builtins.
 *
 * Define MOROVIN_LINK_NO_POSIX to leave out morovin_link_now_ms() and the
 * read-only mapping helpers; they are left out by themselves where there is
 * no POSIX.
 */

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if ! defined(__GNUC__) && ! defined(__clang__)
#error "link_reader.h needs the GCC/Clang __atomic builtins"
#endif

#ifdef __cplusplus
#define MOROVIN_LINK_STATIC_ASSERT(condition, message) static_assert (condition, message)
#define MOROVIN_LINK_CAST(type, value) (static_cast<type> (value))
#define MOROVIN_LINK_NULL nullptr
#else
#define MOROVIN_LINK_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#define MOROVIN_LINK_CAST(type, value) ((type)(value))
#define MOROVIN_LINK_NULL NULL
#endif

/* The shared-memory object's name and size. */
#define MOROVIN_LINK_REGION_NAME "/QuorvialXLink2"
#define MOROVIN_LINK_REGION_SIZE 1296
#define MOROVIN_LINK_HEADER_SIZE 16
#define MOROVIN_LINK_SLOT_SIZE 40
#define MOROVIN_LINK_SLOT_COUNT 32

/* 'QVX2' with its first character in the top byte. Every instance stores it
   right after mapping the region and none checks it; zero means no instance
   has mapped the region yet. */
#define MOROVIN_LINK_MAGIC 0x51565832

/* A slot whose heartbeat is at most this many milliseconds old has a live
   owner; at 1500 ms it is stale and any instance may take it over. */
#define MOROVIN_LINK_LIVENESS_WINDOW_MS 1499

/* How often morovin_link_read_slot() starts over when a publish lands during
   its read. Instances publish once per audio block, milliseconds apart, and a
   read takes well under a microsecond, so a second attempt nearly always
   succeeds; the bound only keeps a reader from spinning on a broken writer. */
#ifndef MOROVIN_LINK_READ_ATTEMPTS
#define MOROVIN_LINK_READ_ATTEMPTS 8
#endif

/* Runs in every attempt of morovin_link_read_slot(), after the fields are
   copied and before sequence is looked at again. Empty, unless a test
   defines it to publish right there and so land a write inside a read. */
#ifndef MOROVIN_LINK_READ_HOOK
#define MOROVIN_LINK_READ_HOOK(slot) ((void)0)
#endif

typedef struct morovin_link_header
{
    int32_t magic; /* MOROVIN_LINK_MAGIC */
    int32_t latestSlot; /* slot an instance most recently took up or moved to */
    int64_t latestSlotTimeMs; /* when latestSlot was written; 0 = never */
} morovin_link_header;

typedef struct morovin_link_slot
{
    float frequency; /* Hz; 0 when the publisher has no note */
    int32_t note; /* MIDI note; -1 when the publisher has no note */
    int32_t sequence; /* +1 per publish, after frequency, note, ownerId and heartbeatMs; wraps */
    uint32_t ownerId; /* identity of the last publisher; 0 = never used */
    int64_t heartbeatMs; /* time of the last publish */
    int32_t redirectSlot; /* where an instance that lost this slot went */
    int32_t reserved; /* never written */
    int64_t redirectTimeMs; /* when redirectSlot was written; 0 = never */
} morovin_link_slot;

typedef struct morovin_link_region
{
    morovin_link_header header;
    morovin_link_slot slots[MOROVIN_LINK_SLOT_COUNT];
} morovin_link_region;

/* The layout is the contract with the plug-in: a compiler that pads or
   aligns any of it differently must fail here, not read garbage. */
MOROVIN_LINK_STATIC_ASSERT (sizeof (float) == 4, "frequency is a 32-bit IEEE float");
MOROVIN_LINK_STATIC_ASSERT (sizeof (morovin_link_header) == MOROVIN_LINK_HEADER_SIZE, "header size");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_header, magic) == 0, "magic offset");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_header, latestSlot) == 4, "latestSlot offset");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_header, latestSlotTimeMs) == 8, "latestSlotTimeMs offset");
MOROVIN_LINK_STATIC_ASSERT (sizeof (morovin_link_slot) == MOROVIN_LINK_SLOT_SIZE, "slot size");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_slot, frequency) == 0, "frequency offset");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_slot, note) == 4, "note offset");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_slot, sequence) == 8, "sequence offset");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_slot, ownerId) == 12, "ownerId offset");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_slot, heartbeatMs) == 16, "heartbeatMs offset");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_slot, redirectSlot) == 24, "redirectSlot offset");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_slot, reserved) == 28, "reserved offset");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_slot, redirectTimeMs) == 32, "redirectTimeMs offset");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_region, header) == 0, "header offset");
MOROVIN_LINK_STATIC_ASSERT (offsetof (morovin_link_region, slots) == MOROVIN_LINK_HEADER_SIZE, "slots offset");
MOROVIN_LINK_STATIC_ASSERT (sizeof (morovin_link_region) == MOROVIN_LINK_REGION_SIZE, "region size");
MOROVIN_LINK_STATIC_ASSERT (MOROVIN_LINK_HEADER_SIZE + MOROVIN_LINK_SLOT_COUNT * MOROVIN_LINK_SLOT_SIZE
                                == MOROVIN_LINK_REGION_SIZE,
                            "region = header + 32 slots, no gaps");

/*
 * Copies one slot into *out, each field with one aligned atomic load, and
 * says whether the copy is consistent.
 *
 * A publisher writes frequency, note, ownerId and heartbeatMs and only then
 * increments sequence. So once sequence reads n (acquire), every field read
 * after it comes from publish n or a later one. When sequence still reads n
 * after the fields, no later publish finished meanwhile, and the copy is
 * publish n's, apart from fields that a publish still under way had already
 * overwritten: the writer marks the end of a publish, not its start, so that
 * much cannot be told from here. (The writer's field stores are relaxed;
 * "finished" holds where stores become visible in program order, as on x86.)
 *
 * redirectSlot and redirectTimeMs are written on a move, outside the
 * sequence, and are copied as they stand.
 *
 * Returns false when a publish landed during each of the
 * MOROVIN_LINK_READ_ATTEMPTS attempts; *out then holds the last attempt,
 * whose fields are each still at least as new as its sequence.
 */
static inline bool morovin_link_read_slot (const morovin_link_slot* slot, morovin_link_slot* out)
{
    for (int attempt = 0; attempt < MOROVIN_LINK_READ_ATTEMPTS; ++attempt)
    {
        int32_t before;
        int32_t after;
        /* Acquire throughout: no load below can be done before one above,
           so the second look at sequence really comes after the fields. */
        __atomic_load (&slot->sequence, &before, __ATOMIC_ACQUIRE);
        __atomic_load (&slot->frequency, &out->frequency, __ATOMIC_ACQUIRE);
        __atomic_load (&slot->note, &out->note, __ATOMIC_ACQUIRE);
        __atomic_load (&slot->ownerId, &out->ownerId, __ATOMIC_ACQUIRE);
        __atomic_load (&slot->heartbeatMs, &out->heartbeatMs, __ATOMIC_ACQUIRE);
        __atomic_load (&slot->redirectSlot, &out->redirectSlot, __ATOMIC_ACQUIRE);
        __atomic_load (&slot->reserved, &out->reserved, __ATOMIC_ACQUIRE);
        __atomic_load (&slot->redirectTimeMs, &out->redirectTimeMs, __ATOMIC_ACQUIRE);
        MOROVIN_LINK_READ_HOOK (slot);
        __atomic_load (&slot->sequence, &after, __ATOMIC_ACQUIRE);
        out->sequence = before;
        if (before == after)
            return true;
    }
    return false;
}

/* The header has no sequence: each field is copied with one load. */
static inline void morovin_link_read_header (const morovin_link_header* header, morovin_link_header* out)
{
    __atomic_load (&header->magic, &out->magic, __ATOMIC_RELAXED);
    __atomic_load (&header->latestSlot, &out->latestSlot, __ATOMIC_RELAXED);
    __atomic_load (&header->latestSlotTimeMs, &out->latestSlotTimeMs, __ATOMIC_RELAXED);
}

/* now - then as the signed 64-bit difference the instances use, computed
   modulo 2^64 so that garbage times wrap instead of overflowing. */
static inline int64_t morovin_link_age_ms (int64_t nowMs, int64_t thenMs)
{
    return MOROVIN_LINK_CAST (int64_t, MOROVIN_LINK_CAST (uint64_t, nowMs) - MOROVIN_LINK_CAST (uint64_t, thenMs));
}

/* The instances' own test: an owner whose heartbeat is 1499 ms old still
   holds its slot, at 1500 ms it has let go. A heartbeat in the future (a
   writer whose clock runs ahead) is live. Owner 0 never published. */
static inline bool morovin_link_is_live (uint32_t ownerId, int64_t heartbeatMs, int64_t nowMs)
{
    return ownerId != 0 && morovin_link_age_ms (nowMs, heartbeatMs) <= MOROVIN_LINK_LIVENESS_WINDOW_MS;
}

static inline bool morovin_link_slot_is_live (const morovin_link_slot* snapshot, int64_t nowMs)
{
    return morovin_link_is_live (snapshot->ownerId, snapshot->heartbeatMs, nowMs);
}

/* Slot i carries channel i + 1. Both return the other number, or 0 for a
   slot / -1 for a channel that names none (redirectSlot and latestSlot are
   read from shared memory and may hold anything). */
static inline int32_t morovin_link_channel_of_slot (int32_t slotIndex)
{
    return slotIndex >= 0 && slotIndex < MOROVIN_LINK_SLOT_COUNT ? slotIndex + 1 : 0;
}

static inline int32_t morovin_link_slot_of_channel (int32_t channel)
{
    return channel >= 1 && channel <= MOROVIN_LINK_SLOT_COUNT ? channel - 1 : -1;
}

/*============================================================================*/
#if ! defined(MOROVIN_LINK_NO_POSIX) && (defined(__unix__) || defined(__APPLE__))
#define MOROVIN_LINK_HAS_POSIX 1

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

/* The instances' clock: wall-clock milliseconds since the epoch, taken the
   way they take it, so that heartbeat ages come out the same here. */
static inline int64_t morovin_link_now_ms (void)
{
    struct timeval tv;
    gettimeofday (&tv, MOROVIN_LINK_NULL);
    const int64_t seconds = tv.tv_sec; /* widened before the product: time_t may be 32 bits */
    const int64_t microseconds = tv.tv_usec;
    return seconds * 1000 + microseconds / 1000;
}

typedef enum morovin_link_open_status
{
    MOROVIN_LINK_OPEN_MAPPED = 0,
    MOROVIN_LINK_OPEN_ABSENT, /* shm_open failed; errno says why (ENOENT: no instance has run) */
    MOROVIN_LINK_OPEN_TOO_SHORT, /* fewer than 1296 bytes; *size says how many */
    MOROVIN_LINK_OPEN_STAT_FAILED, /* fstat failed; errno says why */
    MOROVIN_LINK_OPEN_MAP_FAILED /* mmap failed; errno says why */
} morovin_link_open_status;

/*
 * Maps an existing region read-only into *region. Never creates, resizes or
 * writes the object: a reader that created it at size 0 would make the next
 * instance wait for a size nobody sets. size, when not null, receives the
 * object's size in bytes once known (0 when a second look fails).
 *
 * Touching a mapping beyond the object's end faults, so an object shorter
 * than the region is refused, before mapping and again after, in case it
 * was replaced in between. Its creator sizes it right after creating it;
 * trying again a moment later is the caller's choice.
 */
static inline morovin_link_open_status
    morovin_link_open_readonly (const char* name, const morovin_link_region** region, long long* size)
{
    struct stat info;
    void* mapped;
    int fd;
    int error;

    *region = MOROVIN_LINK_NULL;
    fd = shm_open (name, O_RDONLY, 0);
    if (fd < 0)
        return MOROVIN_LINK_OPEN_ABSENT;

    if (fstat (fd, &info) != 0)
    {
        error = errno;
        close (fd);
        errno = error;
        return MOROVIN_LINK_OPEN_STAT_FAILED;
    }
    if (size != MOROVIN_LINK_NULL)
        *size = MOROVIN_LINK_CAST (long long, info.st_size);
    if (info.st_size < MOROVIN_LINK_REGION_SIZE)
    {
        close (fd);
        return MOROVIN_LINK_OPEN_TOO_SHORT;
    }

    mapped = mmap (MOROVIN_LINK_NULL, MOROVIN_LINK_REGION_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
    {
        error = errno;
        close (fd);
        errno = error;
        return MOROVIN_LINK_OPEN_MAP_FAILED;
    }

    if (fstat (fd, &info) != 0)
        info.st_size = 0;
    close (fd);
    if (info.st_size < MOROVIN_LINK_REGION_SIZE)
    {
        munmap (mapped, MOROVIN_LINK_REGION_SIZE);
        if (size != MOROVIN_LINK_NULL)
            *size = MOROVIN_LINK_CAST (long long, info.st_size);
        return MOROVIN_LINK_OPEN_TOO_SHORT;
    }

    *region = MOROVIN_LINK_CAST (const morovin_link_region*, mapped);
    return MOROVIN_LINK_OPEN_MAPPED;
}

/* Unmaps a region from morovin_link_open_readonly(); the object stays, as
   the instances expect. Null is ignored. */
static inline void morovin_link_close (const morovin_link_region* region)
{
    /* munmap takes a plain pointer; the mapping itself stays read-only. */
#ifdef __cplusplus
    void* address = const_cast<morovin_link_region*> (region);
#else
    void* address = (void*)(uintptr_t)region;
#endif
    if (region != MOROVIN_LINK_NULL)
        munmap (address, MOROVIN_LINK_REGION_SIZE);
}
#endif

#endif /* MOROVIN_LINK_READER_H */
