// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// A minimal LV2 host for the tests and the benchmark: lilv reads the bundle,
// loads the module and holds the saved states; by hand are only what lilv
// leaves to a host: the URID map, the features an instance gets (options with
// the block length, a bounded block length), its ports, the input atom
// sequence and the reading of the output one, and the plug-in's own status of
// a save or a restore, which lilv drops. Nothing of it allocates or locks
// between the start and the end of run(), which calls the descriptor directly,
// so a test may measure the plug-in's run() alone.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace lv2host
{
// The host's URID map: any thread may map, under a lock, so a test maps
// every URI it needs before it measures run().
class UridMap
{
public:
    UridMap();

    UridMap (const UridMap&) = delete;
    UridMap& operator= (const UridMap&) = delete;

    LV2_URID map (const char* uri);
    // The URI of a URID this map handed out; null for any other.
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map* getMapFeature() { return &mapData; }
    LV2_URID_Unmap* getUnmapFeature() { return &unmapData; }

private:
    mutable std::mutex mutex;
    std::deque<std::string> uris; // URID n is uris[n - 1]; a deque keeps the strings in place
    std::unordered_map<std::string, LV2_URID> ids;
    LV2_URID_Map mapData {};
    LV2_URID_Unmap unmapData {};
};

// The URIDs a host of a MIDI effect needs, mapped once.
struct Urids
{
    explicit Urids (UridMap& map);

    LV2_URID atomSequence, atomChunk, atomObject, atomBlank, atomFloat, atomDouble, atomInt, atomLong, atomBool,
        atomString, atomUrid, midiEvent, patchSet, patchGet, patchProperty, patchValue, patchSubject, timePosition,
        timeFrame, timeSpeed, timeBar, timeBarBeat, timeBeat, timeBeatUnit, timeBeatsPerBar, timeBeatsPerMinute,
        maxBlockLength, minBlockLength, nominalBlockLength, sequenceSize;
};

// 8-byte aligned memory for an atom port.
class AtomBuffer
{
public:
    explicit AtomBuffer (std::size_t capacityBytes);

    std::size_t capacity() const { return words.size() * sizeof (std::uint64_t); }
    void* data() { return words.data(); }
    const LV2_Atom_Sequence* sequence() const { return reinterpret_cast<const LV2_Atom_Sequence*> (words.data()); }
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (words.data()); }

    // An output port before run(): an empty chunk of the whole capacity.
    void prepareForOutput (LV2_URID atomChunk);

private:
    std::vector<std::uint64_t> words;
};

// Fields of a time:Position object; a field left unset is not written.
struct TimePosition
{
    std::int64_t frame = -1;
    float speed = -1.0f;
    std::int64_t bar = -1;
    float barBeat = -1.0f;
    double beat = -1.0;
    std::int32_t beatUnit = 0;
    float beatsPerBar = 0.0f;
    float beatsPerMinute = 0.0f;
};

// Writes one input sequence into an AtomBuffer, events in time order. Each
// call returns false once the buffer is full.
class SequenceWriter
{
public:
    SequenceWriter (UridMap& map, const Urids& urids);

    void begin (AtomBuffer& buffer);
    bool midi (std::int64_t frames, const std::uint8_t* bytes, std::uint32_t size);
    bool midi (std::int64_t frames, const std::vector<std::uint8_t>& bytes)
    {
        return midi (frames, bytes.data(), static_cast<std::uint32_t> (bytes.size()));
    }
    // patch:Set of `property` to a float, or an int when `asInt`; a subject
    // when `subject` is not 0.
    bool patchSet (std::int64_t frames, LV2_URID property, float value, bool asInt = false, LV2_URID subject = 0);
    // patch:Set of `property` to an atom of another type: `value` as a
    // double, a long, a bool (not 0), a string of its digits or a URID.
    enum class ValueAtom
    {
        doubleAtom,
        longAtom,
        boolAtom,
        stringAtom,
        uridAtom,
    };
    bool patchSetAs (std::int64_t frames, LV2_URID property, ValueAtom type, double value);
    // patch:Get of `property`, or of all properties when it is 0; a subject
    // when `subject` is not 0.
    bool patchGet (std::int64_t frames, LV2_URID property, LV2_URID subject = 0);
    bool timePosition (std::int64_t frames, const TimePosition& position);
    void end();

private:
    bool ok (LV2_Atom_Forge_Ref ref);

    const Urids& urids;
    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequenceFrame {};
    bool full = false;
};

// An event of an output sequence, copied out of the buffer.
struct Event
{
    std::int64_t frames = 0;
    LV2_URID type = 0;
    std::vector<std::uint8_t> body;
};

std::vector<Event> readSequence (const LV2_Atom_Sequence* sequence);

// A patch:Set object's property and numeric value, and the value's atom
// type, if `event` is one.
struct PatchSet
{
    LV2_URID property = 0;
    float value = 0.0f;
    LV2_URID valueType = 0;
};
bool readPatchSet (const Event& event, const Urids& urids, PatchSet& result);

// A lilv world with one bundle loaded, and the plug-in of one URI in it.
class Module
{
public:
    // `bundle` is the bundle folder or a file inside it (its module).
    Module (const std::string& bundle, const char* uri);
    ~Module();

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    bool isLoaded() const { return plugin != nullptr; }
    const std::string& loadError() const { return error; }
    const LilvPlugin* getPlugin() const { return plugin; }

private:
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::string error;
};

// Port indices of a MIDI effect: the order JUCE writes them in.
struct MidiEffectPorts
{
    std::uint32_t in = 0, out = 1, latency = 2, freeWheeling = 3, enabled = 4;
};

// A state as the plug-in stored it, or as a test writes it: key URI to
// value, in the order stored. Restoring one hands it to lilv, which the
// plug-in then retrieves its values from.
struct StateValue
{
    std::string key;
    LV2_URID type = 0;
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> bytes;
};
using State = std::vector<StateValue>;

// One instance with its features and ports, instantiated and activated; the
// destructor deactivates and cleans it up.
class Instance
{
public:
    Instance (const Module& module,
              UridMap& map,
              double sampleRate,
              std::int32_t maxBlockLength,
              std::size_t atomCapacity = 65536,
              MidiEffectPorts ports = {});
    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isReady() const { return handle != nullptr; }

    // Resets the output port to an empty chunk and runs one block. The input
    // sequence is whatever `input` holds.
    void run (std::uint32_t frames);

    AtomBuffer input, output;
    float latency = -1.0f, freeWheeling = 0.0f, enabled = 1.0f;

    // state:interface through lilv (lilv_state_new_from_instance,
    // lilv_state_restore), with the status the plug-in returned; a status
    // of lilv's own when lilv refused the state before the plug-in saw it.
    bool hasStateInterface() const { return stateInterface != nullptr; }
    LV2_State_Status save (State& state);
    LV2_State_Status restore (const State& state);

private:
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    UridMap& uridMap;
    LV2_URID atomChunk = 0;
    const LV2_State_Interface* stateInterface = nullptr;
    std::int32_t maxBlock = 0, minBlock = 0, sequenceBytes = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
};

} // namespace lv2host
