// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// Counts heap calls and lock acquisitions made by the calling thread between
// begin() and end(). The test program that links RealtimeGuard.cpp replaces
// malloc and friends and the pthread lock calls for the whole process.
namespace realtime
{
struct Counts
{
    long allocations = 0;
    long frees = 0;
    long locks = 0;
};

void begin();
Counts end();
} // namespace realtime
