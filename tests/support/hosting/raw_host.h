// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// A minimal VST3 host written against the SDK's interface headers alone:
// it loads a module, answers the few host callbacks the plug-in needs, and
// owns one connected component/controller pair.
#pragma once

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace rawhost
{
using namespace Steinberg;

// UTF-8 text of a NUL-terminated UTF-16 field of at most `capacity` units.
std::string toUtf8 (const char16* text, std::size_t capacity);

template<std::size_t N>
std::string toUtf8 (const char16 (&text)[N])
{
    return toUtf8 (text, N);
}

// Text of a NUL-terminated 8-bit field of at most N bytes.
template<std::size_t N>
std::string fixedText (const char8 (&text)[N])
{
    std::size_t length = 0;
    while (length < N && text[length] != 0)
        ++length;
    return std::string (text, length);
}

// The 16 bytes of a class or interface ID as upper-case hex.
std::string hexId (const char* id);

// The shared object inside a bundle folder, in the folder of this machine's
// architecture (Contents/<uname -m>-linux); any other path as it is.
std::string modulePath (std::string bundle);

// Reference counting and queryInterface of a host-side object that
// implements one interface.
template<typename Interface>
class HostObject : public Interface
{
public:
    virtual ~HostObject() = default;

    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --refCount;
        if (left == 0)
            delete this;
        return left;
    }

    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (requested, FUnknown::iid.toTUID())
            || FUnknownPrivate::iidEqual (requested, Interface::iid.toTUID()))
        {
            addRef();
            *obj = static_cast<Interface*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

private:
    std::atomic<uint32> refCount { 1 };
};

class HostApplication final : public HostObject<Vst::IHostApplication>
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override;
    tresult PLUGIN_API createInstance (TUID cid, TUID iid, void** obj) override;
};

// Accepts every edit and restart request and ignores them.
class ComponentHandler final : public HostObject<Vst::IComponentHandler>
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
};

class MemoryStream final : public HostObject<IBStream>
{
public:
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell (int64* pos) override;

    const std::vector<char>& data() const { return bytes; }

private:
    std::vector<char> bytes;
    std::size_t position = 0;
};

// dlopen()s a module, runs its entry point and holds its factory; the
// destructor releases the factory, runs the exit point and unloads.
class PluginModule
{
public:
    explicit PluginModule (const std::string& path);
    ~PluginModule();

    PluginModule (const PluginModule&) = delete;
    PluginModule& operator= (const PluginModule&) = delete;

    bool isLoaded() const { return factory != nullptr; }
    const std::string& loadError() const { return error; }

    IPluginFactory* getFactory() const { return factory.get(); }
    HostApplication* getHost() const { return host.get(); }

    // The class ID of factory class `index` (empty TUID if there is none).
    bool getClassId (int32 index, TUID result) const;

private:
    void* handle = nullptr;
    bool entered = false;
    IPtr<IPluginFactory> factory;
    IPtr<HostApplication> host;
    std::string error;
};

// A component (factory class 0) and its controller (class 1), initialised
// with the host context and connected through their connection points, the
// way a host sets up one plug-in instance.
class PluginInstance
{
public:
    explicit PluginInstance (const PluginModule& module);
    ~PluginInstance();

    PluginInstance (const PluginInstance&) = delete;
    PluginInstance& operator= (const PluginInstance&) = delete;

    bool isReady() const { return ready; }
    const std::string& setupError() const { return error; }

    Vst::IComponent* getComponent() const { return component.get(); }
    Vst::IEditController* getController() const { return controller.get(); }

private:
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    IPtr<ComponentHandler> handler;
    bool componentInitialised = false, controllerInitialised = false, connected = false;
    bool ready = false;
    std::string error;
};

// Asks `unknown` for interface I; null when it does not offer it.
template<typename I>
IPtr<I> queryInterface (FUnknown* unknown)
{
    void* obj = nullptr;
    if (unknown == nullptr || unknown->queryInterface (I::iid, &obj) != kResultOk || obj == nullptr)
        return {};
    return owned (static_cast<I*> (obj));
}

// Creates an instance of factory class `cid` as interface I; null on failure.
template<typename I>
IPtr<I> createInstance (IPluginFactory& factory, const TUID cid)
{
    void* obj = nullptr;
    if (factory.createInstance (cid, I::iid, &obj) != kResultOk || obj == nullptr)
        return {};
    return owned (static_cast<I*> (obj));
}

} // namespace rawhost
