// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

namespace stress
{
// Feeds the checker hand-written regions with and without faults; returns
// how many cases came out wrong (a rule that stays silent on its fault, or
// one that fires on a clean run).
int runCheckerSelfTest();
} // namespace stress
