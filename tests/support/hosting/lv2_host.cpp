// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "lv2_host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace lv2host
{
UridMap::UridMap()
{
    mapData.handle = this;
    // Captureless lambdas convert to the C function pointers the LV2 structs need; handle carries
    // this back, so the UridMap must stay at its address once constructed.
    mapData.map = [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<UridMap*> (self)->map (uri); };
    unmapData.handle = this;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle self, LV2_URID urid)
    { return static_cast<const UridMap*> (self)->unmap (urid); };
}

LV2_URID UridMap::map (const char* uri)
{
    // The lock lets map and unmap be called from more than one thread.
    const std::lock_guard<std::mutex> lock (mutex);
    // IDs start at 1, leaving 0 as LV2's "no URID"; emplace keeps an existing entry, so the first
    // URI maps to 1, a second to 2, and the first again to 1, and uris[id - 1] holds each URI.
    const auto [it, added] = ids.emplace (uri, static_cast<LV2_URID> (uris.size() + 1));
    if (added)
        uris.emplace_back (uri);
    return it->second;
}

const char* UridMap::unmap (LV2_URID urid) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // 0 and any ID never handed out by map() give nullptr.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

// map() returns the existing ID for a known URI, so building Urids again on the same map gives the
// same values.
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
    // An output sequence port is offered as a Chunk atom whose size is the room the plug-in may
    // write into: a 4096-byte buffer is offered as 4088 bytes after the 8-byte atom header.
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
    // The flag is sticky: once any forge call returns 0 for lack of room, ok() stays false until
    // begin() resets it.
    full = full || ref == 0;
    return ! full;
}

void SequenceWriter::begin (AtomBuffer& buffer)
{
    full = false;
    lv2_atom_forge_set_buffer (&forge, static_cast<std::uint8_t*> (buffer.data()), buffer.capacity());
    // Opens the sequence with unit 0, so event times are in frames; sequenceFrame stays open until
    // end() pops it.
    ok (lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0));
}

bool SequenceWriter::midi (std::int64_t frames, const std::uint8_t* bytes, std::uint32_t size)
{
    // The && chain stops at the first step that does not fit, so nothing further of the event is
    // written and false is returned.
    return ok (lv2_atom_forge_frame_time (&forge, frames)) && ok (lv2_atom_forge_atom (&forge, size, urids.midiEvent))
           && ok (lv2_atom_forge_write (&forge, bytes, size));
}

bool SequenceWriter::patchSet (std::int64_t frames, LV2_URID property, float value, bool asInt, LV2_URID subject)
{
    LV2_Atom_Forge_Frame object {};
    if (! ok (lv2_atom_forge_frame_time (&forge, frames))
        || ! ok (lv2_atom_forge_object (&forge, &object, 0, urids.patchSet)))
        return false;

    // A subject of 0 leaves the subject key out.
    if (subject != 0)
        ok (lv2_atom_forge_key (&forge, urids.patchSubject)) && ok (lv2_atom_forge_urid (&forge, subject));

    // The results of these chains are not checked here: ok() records any failure in full, which is
    // what the method returns.
    ok (lv2_atom_forge_key (&forge, urids.patchProperty)) && ok (lv2_atom_forge_urid (&forge, property));
    ok (lv2_atom_forge_key (&forge, urids.patchValue))
        && ok (asInt ? lv2_atom_forge_int (&forge, static_cast<std::int32_t> (value))
                     : lv2_atom_forge_float (&forge, value));
    // The object is popped even when the buffer filled up, so the forge's frame stack stays
    // matched to the pushes.
    lv2_atom_forge_pop (&forge, &object);
    return ! full;
}

bool SequenceWriter::patchSetAs (std::int64_t frames, LV2_URID property, ValueAtom type, double value)
{
    LV2_Atom_Forge_Frame object {};
    if (! ok (lv2_atom_forge_frame_time (&forge, frames))
        || ! ok (lv2_atom_forge_object (&forge, &object, 0, urids.patchSet)))
        return false;

    ok (lv2_atom_forge_key (&forge, urids.patchProperty)) && ok (lv2_atom_forge_urid (&forge, property));
    // The value is written only if its key fitted.
    if (ok (lv2_atom_forge_key (&forge, urids.patchValue)))
    {
        switch (type)
        {
            case ValueAtom::doubleAtom:
                ok (lv2_atom_forge_double (&forge, value));
                break;
            case ValueAtom::longAtom:
                ok (lv2_atom_forge_long (&forge, static_cast<std::int64_t> (value)));
                break;
            case ValueAtom::boolAtom:
                ok (lv2_atom_forge_bool (&forge, value != 0.0));
                break;
            case ValueAtom::stringAtom:
            {
                // A string value carries the number truncated to an integer in decimal, so 3.7 is
                // sent as "3".
                const auto text = std::to_string (static_cast<long long> (value));
                ok (lv2_atom_forge_string (&forge, text.c_str(), static_cast<std::uint32_t> (text.size())));
                break;
            }
            case ValueAtom::uridAtom:
                ok (lv2_atom_forge_urid (&forge, static_cast<LV2_URID> (value)));
                break;
        }
    }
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
    // A property of 0 gives a Get with no property key.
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

    // Each field is sent only when it is set: a negative value (or a non-positive one for
    // beatUnit, beatsPerBar and beatsPerMinute) leaves its key out, so a speed of -1 sends no
    // speed.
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

// Closes the sequence opened by begin(); it comes after the last event of the block.
void SequenceWriter::end() { lv2_atom_forge_pop (&forge, &sequenceFrame); }

//==============================================================================
std::vector<Event> readSequence (const LV2_Atom_Sequence* sequence)
{
    std::vector<Event> events;
    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        // Each event's payload follows its LV2_Atom header and is copied into the Event, so the
        // result stays valid after the plug-in rewrites the buffer.
        const auto* body = reinterpret_cast<const std::uint8_t*> (&event->body + 1);
        events.push_back ({ event->time.frames, event->body.type, { body, body + event->body.size } });
    }
    return events;
}

bool readPatchSet (const Event& event, const Urids& urids, PatchSet& result)
{
    // Both Object and Blank atoms are accepted as objects.
    if (event.type != urids.atomObject && event.type != urids.atomBlank)
        return false;

    // The object again with its atom header, so that the query helpers apply.
    std::vector<std::uint64_t> words ((sizeof (LV2_Atom) + event.body.size() + 7) / 8);
    // The size is rounded up to whole 8-byte words for atom alignment: a 40-byte body needs (8 +
    // 40 + 7) / 8 = 6 words.
    auto* object = reinterpret_cast<LV2_Atom_Object*> (words.data());
    object->atom.type = event.type;
    object->atom.size = static_cast<std::uint32_t> (event.body.size());
    std::memcpy (&object->body, event.body.data(), event.body.size());

    if (object->body.otype != urids.patchSet)
        return false;

    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    // The key/pointer list ends with 0; a key that is missing leaves its pointer null.
    lv2_atom_object_get (object, urids.patchProperty, &property, urids.patchValue, &value, 0);

    if (property == nullptr || property->type != urids.atomUrid || value == nullptr)
        return false;

    result.property = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
    result.valueType = value->type;
    // Float, Int and Double values are all returned as float; any other type returns false,
    // although property and valueType have already been written into result.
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
Module::Module (const std::string& bundle, const char* uri)
{
    std::error_code ignored;
    auto folder = std::filesystem::path (bundle);
    // A path to a file inside the bundle, such as its manifest, is taken as naming the bundle's
    // folder.
    if (std::filesystem::is_regular_file (folder, ignored))
        folder = folder.parent_path();
    // A bundle's URI ends in a slash.
    const auto bundleUri = folder.lexically_normal().string() + "/";

    // The world is owned by the Module and freed in its destructor; plugin points into the world,
    // so it lives only as long as the Module.
    world = lilv_world_new();
    LilvNode* bundleNode = lilv_new_file_uri (world, nullptr, bundleUri.c_str());
    LilvNode* uriNode = lilv_new_uri (world, uri);
    lilv_world_load_bundle (world, bundleNode);
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    // plugin stays null and error explains why, which leaves any Instance built from this Module
    // inert.
    if (plugin == nullptr)
        error = bundleUri + " describes no plug-in " + uri;
    lilv_node_free (uriNode);
    lilv_node_free (bundleNode);
}

Module::~Module() { lilv_world_free (world); }

//==============================================================================
Instance::Instance (const Module& module,
                    UridMap& map,
                    double sampleRate,
                    std::int32_t maxBlockLength,
                    std::size_t atomCapacity,
                    MidiEffectPorts ports)
    : input (atomCapacity)
    , output (atomCapacity)
    , plugin (module.getPlugin())
    , uridMap (map)
    , maxBlock (maxBlockLength)
    , sequenceBytes (static_cast<std::int32_t> (atomCapacity))
{
    // Without a plug-in nothing is instantiated, and the destructor then has nothing to release.
    if (plugin == nullptr)
        return;

    const Urids urids (map);
    atomChunk = urids.atomChunk;

    // Each option points at a field of this Instance, not at a copy, so the plug-in reads values
    // that live as long as the Instance.
    const auto option = [&urids] (LV2_URID key, const std::int32_t& value)
    { return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, key, sizeof (value), urids.atomInt, &value }; };
    // The nominal block length is given as the maximum, and an all-zero option ends the list.
    options = { option (urids.maxBlockLength, maxBlock),
                option (urids.minBlockLength, minBlock),
                option (urids.nominalBlockLength, maxBlock),
                option (urids.sequenceSize, sequenceBytes),
                LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

    mapFeature = { LV2_URID__map, map.getMapFeature() };
    unmapFeature = { LV2_URID__unmap, map.getUnmapFeature() };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // The null-terminated list is kept as a member because save() and restore() pass it to lilv
    // again.
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
    if (instance == nullptr)
        return;
    descriptor = lilv_instance_get_descriptor (instance);
    handle = lilv_instance_get_handle (instance);
    // A plug-in without the state interface leaves this null, which save() and restore() answer
    // with LV2_STATE_ERR_NO_FEATURE.
    stateInterface =
        static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

    output.prepareForOutput (atomChunk);
    // The input starts as an empty sequence: its size covers only the unit and pad fields of the
    // body, and unit 0 means frame times.
    input.sequence()->atom.type = urids.atomSequence;
    input.sequence()->atom.size = sizeof (LV2_Atom_Sequence_Body);
    input.sequence()->body.unit = 0;
    input.sequence()->body.pad = 0;

    // The atom ports get the two buffers and the three control ports get this Instance's own
    // fields, so they must stay at their addresses while the plug-in runs.
    lilv_instance_connect_port (instance, ports.in, input.data());
    lilv_instance_connect_port (instance, ports.out, output.data());
    lilv_instance_connect_port (instance, ports.latency, &latency);
    lilv_instance_connect_port (instance, ports.freeWheeling, &freeWheeling);
    lilv_instance_connect_port (instance, ports.enabled, &enabled);

    // Activation comes after every port is connected.
    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    if (instance == nullptr)
        return;
    // Deactivation comes before the instance is freed.
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}

// The descriptor's own run(), so that nothing of lilv runs in the block.
void Instance::run (std::uint32_t frames)
{
    // The plug-in overwrites the output atom with what it wrote, so the free space is offered
    // again before every run.
    output.prepareForOutput (atomChunk);
    descriptor->run (handle, frames);
}

namespace
{
// lilv keeps the plug-in's status of a save or a restore to itself, and a
// host can only give it an instance to save or restore. So it is given a
// stand-in whose state:interface passes the plug-in's calls through and notes
// what they return and store; the same stand-in writes a test's state into
// lilv through lilv's own store, as a plug-in would.
struct StateTap
{
    UridMap& map;
    const LV2_State_Interface* plugin = nullptr;
    LV2_Handle pluginHandle = nullptr;
    const State* written = nullptr; // stored as it is, instead of the plug-in's save
    State* stored = nullptr; // what the plug-in's save stored
    // lilv's store function and handle, filled in by tapSave for noteStored to forward to.
    LV2_State_Store_Function store = nullptr;
    LV2_State_Handle storeHandle = nullptr;
    // Stays an error unless lilv calls the tap, so a save or restore that never reaches the
    // plug-in does not look like success.
    LV2_State_Status status = LV2_STATE_ERR_UNKNOWN;
};

LV2_State_Status noteStored (LV2_State_Handle handle,
                             std::uint32_t key,
                             const void* value,
                             std::size_t size,
                             std::uint32_t type,
                             std::uint32_t flags)
{
    // A key that the map never handed out is refused and not forwarded to lilv.
    auto& tap = *static_cast<StateTap*> (handle);
    const char* uri = tap.map.unmap (key);
    if (uri == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    const auto* bytes = static_cast<const std::uint8_t*> (value);
    // The value is recorded before it is forwarded, so it is kept even if lilv's store then fails.
    tap.stored->push_back ({ uri, type, flags, { bytes, bytes + size } });
    return tap.store (tap.storeHandle, key, value, size, type, flags);
}

LV2_State_Status tapSave (LV2_Handle self,
                          LV2_State_Store_Function store,
                          LV2_State_Handle handle,
                          std::uint32_t flags,
                          const LV2_Feature* const* features)
{
    auto& tap = *static_cast<StateTap*> (self);
    tap.store = store;
    tap.storeHandle = handle;
    // With nothing to write, the plug-in's own save runs with noteStored in place of lilv's store;
    // otherwise the test's values are stored directly.
    if (tap.written == nullptr)
        return tap.status = tap.plugin->save (tap.pluginHandle, noteStored, &tap, flags, features);

    tap.status = LV2_STATE_SUCCESS;
    for (const auto& value : *tap.written)
    {
        // Keys are kept as URIs in State and mapped here; an unknown URI gets a new ID.
        const auto key = tap.map.map (value.key.c_str());
        // The first store that fails ends the loop, and its status is what the save returns.
        if (const auto status = store (handle, key, value.bytes.data(), value.bytes.size(), value.type, value.flags);
            status != LV2_STATE_SUCCESS)
            return tap.status = status;
    }
    return tap.status;
}

LV2_State_Status tapRestore (LV2_Handle self,
                             LV2_State_Retrieve_Function retrieve,
                             LV2_State_Handle handle,
                             std::uint32_t flags,
                             const LV2_Feature* const* features)
{
    auto& tap = *static_cast<StateTap*> (self);
    // A restore passes straight through; only its status is noted.
    return tap.status = tap.plugin->restore (tap.pluginHandle, retrieve, handle, flags, features);
}

const LV2_State_Interface tapInterface { tapSave, tapRestore };

const void* tapExtensionData (const char* uri)
{
    // Only the state interface is offered; any other extension gives nullptr.
    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &tapInterface : nullptr;
}

// Only extension_data is filled in, which is all the state calls use from this descriptor.
const LV2_Descriptor tapDescriptor {
    "urn:ostrevan:lv2host:state-tap", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, tapExtensionData
};

struct LilvStateFree
{
    void operator() (LilvState* state) const { lilv_state_free (state); }
};
using LilvStatePtr = std::unique_ptr<LilvState, LilvStateFree>;

LilvStatePtr newState (const LilvPlugin* plugin, StateTap& tap, const LV2_Feature* const* features)
{
    // The instance lives only for this call; its handle is the tap, so the tap functions receive
    // it as self.
    LilvInstance stand { &tapDescriptor, &tap, nullptr };
    return LilvStatePtr (lilv_state_new_from_instance (plugin,
                                                       &stand,
                                                       tap.map.getMapFeature(),
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                       features));
}
} // namespace

LV2_State_Status Instance::save (State& state)
{
    if (stateInterface == nullptr || stateInterface->save == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    // Emptied first so that noteStored appends to an empty State.
    state.clear();
    StateTap tap { uridMap };
    tap.plugin = stateInterface;
    tap.pluginHandle = handle;
    tap.stored = &state;
    const auto saved = newState (plugin, tap, features.data());
    // On any failure the State is emptied again, so a caller never sees a partial save.
    if (saved == nullptr || tap.status != LV2_STATE_SUCCESS)
        state.clear();
    // A null LilvState counts as failure even if the tap recorded success.
    return saved == nullptr ? LV2_STATE_ERR_UNKNOWN : tap.status;
}

LV2_State_Status Instance::restore (const State& state)
{
    if (stateInterface == nullptr || stateInterface->restore == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    // Restoring takes two passes: this one has lilv build a LilvState from the given values
    // through tapSave, the second restores that LilvState into the plug-in through tapRestore.
    StateTap writer { uridMap };
    writer.written = &state;
    const auto written = newState (plugin, writer, features.data());
    if (written == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    if (writer.status != LV2_STATE_SUCCESS)
        return writer.status;

    StateTap tap { uridMap };
    tap.plugin = stateInterface;
    tap.pluginHandle = handle;
    LilvInstance stand { &tapDescriptor, &tap, nullptr };
    // lilv_state_restore returns nothing, so the result is the status tapRestore noted, or the
    // initial error if the plug-in's restore was never called.
    lilv_state_restore (written.get(), &stand, nullptr, nullptr, 0, features.data());
    return tap.status;
}

} // namespace lv2host
