// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace testcommon
{
// A shared-memory name of this process's own, removed before use and again
// after, so a test never meets the real link region, another test's region
// or what an earlier run left behind. Each object gets a name of its own.
class ScopedRegionName
{
public:
    explicit ScopedRegionName (const std::string& what)
        : name ("/morovin-test-" + std::to_string (static_cast<long> (getpid())) + "-" + what + "-"
                + std::to_string (nextNumber()))
    {
        shm_unlink (name.c_str());
    }

    ~ScopedRegionName() { shm_unlink (name.c_str()); }

    ScopedRegionName (const ScopedRegionName&) = delete;
    ScopedRegionName& operator= (const ScopedRegionName&) = delete;

    const char* c_str() const noexcept { return name.c_str(); }
    const std::string& str() const noexcept { return name; }

private:
    static int nextNumber()
    {
        static std::atomic<int> counter { 0 };
        return ++counter;
    }

    std::string name;
};
} // namespace testcommon
