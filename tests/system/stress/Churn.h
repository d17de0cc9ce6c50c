// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "Peers.h"
#include "Scenario.h"

namespace stress
{
// Runs the churn for cfg.churnSeconds; true when every rule held.
bool runChurn (const Config& cfg, Random& random, PeerPool& pool);
} // namespace stress
