// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The LV2 module's entry point: the framework's descriptor (its lv2_descriptor
// is renamed juceLv2Descriptor when compiled, see cmake/MorovinPlugin.cmake),
// with a guard in front of its state restore. The framework decodes a saved
// state's text, "<byte count>.<encoded bytes>", before the processor's own
// check sees a byte, and sizes its buffer from the count first: a negative
// count, or one that wraps to one, asks for SIZE_MAX bytes, and the
// std::bad_alloc would leave restore() through the C interface into the host.
// A text whose count its encoded bytes cannot fill is treated as no state.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || juceLv2Descriptor (0) == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor = []
    {
        LV2_Descriptor d = framework();
        d.extension_data = extensionData;
        return d;
    }();
    return &descriptor;
}
