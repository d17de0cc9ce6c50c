// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// What the LV2 tests share: the bundle named on the command line, the
// plug-in's URIs, and a read-only view of the link region.
#pragma once

#include "LinkParameter.h"
#include "LinkView.h"
#include "lv2_host.h"

#include "morovin/link_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace lv2test
{
constexpr const char* pluginUri = "urn:ostrevan:morovin-midi";
constexpr const char* linkChUri = linkparameter::lv2Uri;
constexpr const char* stateUri = "urn:ostrevan:morovin-midi:StateString";
constexpr double sampleRate = 48000.0;

// The bundle folder (or its module), the first argument after gtest's own.
inline std::string& bundlePath()
{
    static std::string path;
    return path;
}

inline int runTests (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <morovin-midi.lv2 bundle> [gtest flags]\n", argv[0]);
        return 2;
    }
    bundlePath() = argv[1];
    return RUN_ALL_TESTS();
}

using testcommon::LinkView;

// The link region mapped for writing, to stand for an instance elsewhere
// that publishes on a channel as identity 1, smaller than any instance's: an
// instance publishing there loses the channel and moves.
class LinkHolder
{
public:
    LinkHolder() = default;
    ~LinkHolder()
    {
        if (region != nullptr)
            munmap (region, sizeof (morovin_link_region));
    }

    LinkHolder (const LinkHolder&) = delete;
    LinkHolder& operator= (const LinkHolder&) = delete;

    // Once an instance made the region.
    bool open()
    {
        if (region != nullptr)
            return true;
        const int fd = shm_open (MOROVIN_LINK_REGION_NAME, O_RDWR, 0);
        if (fd < 0)
            return false;
        void* mapped = mmap (nullptr, sizeof (morovin_link_region), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close (fd);
        if (mapped == MAP_FAILED)
            return false;
        region = static_cast<morovin_link_region*> (mapped);
        return true;
    }

    // Owner and heartbeat, as a publish leaves them: live for the liveness
    // window from now. The publish counter is left alone, so that it still
    // tells which channel the instances under test publish on.
    void hold (int channel)
    {
        auto& slot = region->slots[morovin_link_slot_of_channel (channel)];
        __atomic_store_n (&slot.ownerId, 1u, __ATOMIC_RELAXED);
        __atomic_store_n (&slot.heartbeatMs, morovin_link_now_ms(), __ATOMIC_RELEASE);
    }

private:
    morovin_link_region* region = nullptr;
};

} // namespace lv2test
