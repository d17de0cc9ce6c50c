// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "Scenario.h"

#include <cstdio>

namespace stress
{
int printViolations (const Checker& checker)
{
    for (const auto& v : checker.violations())
        std::printf ("    VIOLATION [%c] at %.1f s: %s\n", v.rule, static_cast<double> (v.t) / 1e6, v.text.c_str());
    // violationCount counts every fault, while violations() may hold fewer. The difference is
    // printed as one line, and the full count is returned.
    const auto shown = static_cast<long> (checker.violations().size());
    if (checker.violationCount() > shown)
        std::printf ("    (%ld more of the same faults)\n", checker.violationCount() - shown);
    return static_cast<int> (checker.violationCount());
}
} // namespace stress
