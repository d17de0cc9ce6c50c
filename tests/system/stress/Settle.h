// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "Peers.h"
#include "Scenario.h"

#include <cstdint>
#include <vector>

namespace stress
{
struct SettleRow
{
    int n = 0;
    bool settled = false;
    int slots = 0;
    Micros startToAll = -1; // from the start (gate opened, or first spawn) to the reference moment
    Micros settle = -1;
    Micros startToSettled = -1;
    int resettles = 0;
    Micros takeover = -1; // extra instance: from the SIGTERM to its first publish
    std::int64_t killedRetake = -1; // extra instance: from the killed owner's last heartbeat to its own
};

// n instances started together on channel 1: how long until they have
// settled on distinct slots (reported, not judged), and with one more
// instance than slots, that the extra one waits and then takes the slot an
// instance leaves. Appends its row; true when nothing failed.
bool runSettle (int n, const Config& cfg, Random& random, PeerPool& pool, std::vector<SettleRow>& rows);

void printSettleTable (const std::vector<SettleRow>& rows, bool gated);
} // namespace stress
