// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The host's side of IAudioProcessor::process: the event list and the
// parameter changes a host hands the plug-in each block, fixed in size as a
// host's are, so filling them never allocates while processing.
#pragma once

#include "raw_host.h"

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <array>
#include <utility>
#include <vector>

namespace rawhost
{
class EventList final : public HostObject<Vst::IEventList>
{
public:
    EventList() { events.reserve (4096); }

    int32 PLUGIN_API getEventCount() override;
    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override;
    tresult PLUGIN_API addEvent (Vst::Event& e) override;

    std::vector<Vst::Event> events;
};

class ValueQueue final : public HostObject<Vst::IParamValueQueue>
{
public:
    ValueQueue() { points.reserve (64); }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override;
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override;
    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override;

    Vst::ParamID id = 0;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

class ParameterChanges final : public HostObject<Vst::IParameterChanges>
{
public:
    ParameterChanges();

    int32 PLUGIN_API getParameterCount() override { return used; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override;

    void clear() { used = 0; }

    // One point for the parameter, in its queue.
    void set (Vst::ParamID id, int32 offset, double value);

private:
    std::array<IPtr<ValueQueue>, 128> queues;
    int32 used = 0;
};

// A note-on on the first MIDI channel of the first event bus.
Vst::Event noteOn (int note, int offset);
} // namespace rawhost
