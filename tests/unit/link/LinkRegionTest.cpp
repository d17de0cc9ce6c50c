// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The shared-memory object: creation, layout, sharing between processes,
// persistence and the cases where it must stay unused.
#include "LinkRegion.h"
#include "ChildProcessState.h"
#include "ScopedRegionName.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace
{
using testcommon::ScopedRegionName;

struct stat statOf (const char* name)
{
    struct stat info
    {
    };
    const int fd = shm_open (name, O_RDONLY, 0);
    EXPECT_GE (fd, 0);
    if (fd >= 0)
    {
        fstat (fd, &info);
        close (fd);
    }
    return info;
}

// Runs fn in a child process and returns its exit status.
template<typename Fn>
int inChild (Fn fn)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit (fn());
    int status = 0;
    waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : 100 + WTERMSIG (status);
}
} // namespace

TEST (LinkRegion, LayoutOfTheBytes)
{
    LinkRegion r {};
    r.header.magic = linkMagic;
    const auto* bytes = reinterpret_cast<const unsigned char*> (&r);
    EXPECT_EQ (bytes[0], 0x32);
    EXPECT_EQ (bytes[1], 0x58);
    EXPECT_EQ (bytes[2], 0x56);
    EXPECT_EQ (bytes[3], 0x51);
}

TEST (LinkRegion, CreatesSizesAndMarksAFreshObject)
{
    ScopedRegionName name ("link");
    auto* region = openLinkRegion (name.c_str());
    ASSERT_NE (region, nullptr);

    const auto info = statOf (name.c_str());
    EXPECT_EQ (info.st_size, 1296);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_EQ (info.st_uid, geteuid());

    const auto* bytes = reinterpret_cast<const unsigned char*> (region);
    EXPECT_EQ (std::memcmp (bytes, "\x32\x58\x56\x51", 4), 0);
    for (size_t i = 4; i < linkRegionSize; ++i)
        ASSERT_EQ (bytes[i], 0) << "byte " << i;
    closeLinkRegion (region);
}

TEST (LinkRegion, SecondOpenSharesMemoryInThisAndAnotherProcess)
{
    ScopedRegionName name ("link");
    auto* first = openLinkRegion (name.c_str());
    auto* second = openLinkRegion (name.c_str());
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first, second);

    first->slots[9].note = 64;
    EXPECT_EQ (second->slots[9].note, 64);

    // Another process reads what this one wrote and writes back.
    const int status = inChild (
        [&]
        {
            auto* other = openLinkRegion (name.c_str());
            if (other == nullptr || other->slots[9].note != 64)
                return 1;
            other->slots[31].redirectTimeMs = 1234;
            closeLinkRegion (other);
            return 0;
        });
    EXPECT_EQ (status, 0);
    EXPECT_EQ (first->slots[31].redirectTimeMs, 1234);
    closeLinkRegion (first);
    closeLinkRegion (second);
}

TEST (LinkRegion, OutlivesEveryUserAndReopeningOnlyRewritesTheMagic)
{
    ScopedRegionName name ("link");
    auto* region = openLinkRegion (name.c_str());
    ASSERT_NE (region, nullptr);
    region->slots[0].ownerId = 77;
    region->slots[0].heartbeatMs = 5;
    region->header.magic = 0;
    closeLinkRegion (region);

    auto* again = openLinkRegion (name.c_str());
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->header.magic, linkMagic);
    EXPECT_EQ (again->slots[0].ownerId, 77u);
    EXPECT_EQ (again->slots[0].heartbeatMs, 5);
    closeLinkRegion (again);
}

TEST (LinkRegion, ShortObjectStaysUnused)
{
    for (off_t size : { (off_t)0, (off_t)100, (off_t)1295 })
    {
        ScopedRegionName name ("link");
        const int fd = shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (ftruncate (fd, size), 0);
        close (fd);

        EXPECT_EQ (openLinkRegion (name.c_str()), nullptr) << size;
        EXPECT_EQ (statOf (name.c_str()).st_size, size) << "never resized by an opener";
    }
}

TEST (LinkRegion, WaitsForACreatorThatSizesLate)
{
    // The object exists but its creator has not sized it yet. The opener, a
    // child, waits for the size; the creator sizes it once the child sleeps.
    // A run in which the child gave up before the size landed (the creator
    // held up for the opener's whole wait) proves nothing and runs again.
    enum
    {
        mapped = 0,
        failed = 1,
        sizedTooLate = 2
    };
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        ScopedRegionName name ("link");
        const int fd = shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE (fd, 0);
        const pid_t pid = fork();
        if (pid == 0)
        {
            if (auto* region = openLinkRegion (name.c_str()))
                _exit (region->header.magic == linkMagic ? mapped : failed);
            struct stat info
            {
            };
            _exit (fstat (fd, &info) == 0 && info.st_size == 1296 ? sizedTooLate : failed);
        }
        const bool waiting = testcommon::waitUntilAsleep (pid);
        const bool sized = ftruncate (fd, 1296) == 0;
        close (fd);
        int status = 0;
        waitpid (pid, &status, 0);
        ASSERT_TRUE (waiting) << "the opener did not wait for the object's size";
        ASSERT_TRUE (sized);
        ASSERT_TRUE (WIFEXITED (status));
        if (WEXITSTATUS (status) == sizedTooLate)
            continue;
        EXPECT_EQ (WEXITSTATUS (status), mapped) << "the opener did not map the sized region";
        return;
    }
    FAIL() << "in no run did the opener wait long enough for the size";
}

// The mode and owner are checked where the region is created; this asks the
// kernel itself, from a process of another user. Only a real root can become
// another user: in a user namespace (the private /dev/shm of a normal user)
// the mapped root cannot, and the case says so instead of failing.
TEST (LinkRegion, OtherUsersCannotOpenIt)
{
    ScopedRegionName name ("link");
    auto* region = openLinkRegion (name.c_str());
    ASSERT_NE (region, nullptr);
    constexpr int cannotSwitch = 3;
    const int status = inChild (
        [&]
        {
            if (setgid (65534) != 0 || setuid (65534) != 0)
                return cannotSwitch;
            return openLinkRegion (name.c_str()) == nullptr ? 0 : 1;
        });
    closeLinkRegion (region);
    if (status == cannotSwitch)
        GTEST_SKIP() << "this process cannot switch to another user (not root, or root of a user namespace)";
    EXPECT_EQ (status, 0);
}

TEST (LinkRegion, AbsentNameGivesNoRegion)
{
    EXPECT_EQ (openLinkRegion (nullptr), nullptr);
    EXPECT_EQ (openLinkRegion ("no-leading-slash/and/more"), nullptr);
}

TEST (LinkRegion, WallClockMilliseconds)
{
    timeval tv {};
    gettimeofday (&tv, nullptr);
    const auto expected = (std::int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
    const auto now = nowMillis();
    EXPECT_GE (now, expected);
    EXPECT_LT (now - expected, 5000);
}
