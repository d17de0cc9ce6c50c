// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "lv2_host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <dlfcn.h>

#include <cstring>

namespace lv2host
{
UridMap::UridMap()
{
    mapData.handle = this;
    mapData.map = [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<UridMap*> (self)->map (uri); };
    unmapData.handle = this;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle self, LV2_URID urid)
    { return static_cast<const UridMap*> (self)->unmap (urid); };
}

LV2_URID UridMap::map (const char* uri)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto [it, added] = ids.emplace (uri, static_cast<LV2_URID> (uris.size() + 1));
    if (added)
        uris.emplace_back (uri);
    return it->second;
}

const char* UridMap::unmap (LV2_URID urid) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

Urids::Urids (UridMap& map)
    : atomSequence (map.map (LV2_ATOM__Sequence))
    , atomChunk (map.map (LV2_ATOM__Chunk))
    , atomObject (map.map (LV2_ATOM__Object))
    , atomBlank (map.map (LV2_ATOM__Blank))
    , atomFloat (map.map (LV2_ATOM__Float))
    , atomDouble (map.map (LV2_ATOM__Double))
    , atomInt (map.map (LV2_ATOM__Int))
    , atomLong (map.map (LV2_ATOM__Long))
    , atomBool (map.map (LV2_ATOM__Bool))
    , atomString (map.map (LV2_ATOM__String))
    , atomUrid (map.map (LV2_ATOM__URID))
    , midiEvent (map.map (LV2_MIDI__MidiEvent))
    , patchSet (map.map (LV2_PATCH__Set))
    , patchGet (map.map (LV2_PATCH__Get))
    , patchProperty (map.map (LV2_PATCH__property))
    , patchValue (map.map (LV2_PATCH__value))
    , patchSubject (map.map (LV2_PATCH__subject))
    , timePosition (map.map (LV2_TIME__Position))
    , timeFrame (map.map (LV2_TIME__frame))
    , timeSpeed (map.map (LV2_TIME__speed))
    , timeBar (map.map (LV2_TIME__bar))
    , timeBarBeat (map.map (LV2_TIME__barBeat))
    , timeBeat (map.map (LV2_TIME__beat))
    , timeBeatUnit (map.map (LV2_TIME__beatUnit))
    , timeBeatsPerBar (map.map (LV2_TIME__beatsPerBar))
    , timeBeatsPerMinute (map.map (LV2_TIME__beatsPerMinute))
    , maxBlockLength (map.map (LV2_BUF_SIZE__maxBlockLength))
    , minBlockLength (map.map (LV2_BUF_SIZE__minBlockLength))
    , nominalBlockLength (map.map (LV2_BUF_SIZE__nominalBlockLength))
    , sequenceSize (map.map (LV2_BUF_SIZE__sequenceSize))
{
}

//==============================================================================
AtomBuffer::AtomBuffer (std::size_t capacityBytes)
    : words ((capacityBytes + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t))
{
}

void AtomBuffer::prepareForOutput (LV2_URID atomChunk)
{
    auto* atom = &sequence()->atom;
    atom->type = atomChunk;
    atom->size = static_cast<std::uint32_t> (capacity() - sizeof (LV2_Atom));
}

//==============================================================================
SequenceWriter::SequenceWriter (UridMap& map, const Urids& u) : urids (u)
{
    lv2_atom_forge_init (&forge, map.getMapFeature());
}

bool SequenceWriter::ok (LV2_Atom_Forge_Ref ref)
{
    full = full || ref == 0;
    return ! full;
}

void SequenceWriter::begin (AtomBuffer& buffer)
{
    full = false;
    lv2_atom_forge_set_buffer (&forge, static_cast<std::uint8_t*> (buffer.data()), buffer.capacity());
    ok (lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0));
}

bool SequenceWriter::midi (std::int64_t frames, const std::uint8_t* bytes, std::uint32_t size)
{
    return ok (lv2_atom_forge_frame_time (&forge, frames)) && ok (lv2_atom_forge_atom (&forge, size, urids.midiEvent))
           && ok (lv2_atom_forge_write (&forge, bytes, size));
}

bool SequenceWriter::patchSet (std::int64_t frames, LV2_URID property, float value, bool asInt, LV2_URID subject)
{
    LV2_Atom_Forge_Frame object {};
    if (! ok (lv2_atom_forge_frame_time (&forge, frames))
        || ! ok (lv2_atom_forge_object (&forge, &object, 0, urids.patchSet)))
        return false;

    if (subject != 0)
        ok (lv2_atom_forge_key (&forge, urids.patchSubject)) && ok (lv2_atom_forge_urid (&forge, subject));

    ok (lv2_atom_forge_key (&forge, urids.patchProperty)) && ok (lv2_atom_forge_urid (&forge, property));
    ok (lv2_atom_forge_key (&forge, urids.patchValue))
        && ok (asInt ? lv2_atom_forge_int (&forge, static_cast<std::int32_t> (value))
                     : lv2_atom_forge_float (&forge, value));
    lv2_atom_forge_pop (&forge, &object);
    return ! full;
}

bool SequenceWriter::patchGet (std::int64_t frames, LV2_URID property, LV2_URID subject)
{
    LV2_Atom_Forge_Frame object {};
    if (! ok (lv2_atom_forge_frame_time (&forge, frames))
        || ! ok (lv2_atom_forge_object (&forge, &object, 0, urids.patchGet)))
        return false;

    if (subject != 0)
        ok (lv2_atom_forge_key (&forge, urids.patchSubject)) && ok (lv2_atom_forge_urid (&forge, subject));
    if (property != 0)
        ok (lv2_atom_forge_key (&forge, urids.patchProperty)) && ok (lv2_atom_forge_urid (&forge, property));
    lv2_atom_forge_pop (&forge, &object);
    return ! full;
}

bool SequenceWriter::timePosition (std::int64_t frames, const TimePosition& p)
{
    LV2_Atom_Forge_Frame object {};
    if (! ok (lv2_atom_forge_frame_time (&forge, frames))
        || ! ok (lv2_atom_forge_object (&forge, &object, 0, urids.timePosition)))
        return false;

    if (p.frame >= 0)
        ok (lv2_atom_forge_key (&forge, urids.timeFrame)) && ok (lv2_atom_forge_long (&forge, p.frame));
    if (p.speed >= 0.0f)
        ok (lv2_atom_forge_key (&forge, urids.timeSpeed)) && ok (lv2_atom_forge_float (&forge, p.speed));
    if (p.bar >= 0)
        ok (lv2_atom_forge_key (&forge, urids.timeBar)) && ok (lv2_atom_forge_long (&forge, p.bar));
    if (p.barBeat >= 0.0f)
        ok (lv2_atom_forge_key (&forge, urids.timeBarBeat)) && ok (lv2_atom_forge_float (&forge, p.barBeat));
    if (p.beat >= 0.0)
        ok (lv2_atom_forge_key (&forge, urids.timeBeat)) && ok (lv2_atom_forge_double (&forge, p.beat));
    if (p.beatUnit > 0)
        ok (lv2_atom_forge_key (&forge, urids.timeBeatUnit)) && ok (lv2_atom_forge_int (&forge, p.beatUnit));
    if (p.beatsPerBar > 0.0f)
        ok (lv2_atom_forge_key (&forge, urids.timeBeatsPerBar)) && ok (lv2_atom_forge_float (&forge, p.beatsPerBar));
    if (p.beatsPerMinute > 0.0f)
        ok (lv2_atom_forge_key (&forge, urids.timeBeatsPerMinute))
            && ok (lv2_atom_forge_float (&forge, p.beatsPerMinute));
    lv2_atom_forge_pop (&forge, &object);
    return ! full;
}

void SequenceWriter::end() { lv2_atom_forge_pop (&forge, &sequenceFrame); }

//==============================================================================
std::vector<Event> readSequence (const LV2_Atom_Sequence* sequence)
{
    std::vector<Event> events;
    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        const auto* body = reinterpret_cast<const std::uint8_t*> (&event->body + 1);
        events.push_back ({ event->time.frames, event->body.type, { body, body + event->body.size } });
    }
    return events;
}

bool readPatchSet (const Event& event, const Urids& urids, PatchSet& result)
{
    if (event.type != urids.atomObject && event.type != urids.atomBlank)
        return false;

    // The object again with its atom header, so that the query helpers apply.
    std::vector<std::uint64_t> words ((sizeof (LV2_Atom) + event.body.size() + 7) / 8);
    auto* object = reinterpret_cast<LV2_Atom_Object*> (words.data());
    object->atom.type = event.type;
    object->atom.size = static_cast<std::uint32_t> (event.body.size());
    std::memcpy (&object->body, event.body.data(), event.body.size());

    if (object->body.otype != urids.patchSet)
        return false;

    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get (object, urids.patchProperty, &property, urids.patchValue, &value, 0);

    if (property == nullptr || property->type != urids.atomUrid || value == nullptr)
        return false;

    result.property = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
    result.valueType = value->type;
    if (value->type == urids.atomFloat)
        result.value = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    else if (value->type == urids.atomInt)
        result.value = static_cast<float> (reinterpret_cast<const LV2_Atom_Int*> (value)->body);
    else if (value->type == urids.atomDouble)
        result.value = static_cast<float> (reinterpret_cast<const LV2_Atom_Double*> (value)->body);
    else
        return false;
    return true;
}

//==============================================================================
Module::Module (const std::string& bundle, const std::string& binaryName, const char* uri)
{
    auto path = bundle;
    const auto suffix = std::string ("/") + binaryName;
    if (path.size() >= suffix.size() && path.compare (path.size() - suffix.size(), suffix.size(), suffix) == 0)
        path.resize (path.size() - suffix.size());
    while (! path.empty() && path.back() == '/')
        path.pop_back();
    bundlePath = path + "/";

    const auto modulePath = bundlePath + binaryName;
    handle = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* message = dlerror();
        error = message != nullptr ? message : "dlopen failed";
        return;
    }

    using DescriptorFunction = const LV2_Descriptor* (*)(std::uint32_t);
    const auto find = reinterpret_cast<DescriptorFunction> (dlsym (handle, "lv2_descriptor"));
    if (find == nullptr)
    {
        error = modulePath + " exports no lv2_descriptor";
        return;
    }

    for (std::uint32_t index = 0;; ++index)
    {
        const auto* candidate = find (index);
        if (candidate == nullptr)
            break;
        if (std::strcmp (candidate->URI, uri) == 0)
        {
            descriptor = candidate;
            return;
        }
    }
    error = modulePath + " has no plug-in " + uri;
}

Module::~Module()
{
    if (handle != nullptr)
        dlclose (handle);
}

//==============================================================================
Instance::Instance (const Module& module,
                    UridMap& map,
                    double sampleRate,
                    std::int32_t maxBlockLength,
                    std::size_t atomCapacity,
                    MidiEffectPorts ports)
    : input (atomCapacity)
    , output (atomCapacity)
    , descriptor (module.getDescriptor())
    , uridMap (map)
    , maxBlock (maxBlockLength)
    , sequenceBytes (static_cast<std::int32_t> (atomCapacity))
{
    if (descriptor == nullptr)
        return;

    const Urids urids (map);
    atomChunk = urids.atomChunk;

    const auto option = [&urids] (LV2_URID key, const std::int32_t& value)
    { return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, key, sizeof (value), urids.atomInt, &value }; };
    options = { option (urids.maxBlockLength, maxBlock),
                option (urids.minBlockLength, minBlock),
                option (urids.nominalBlockLength, maxBlock),
                option (urids.sequenceSize, sequenceBytes),
                LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

    mapFeature = { LV2_URID__map, map.getMapFeature() };
    unmapFeature = { LV2_URID__unmap, map.getUnmapFeature() };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    handle = descriptor->instantiate (descriptor, sampleRate, module.getBundlePath().c_str(), features.data());
    if (handle == nullptr)
        return;

    if (descriptor->extension_data != nullptr)
        stateInterface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));

    output.prepareForOutput (atomChunk);
    input.sequence()->atom.type = urids.atomSequence;
    input.sequence()->atom.size = sizeof (LV2_Atom_Sequence_Body);
    input.sequence()->body.unit = 0;
    input.sequence()->body.pad = 0;

    descriptor->connect_port (handle, ports.in, input.data());
    descriptor->connect_port (handle, ports.out, output.data());
    descriptor->connect_port (handle, ports.latency, &latency);
    descriptor->connect_port (handle, ports.freeWheeling, &freeWheeling);
    descriptor->connect_port (handle, ports.enabled, &enabled);

    if (descriptor->activate != nullptr)
        descriptor->activate (handle);
}

Instance::~Instance()
{
    if (handle == nullptr)
        return;
    if (descriptor->deactivate != nullptr)
        descriptor->deactivate (handle);
    descriptor->cleanup (handle);
}

void Instance::run (std::uint32_t frames)
{
    output.prepareForOutput (atomChunk);
    descriptor->run (handle, frames);
}

namespace
{
struct StateAccess
{
    UridMap& map;
    State& state;
};

LV2_State_Status storeValue (LV2_State_Handle handle,
                             std::uint32_t key,
                             const void* value,
                             std::size_t size,
                             std::uint32_t type,
                             std::uint32_t flags)
{
    auto& access = *static_cast<StateAccess*> (handle);
    const char* uri = access.map.unmap (key);
    if (uri == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    const auto* bytes = static_cast<const std::uint8_t*> (value);
    access.state.push_back ({ uri, type, flags, { bytes, bytes + size } });
    return LV2_STATE_SUCCESS;
}

const void* retrieveValue (LV2_State_Handle handle,
                           std::uint32_t key,
                           std::size_t* size,
                           std::uint32_t* type,
                           std::uint32_t* flags)
{
    auto& access = *static_cast<StateAccess*> (handle);
    const char* uri = access.map.unmap (key);
    for (const auto& value : access.state)
        if (uri != nullptr && value.key == uri)
        {
            *size = value.bytes.size();
            *type = value.type;
            *flags = value.flags;
            return value.bytes.data();
        }
    return nullptr;
}
} // namespace

LV2_State_Status Instance::save (State& state)
{
    if (stateInterface == nullptr || stateInterface->save == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    state.clear();
    StateAccess access { uridMap, state };
    const LV2_Feature* none[] = { nullptr };
    return stateInterface->save (handle, storeValue, &access, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, none);
}

LV2_State_Status Instance::restore (const State& state)
{
    if (stateInterface == nullptr || stateInterface->restore == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    auto copy = state;
    StateAccess access { uridMap, copy };
    const LV2_Feature* none[] = { nullptr };
    return stateInterface->restore (handle, retrieveValue, &access, 0, none);
}

} // namespace lv2host
