// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// What a peer (StressPeer.cpp) tells the test about itself, in a page of
// shared memory the test hands it as a file descriptor: how many blocks it
// has processed and the identity its instance publishes under. The test's
// timing rules count in these blocks, so a machine too busy to run the peers
// slows the test down instead of failing it.

#include <atomic>
#include <cstdint>

namespace stress
{
struct PeerReport
{
    // Blocks processed so far; the first one, which strikes the note, is 1.
    std::atomic<std::uint64_t> blocks { 0 };
    // The instance's owner identity as its own slot shows it; 0 until known.
    std::atomic<std::uint32_t> identity { 0 };
    // The link channel the host shows after the latest block; 0 before the first.
    std::atomic<std::int32_t> channel { 0 };
};

// The page is shared between processes: only atomics that need no lock work there.
static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
static_assert (std::atomic<std::int32_t>::is_always_lock_free);
} // namespace stress
