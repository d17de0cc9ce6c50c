// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "HostLists.h"

namespace rawhost
{
int32 PLUGIN_API EventList::getEventCount() { return static_cast<int32> (events.size()); }

tresult PLUGIN_API EventList::getEvent (int32 index, Vst::Event& e)
{
    // Any index outside 0 to getEventCount() - 1 is refused with kInvalidArgument and leaves e
    // untouched; otherwise the stored event is copied into e.
    if (index < 0 || index >= getEventCount())
        return kInvalidArgument;
    e = events[static_cast<std::size_t> (index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent (Vst::Event& e)
{
    // The limit is the capacity reserved by the constructor, 4096 events, so push_back below never
    // reallocates and every add past that limit fails.
    if (events.size() == events.capacity())
        return kResultFalse; // a host's list is fixed-size too, and never allocates while processing
    events.push_back (e);
    return kResultOk;
}

int32 PLUGIN_API ValueQueue::getPointCount() { return static_cast<int32> (points.size()); }

tresult PLUGIN_API ValueQueue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= getPointCount())
        return kInvalidArgument;
    sampleOffset = points[static_cast<std::size_t> (index)].first;
    value = points[static_cast<std::size_t> (index)].second;
    return kResultOk;
}

tresult PLUGIN_API ValueQueue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    if (points.size() == points.capacity())
        return kResultFalse;
    // The new point's position is read before the append, so the first point gets 0; points keep
    // the order they were added in and are not sorted by offset.
    index = getPointCount();
    points.emplace_back (sampleOffset, value);
    return kResultOk;
}

ParameterChanges::ParameterChanges()
{
    // All 128 queues are allocated here once and reused in every block, so addParameterData never
    // allocates.
    for (auto& q : queues)
        q = owned (new ValueQueue);
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    return index >= 0 && index < used ? queues[static_cast<std::size_t> (index)].get() : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    // Linear search of the queues in use: an id already present returns its queue and index, so
    // repeated set() calls for one id add points to the same queue.
    for (index = 0; index < used; ++index)
        if (queues[static_cast<std::size_t> (index)]->id == id)
            return queues[static_cast<std::size_t> (index)].get();
    // With all 128 queues in use a new id gets nullptr, and index is left at 128.
    if (used == static_cast<int32> (queues.size()))
        return nullptr;
    auto& q = queues[static_cast<std::size_t> (used)];
    q->id = id;
    // clear() only resets used, so a reused queue still holds the points of an earlier block until
    // they are cleared here.
    q->points.clear();
    index = used++;
    return q.get();
}

void ParameterChanges::set (Vst::ParamID id, int32 offset, double value)
{
    int32 index = 0, point = 0;
    // The point is dropped without notice when no queue is free or the queue already holds its 64
    // reserved points.
    if (auto* q = addParameterData (id, index))
        q->addPoint (offset, value, point);
}

Vst::Event noteOn (int note, int offset)
{
    Vst::Event e {};
    e.busIndex = 0;
    e.sampleOffset = offset;
    e.type = Vst::Event::kNoteOnEvent;
    e.noteOn.channel = 0;
    e.noteOn.pitch = static_cast<int16> (note);
    e.noteOn.velocity = 0.7f;
    e.noteOn.noteId = -1;
    return e;
}
} // namespace rawhost
