// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Entry point of the hosted test program. The tests that need several host
// processes at once run the stress peer (tests/stress/StressPeer.cpp).
#include "hosted/HostedPlugin.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
