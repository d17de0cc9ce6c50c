// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "raw_host.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rawhost
{
namespace
{
// Encodes one code point as one to four UTF-8 bytes by its range. For example, U+00E9 is below
// 0x800, so it becomes 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9.
void appendUtf8 (std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out += static_cast<char> (c);
    }
    else if (c < 0x800)
    {
        out += static_cast<char> (0xC0 | (c >> 6));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char> (0xE0 | (c >> 12));
        out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xF0 | (c >> 18));
        out += static_cast<char> (0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
}
} // namespace

// Stops at the first NUL or after `capacity` units, whichever comes first, so a field that fills
// its whole array still ends.
std::string toUtf8 (const char16* text, std::size_t capacity)
{
    std::string out;

    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i)
    {
        char32_t c = static_cast<char16_t> (text[i]);

        // The i + 1 < capacity check keeps the look-ahead inside the field. A high surrogate in
        // the last unit, or one not followed by a low surrogate, goes to appendUtf8 as it is.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < capacity)
        {
            const char32_t low = static_cast<char16_t> (text[i + 1]);

            if (low >= 0xDC00 && low < 0xE000)
            {
                // Joins the pair into one code point. For example, 0xD83D and 0xDE00 give 0x10000
                // + (0x3D << 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                // Skips the low unit that was just used, so it is not encoded a second time.
                ++i;
            }
        }

        appendUtf8 (out, c);
    }

    return out;
}

// Reads exactly 16 bytes and gives 32 characters. Each `digits` buffer holds two hex digits plus
// the NUL.
std::string hexId (const char* id)
{
    std::string out;
    char digits[3];

    for (int i = 0; i < 16; ++i)
    {
        // The cast to unsigned char makes a byte such as 0xAB print as "AB" and not as a
        // sign-extended negative value.
        std::snprintf (digits, sizeof (digits), "%02X", static_cast<unsigned char> (id[i]));
        out += digits;
    }

    return out;
}

//==============================================================================
tresult PLUGIN_API HostApplication::getName (Vst::String128 name)
{
    // The static_assert keeps the copy within String128. The loop runs to sizeof, so it also
    // copies the terminating NUL, widening each ASCII byte to one UTF-16 unit.
    static constexpr char hostName[] = "Raw VST3 test host";
    static_assert (sizeof (hostName) <= 128);

    for (std::size_t i = 0; i < sizeof (hostName); ++i)
        name[i] = static_cast<char16> (hostName[i]);

    return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance (TUID, TUID, void** obj)
{
    // Messages and attribute lists are not needed: the component and the
    // controller are connected directly.
    *obj = nullptr;
    return kNotImplemented;
}

//==============================================================================
tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytes < 0)
        return kInvalidArgument;

    // Gives 0 when a seek has put `position` past the end, so the subtraction cannot wrap. For
    // example, with 10 bytes, position 8 and numBytes 5, count is 2 and position becomes 10.
    const auto available = bytes.size() - std::min (position, bytes.size());
    const auto count = std::min (static_cast<std::size_t> (numBytes), available);

    if (count > 0)
        std::memcpy (buffer, bytes.data() + position, count);

    position += count;

    if (numBytesRead != nullptr)
        *numBytesRead = static_cast<int32> (count);

    // At the end of the data the result is still kResultOk, with 0 bytes read.
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    // A positive count needs a buffer. A count of zero is accepted with any pointer.
    if (numBytes < 0 || (numBytes > 0 && buffer == nullptr))
        return kInvalidArgument;

    const auto count = static_cast<std::size_t> (numBytes);

    // Grows the data to reach the write. A gap left by seeking past the end is zero-filled. For
    // example, with 4 bytes and position 6, writing 2 bytes resizes to 8 and bytes 4 and 5 become
    // 0.
    if (bytes.size() < position + count)
        bytes.resize (position + count);

    if (count > 0)
        std::memcpy (bytes.data() + position, buffer, count);

    position += count;

    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
{
    int64 base = 0;

    switch (mode)
    {
        case kIBSeekSet:
            base = 0;
            break;
        case kIBSeekCur:
            base = static_cast<int64> (position);
            break;
        case kIBSeekEnd:
            base = static_cast<int64> (bytes.size());
            break;
        default:
            return kInvalidArgument;
    }

    // Rejects only targets before the start. A target past the end is kept, and read and write
    // handle it.
    if (base + pos < 0)
        return kInvalidArgument;

    position = static_cast<std::size_t> (base + pos);

    if (result != nullptr)
        *result = static_cast<int64> (position);

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;

    *pos = static_cast<int64> (position);
    return kResultOk;
}

//==============================================================================
PluginModule::PluginModule (const std::string& path) : host (owned (new HostApplication))
{
    // Kept mapped after dlclose: what the module still references at exit
    // would otherwise look leaked to LeakSanitizer once its memory is gone.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);

    // dlerror may return null, so the message falls back to a fixed text.
    if (handle == nullptr)
    {
        const char* reason = dlerror();
        error = "dlopen failed: " + std::string (reason != nullptr ? reason : "unknown error");
        return;
    }

    using EntryFunction = bool (*) (void*);
    using FactoryFunction = IPluginFactory*(PLUGIN_API*)();

    auto entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory"));

    // All three entry points must exist before anything runs, although ModuleExit is only looked
    // up again in the destructor.
    if (entry == nullptr || getFactory == nullptr || dlsym (handle, "ModuleExit") == nullptr)
    {
        error = "the module lacks ModuleEntry, ModuleExit or GetPluginFactory";
        return;
    }

    if (! entry (handle))
    {
        error = "ModuleEntry returned false";
        return;
    }

    // Set only after ModuleEntry succeeded, so the destructor calls ModuleExit only for a module
    // that was entered.
    entered = true;

    // GetPluginFactory hands over one reference to the caller.
    factory = owned (getFactory());

    if (factory == nullptr)
        error = "GetPluginFactory returned null";
}

PluginModule::~PluginModule()
{
    // Releases the factory reference while the module is still entered, before ModuleExit and
    // dlclose.
    factory = nullptr;

    if (entered)
    {
        using ExitFunction = bool (*)();
        if (auto exitModule = reinterpret_cast<ExitFunction> (dlsym (handle, "ModuleExit")))
            exitModule();
    }

    if (handle != nullptr)
        dlclose (handle);
}

bool PluginModule::getClassId (int32 index, TUID result) const
{
    PClassInfo info {};

    if (factory == nullptr || factory->getClassInfo (index, &info) != kResultOk)
    {
        // On failure `result` is zeroed, so a caller that ignores the return value gets an empty
        // TUID.
        std::memset (result, 0, sizeof (TUID));
        return false;
    }

    std::memcpy (result, info.cid, sizeof (TUID));
    return true;
}

//==============================================================================
PluginInstance::PluginInstance (const PluginModule& module) : handler (owned (new ComponentHandler))
{
    auto* factory = module.getFactory();
    TUID componentId {}, controllerId {};

    // Factory class 0 is taken as the component and class 1 as the controller.
    if (factory == nullptr || ! module.getClassId (0, componentId) || ! module.getClassId (1, controllerId))
    {
        error = "the factory does not list a component and a controller class";
        return;
    }

    component = createInstance<Vst::IComponent> (*factory, componentId);
    controller = createInstance<Vst::IEditController> (*factory, controllerId);

    if (component == nullptr || controller == nullptr)
    {
        error = "creating the component or the controller failed";
        return;
    }

    // Each initialize result is kept on its own, so the destructor terminates only what actually
    // initialised.
    componentInitialised = component->initialize (module.getHost()) == kResultOk;
    controllerInitialised = controller->initialize (module.getHost()) == kResultOk;

    if (! componentInitialised || ! controllerInitialised)
    {
        error = "initialize() of the component or the controller failed";
        return;
    }

    componentPoint = queryInterface<Vst::IConnectionPoint> (component);
    controllerPoint = queryInterface<Vst::IConnectionPoint> (controller);

    if (componentPoint == nullptr || controllerPoint == nullptr)
    {
        error = "the component or the controller has no IConnectionPoint";
        return;
    }

    // The controller learns its parameters only once the two are connected.
    const auto componentSide = componentPoint->connect (controllerPoint);
    const auto controllerSide = controllerPoint->connect (componentPoint);
    // Set even when a connect call failed, so the destructor disconnects both sides whatever the
    // outcome.
    connected = true;

    if (componentSide != kResultOk || controllerSide != kResultOk)
    {
        error = "connecting the component and the controller failed";
        return;
    }

    if (controller->setComponentHandler (handler) != kResultOk)
    {
        error = "setComponentHandler failed";
        return;
    }

    // Reached only when every step above succeeded. Any earlier return leaves `error` set and
    // `ready` false.
    ready = true;
}

// Tears down in reverse order of setup: disconnect, drop the connection points, detach the
// handler, terminate the controller and then the component, and only then release both.
PluginInstance::~PluginInstance()
{
    if (connected)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    componentPoint = nullptr;
    controllerPoint = nullptr;

    if (controller != nullptr)
    {
        controller->setComponentHandler (nullptr);

        if (controllerInitialised)
            controller->terminate();
    }

    if (component != nullptr && componentInitialised)
        component->terminate();

    controller = nullptr;
    component = nullptr;
}

std::string modulePath (std::string bundle)
{
    // Trailing slashes are stripped, but a lone "/" is kept.
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    // When there is no '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole string
    // is the name.
    const auto name = bundle.substr (bundle.find_last_of ('/') + 1);
    // Only a name ending in ".vst3" with at least one character before it is treated as a bundle.
    if (name.size() < 6 || name.compare (name.size() - 5, 5, ".vst3") != 0)
        return bundle;
    utsname machine {};
    if (uname (&machine) != 0)
        return bundle;
    // For example, "/x/Foo.vst3/" on a machine reporting x86_64 gives
    // "/x/Foo.vst3/Contents/x86_64-linux/Foo.so".
    return bundle + "/Contents/" + machine.machine + "-linux/" + name.substr (0, name.size() - 5) + ".so";
}
} // namespace rawhost
