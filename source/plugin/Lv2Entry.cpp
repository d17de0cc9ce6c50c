// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The LV2 module's entry point: the framework's descriptor (its lv2_descriptor
// is renamed juceLv2Descriptor when compiled, see cmake/MorovinPlugin.cmake),
// with three things the framework's wrapper does not do.
//
// A guard in front of its state restore. The framework decodes a saved
// state's text, "<byte count>.<encoded bytes>", before the processor's own
// check sees a byte, and sizes its buffer from the count first: a negative
// count, or one that wraps to one, asks for SIZE_MAX bytes, and the
// std::bad_alloc would leave restore() through the C interface into the host.
// A text whose count its encoded bytes cannot fill is treated as no state.
//
// Answers to patch:Get. The wrapper ignores a host's request for "Link Ch";
// after its run() the entry point answers it with a patch:Set of the channel
// the instance publishes on, at the end of the output sequence.
//
// "Link Ch" as an integer. The description gives the property the range
// atom:Int (scripts/lv2-manifest.sh), and hosts that go by it take only
// values of that type; the wrapper writes every patch:Set value as a float,
// which the entry point turns into an int in place.
//
// The last two are the plug-in's (MOROVIN_LV2_LINK_CHANNEL): the empty effect
// of the benchmarks shares the entry point, and has no channel.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if MOROVIN_LV2_LINK_CHANNEL
#include "LinkParameter.h"
#include "RozeDireradid.h"

#include <lv2/atom/atom.h>
// The framework's copy of the LV2 headers is not a system header, and its
// C draws warnings from C++ compilers.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wparentheses", "-Wcast-align", "-Wzero-as-null-pointer-constant")
#include <lv2/atom/util.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cmath>
#include <new>
#include <string_view>
#endif

extern "C" const LV2_Descriptor* juceLv2Descriptor (uint32_t index);

namespace
{
// Whether the framework's decoder can take `text` without asking for more
// bytes than the text encodes. It reads the count as a signed int up to the
// first '.', six bits for every character after it; texts without a '.' it
// leaves alone.
bool countFitsText (const char* text, std::size_t size)
{
    const auto* end = text + size;
    const auto* nul = static_cast<const char*> (std::memchr (text, '\0', size));
    if (nul != nullptr)
        end = nul;
    const auto* dot = static_cast<const char*> (std::memchr (text, '.', (std::size_t) (end - text)));
    if (dot == nullptr)
        return true;

    const auto* p = text;
    while (p < dot && std::isspace ((unsigned char)*p))
        ++p;
    bool negative = false;
    if (p < dot && (*p == '-' || *p == '+'))
        negative = *p++ == '-';

    // A count past what the text can encode is refused before it can overflow.
    const auto encodedBytes = ((std::uint64_t) (end - dot - 1) * 6) / 8 + 1;
    std::uint64_t count = 0;
    for (; p < dot && std::isdigit ((unsigned char)*p); ++p)
    {
        count = count * 10 + (std::uint64_t) (*p - '0');
        if (count > encodedBytes)
            return false;
    }
    return ! negative || count == 0;
}

struct CheckedRetrieval
{
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;
};

const void* retrieveChecked (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& checked = *static_cast<const CheckedRetrieval*> (handle);
    const void* value = checked.retrieve (checked.handle, key, size, type, flags);
    if (value != nullptr && ! countFitsText (static_cast<const char*> (value), *size))
        return nullptr;
    return value;
}

const LV2_Descriptor& framework()
{
    static const LV2_Descriptor* const descriptor = juceLv2Descriptor (0);
    return *descriptor;
}

const LV2_State_Interface* frameworkState()
{
    static const auto* const state =
        static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
    return state;
}

LV2_State_Status restoreChecked (LV2_Handle instance,
                                 LV2_State_Retrieve_Function retrieve,
                                 LV2_State_Handle handle,
                                 uint32_t flags,
                                 const LV2_Feature* const* features)
{
    CheckedRetrieval checked { retrieve, handle };
    // Nothing the framework throws may cross the C interface.
    try
    {
        return frameworkState()->restore (instance, retrieveChecked, &checked, flags, features);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status saveUnchanged (LV2_Handle instance,
                                LV2_State_Store_Function store,
                                LV2_State_Handle handle,
                                uint32_t flags,
                                const LV2_Feature* const* features)
{
    return frameworkState()->save (instance, store, handle, flags, features);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface checkedState { saveUnchanged, restoreChecked };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return frameworkState() != nullptr ? &checkedState : nullptr;
    return framework().extension_data (uri);
}

#if MOROVIN_LV2_LINK_CHANNEL
//==============================================================================
// The ports as the description numbers them: no audio, so the atom ports first.
constexpr uint32_t inputPort = 0;
constexpr uint32_t outputPort = 1;

// The parameter's property, as the framework's wrapper names it too: the
// plug-in's URI, a colon and the identifier.
constexpr const char* linkChUri = linkparameter::lv2Uri;
constexpr std::string_view lv2PluginUri = JucePlugin_LV2URI;
static_assert (std::string_view (linkChUri).size()
                       == lv2PluginUri.size() + 1 + std::string_view (linkparameter::id).size()
                   && std::string_view (linkChUri).substr (0, lv2PluginUri.size()) == lv2PluginUri
                   && linkChUri[lv2PluginUri.size()] == ':',
               "the property's URI is the one the framework gives the parameter");

// What run() needs of one instance, all of it mapped and found when the host
// makes the instance, so that run() itself calls nothing of the host's.
struct InstanceLink
{
    RozeDireradidProcessor* processor = nullptr;
    const LV2_Atom_Sequence* input = nullptr;
    LV2_Atom_Sequence* output = nullptr;
    LV2_URID atomSequence = 0, atomObject = 0, atomBlank = 0, atomFloat = 0, atomInt = 0, atomUrid = 0;
    LV2_URID patchGet = 0, patchSet = 0, patchSubject = 0, patchProperty = 0, patchValue = 0;
    LV2_URID plugin = 0, linkCh = 0;
};

// The instances' links by handle, for the audio thread: the host's handle is
// the framework's own (its window reaches the framework's instance through
// it), so the entry point keeps its own table beside it. Without locks: a
// slot is claimed with a compare-and-swap, and a lookup stops only at a slot
// never used, so it walks past slots freed meanwhile. A host with more
// instances than slots runs the ones past them as the framework alone would.
class LinkTable
{
public:
    bool insert (LV2_Handle handle, InstanceLink* link)
    {
        for (auto i = start (handle), n = std::size_t { 0 }; n < slots.size(); ++n, i = next (i))
        {
            auto& slot = slots[i];
            auto key = slot.handle.load();
            if ((key == nullptr || key == freed()) && slot.handle.compare_exchange_strong (key, claimed()))
            {
                slot.link.store (link, std::memory_order_relaxed);
                slot.handle.store (handle, std::memory_order_release);
                return true;
            }
        }
        return false;
    }

    // The audio thread: a few atomic loads.
    InstanceLink* find (LV2_Handle handle) const noexcept
    {
        for (auto i = start (handle), n = std::size_t { 0 }; n < slots.size(); ++n, i = next (i))
        {
            const auto key = slots[i].handle.load (std::memory_order_acquire);
            if (key == handle)
                return slots[i].link.load (std::memory_order_relaxed);
            if (key == nullptr)
                return nullptr;
        }
        return nullptr;
    }

    InstanceLink* remove (LV2_Handle handle) noexcept
    {
        for (auto i = start (handle), n = std::size_t { 0 }; n < slots.size(); ++n, i = next (i))
        {
            auto& slot = slots[i];
            const auto key = slot.handle.load (std::memory_order_acquire);
            if (key == handle)
            {
                auto* link = slot.link.exchange (nullptr, std::memory_order_relaxed);
                slot.handle.store (freed(), std::memory_order_release);
                return link;
            }
            if (key == nullptr)
                return nullptr;
        }
        return nullptr;
    }

private:
    struct Slot
    {
        std::atomic<LV2_Handle> handle { nullptr };
        std::atomic<InstanceLink*> link { nullptr };
    };
    static_assert (std::atomic<LV2_Handle>::is_always_lock_free && std::atomic<InstanceLink*>::is_always_lock_free);

    // Two addresses no instance has.
    LV2_Handle claimed() const noexcept { return const_cast<Slot*> (&slots[0]); }
    LV2_Handle freed() const noexcept { return const_cast<Slot*> (&slots[1]); }

    std::size_t start (LV2_Handle handle) const noexcept
    {
        const auto bits = reinterpret_cast<std::uintptr_t> (handle);
        return (std::size_t) ((bits >> 4) ^ (bits >> 14)) & (slots.size() - 1);
    }
    std::size_t next (std::size_t i) const noexcept { return (i + 1) & (slots.size() - 1); }

    std::array<Slot, 1024> slots;
};

// Constant-initialised: ready before a host can call anything.
LinkTable links;

// Calls `visit` with each event of `sequence`, in order, while it returns true.
template<typename Sequence, typename Visit>
void forEachEvent (Sequence& sequence, Visit&& visit)
{
    for (auto* event = lv2_atom_sequence_begin (&sequence.body);
         ! lv2_atom_sequence_is_end (&sequence.body, sequence.atom.size, event);
         event = lv2_atom_sequence_next (event))
        if (! visit (*event))
            return;
}

// patch:Set of the channel, the value an atom:Int, as one event of a sequence.
struct ChannelEvent
{
    LV2_Atom_Event event;
    LV2_Atom_Object_Body object;
    LV2_Atom_Property_Body property;
    LV2_URID propertyValue;
    uint32_t propertyPad;
    LV2_Atom_Property_Body value;
    int32_t valueBody;
    uint32_t valuePad;
};
static_assert (sizeof (ChannelEvent) == 72 && sizeof (ChannelEvent) % 8 == 0);

const LV2_Atom_URID* uridOf (const LV2_Atom* atom, const InstanceLink& link)
{
    return atom != nullptr && atom->type == link.atomUrid && atom->size >= sizeof (LV2_URID)
               ? reinterpret_cast<const LV2_Atom_URID*> (atom)
               : nullptr;
}

bool isObject (const LV2_Atom& atom, const InstanceLink& link)
{
    return (atom.type == link.atomObject || atom.type == link.atomBlank) && atom.size >= sizeof (LV2_Atom_Object_Body);
}

// Whether the block's input asks for the channel: a patch:Get of the plug-in
// (no subject, or the plug-in) for all its properties or for "Link Ch".
bool asksForChannel (const InstanceLink& link)
{
    const auto* sequence = link.input;
    if (sequence == nullptr || sequence->atom.type != link.atomSequence)
        return false;
    bool asked = false;
    forEachEvent (*sequence,
                  [&] (const LV2_Atom_Event& event)
                  {
                      if (! isObject (event.body, link))
                          return true;
                      const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event.body);
                      if (object->body.otype != link.patchGet)
                          return true;
                      const LV2_Atom* subject = nullptr;
                      const LV2_Atom* property = nullptr;
                      lv2_atom_object_get (object, link.patchSubject, &subject, link.patchProperty, &property, 0);
                      const auto* subjectUrid = uridOf (subject, link);
                      const auto* propertyUrid = uridOf (property, link);
                      asked =
                          (subject == nullptr || (subjectUrid != nullptr && subjectUrid->body == link.plugin))
                          && (property == nullptr || (propertyUrid != nullptr && propertyUrid->body == link.linkCh));
                      return ! asked;
                  });
    return asked;
}

// The wrapper's patch:Sets of the channel carry the value as a float; the
// description says int. Same size, so in place. The wrapper writes its
// objects first, then the block's MIDI, which ends the search. Returns the
// bytes of the events after the objects: the block's MIDI.
uint32_t channelValuesAsInts (LV2_Atom_Sequence& sequence, const InstanceLink& link)
{
    uint32_t midiBytes = 0;
    forEachEvent (sequence,
                  [&] (LV2_Atom_Event& event)
                  {
                      if (! isObject (event.body, link))
                      {
                          const auto offset = reinterpret_cast<const uint8_t*> (&event)
                                              - reinterpret_cast<const uint8_t*> (&sequence.body);
                          midiBytes = sequence.atom.size - (uint32_t)offset;
                          return false;
                      }
                      const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event.body);
                      if (object->body.otype != link.patchSet)
                          return true;
                      const LV2_Atom* property = nullptr;
                      const LV2_Atom* value = nullptr;
                      lv2_atom_object_get (object, link.patchProperty, &property, link.patchValue, &value, 0);
                      const auto* propertyUrid = uridOf (property, link);
                      if (propertyUrid == nullptr || propertyUrid->body != link.linkCh || value == nullptr
                          || value->type != link.atomFloat || value->size != sizeof (float))
                          return true;
                      // The output buffer is the plug-in's to write.
                      auto* number = const_cast<LV2_Atom*> (value);
                      float channel = 0.0f;
                      std::memcpy (&channel, number + 1, sizeof channel);
                      const auto asInt = static_cast<int32_t> (std::lround (channel));
                      number->type = link.atomInt;
                      std::memcpy (number + 1, &asInt, sizeof asInt);
                      return true;
                  });
    return midiBytes;
}

// Appends a patch:Set of `channel` after the sequence's last event, at its
// time, if the space the host gave (`capacity`, as it set the port's size
// before the block) holds it.
void appendChannel (LV2_Atom_Sequence& sequence, uint32_t capacity, int channel, const InstanceLink& link)
{
    int64_t lastFrame = 0;
    forEachEvent (sequence,
                  [&] (const LV2_Atom_Event& event)
                  {
                      lastFrame = event.time.frames;
                      return true;
                  });

    // The framework's own bound: the whole sequence, header included.
    if ((std::size_t)capacity < sizeof (LV2_Atom) + sequence.atom.size + sizeof (ChannelEvent))
        return;

    ChannelEvent e {};
    e.event.time.frames = lastFrame;
    e.event.body.type = link.atomObject;
    e.event.body.size = (uint32_t)(sizeof (ChannelEvent) - sizeof (LV2_Atom_Event));
    e.object.id = 0;
    e.object.otype = link.patchSet;
    e.property.key = link.patchProperty;
    e.property.value.type = link.atomUrid;
    e.property.value.size = sizeof (LV2_URID);
    e.propertyValue = link.linkCh;
    e.value.key = link.patchValue;
    e.value.value.type = link.atomInt;
    e.value.value.size = sizeof (int32_t);
    e.valueBody = channel;

    auto* end = reinterpret_cast<uint8_t*> (&sequence) + sizeof (LV2_Atom) + lv2_atom_pad_size (sequence.atom.size);
    std::memcpy (end, &e, sizeof e);
    sequence.atom.size = lv2_atom_pad_size (sequence.atom.size) + (uint32_t)sizeof e;
}

LV2_Handle
    instantiate (const LV2_Descriptor*, double sampleRate, const char* bundle, const LV2_Feature* const* features)
{
    RozeDireradidProcessor::takeMadeOnThisThread();
    auto* handle = framework().instantiate (&framework(), sampleRate, bundle, features);
    auto* processor = RozeDireradidProcessor::takeMadeOnThisThread();
    if (handle == nullptr || processor == nullptr)
        return handle;

    const LV2_URID_Map* map = nullptr;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*> ((*f)->data);
    if (map == nullptr)
        return handle;

    auto* link = new (std::nothrow) InstanceLink;
    if (link == nullptr)
        return handle;
    const auto urid = [map] (const char* uri) { return map->map (map->handle, uri); };
    link->processor = processor;
    link->atomSequence = urid (LV2_ATOM__Sequence);
    link->atomObject = urid (LV2_ATOM__Object);
    link->atomBlank = urid (LV2_ATOM__Blank);
    link->atomFloat = urid (LV2_ATOM__Float);
    link->atomInt = urid (LV2_ATOM__Int);
    link->atomUrid = urid (LV2_ATOM__URID);
    link->patchGet = urid (LV2_PATCH__Get);
    link->patchSet = urid (LV2_PATCH__Set);
    link->patchSubject = urid (LV2_PATCH__subject);
    link->patchProperty = urid (LV2_PATCH__property);
    link->patchValue = urid (LV2_PATCH__value);
    link->plugin = urid (JucePlugin_LV2URI);
    link->linkCh = urid (linkChUri);
    if (! links.insert (handle, link))
        delete link;
    return handle;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    if (auto* link = links.find (handle))
    {
        if (port == inputPort)
            link->input = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port == outputPort)
            link->output = static_cast<LV2_Atom_Sequence*> (data);
    }
    framework().connect_port (handle, port, data);
}

// What run() adds before and after the framework's: the instance's link and
// the space the host gave, then the work on the output the framework wrote.
// Out of line, so that the cost gate (scripts/bench-gate.sh) counts them as ours.
__attribute__ ((noinline)) const InstanceLink* prepareReport (LV2_Handle handle, uint32_t& capacity)
{
    const auto* link = links.find (handle);
    capacity = link != nullptr && link->output != nullptr ? link->output->atom.size : 0u;
    return link;
}

// The framework's objects, if any, then the block's MIDI.
__attribute__ ((noinline)) void convertAndAnswer (const InstanceLink& link, uint32_t capacity)
{
    auto& output = *link.output;
    const auto midiBytes = channelValuesAsInts (output, link);
    const auto* input = link.input;
    if (input != nullptr && input->atom.size <= sizeof (LV2_Atom_Sequence_Body) + midiBytes)
        return;
    if (asksForChannel (link))
        appendChannel (output, capacity, link.processor->getPublishedChannel(), link);
}

__attribute__ ((noinline)) void reportChannel (const InstanceLink* link, uint32_t capacity)
{
    if (link == nullptr || link->output == nullptr || link->output->atom.type != link->atomSequence)
        return;
    // The plug-in hands back the block's MIDI and nothing more, whole or
    // shorter (the framework trims malformed events): an input no larger
    // than the MIDI that came back holds nothing else, no patch:Get either.
    // Most blocks have no object of the framework's before their MIDI and
    // such an input, and end here.
    const auto& output = *link->output;
    const auto* first = lv2_atom_sequence_begin (&output.body);
    const bool objects =
        ! lv2_atom_sequence_is_end (&output.body, output.atom.size, first) && isObject (first->body, *link);
    if (! objects && link->input != nullptr && link->input->atom.size <= output.atom.size)
        return;
    convertAndAnswer (*link, capacity);
}

// The audio thread: nothing here locks, allocates or calls the host.
void run (LV2_Handle handle, uint32_t frames)
{
    uint32_t capacity = 0;
    const auto* link = prepareReport (handle, capacity);
    framework().run (handle, frames);
    reportChannel (link, capacity);
}

void cleanup (LV2_Handle handle)
{
    delete links.remove (handle);
    framework().cleanup (handle);
}
#endif
} // namespace

// LV2_SYMBOL_EXPORT says extern "C" itself.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || juceLv2Descriptor (0) == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor = []
    {
        LV2_Descriptor d = framework();
#if MOROVIN_LV2_LINK_CHANNEL
        d.instantiate = instantiate;
        d.connect_port = connectPort;
        d.run = run;
        d.cleanup = cleanup;
#endif
        d.extension_data = extensionData;
        return d;
    }();
    return &descriptor;
}
