#pragma once

// The identifier of the plug-in's one parameter, the link channel: the
// parameter state, saved states and the host's parameter ID all derive from it.
namespace parameterids
{
constexpr const char* linkCh = "linkCh";
} // namespace parameterids
