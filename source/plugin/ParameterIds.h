// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include "SavedStateCheck.h"

// The identifier of the plug-in's one parameter, the link channel: the
// parameter state, saved states and the host's parameter ID all derive from
// it. The saved-state check owns the spelling, as a restored state must carry it.
namespace parameterids
{
constexpr const char* linkCh = savedstate::channelParameterId;
} // namespace parameterids
