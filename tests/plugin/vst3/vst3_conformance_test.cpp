// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Loads the built VST3 module the way a host does, through the raw VST3
// interfaces only, and checks everything a host can read from it: exported
// entry points, factory, classes, buses, parameters, MIDI mapping, units and
// programs, and the editor view.
//
// Usage: vst3_conformance_test "<path to Morovin MIDI.so>" [gtest flags]
// (or set MOROVIN_VST3_MODULE).

#include "HostLists.h"
#include "LinkParameter.h"
#include "LinkView.h"
#include "raw_host.h"

#include "pluginterfaces/base/iplugincompatibility.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace rawhost;

namespace
{
//==============================================================================
// The module path: the first command-line argument that is not a flag.
// gtest_main keeps argv to itself, so it is read back from /proc.
std::string findModulePath()
{
    std::ifstream commandLine ("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    bool isProgramName = true;

    while (std::getline (commandLine, argument, '\0'))
    {
        if (isProgramName)
        {
            isProgramName = false;
            continue;
        }

        if (! argument.empty() && argument[0] != '-')
            return argument;
    }

    if (const char* fromEnvironment = std::getenv ("MOROVIN_VST3_MODULE"))
        return fromEnvironment;

    return {};
}

const std::string& modulePath()
{
    static const std::string path = findModulePath();
    return path;
}

constexpr const char* usage = "pass the path of the plug-in's .so as the first argument "
                              "(or set MOROVIN_VST3_MODULE)";

bool writeTextFile (const char* path, const std::string& text)
{
    std::ofstream file (path);
    file << text;
    file.flush();
    return static_cast<bool> (file);
}

// Every processor the module creates opens the plug-in's machine-wide
// shared-memory region and writes into it. Give this process a private, empty
// /dev/shm first, so the test neither touches the region of instances running
// elsewhere nor depends on what they left in it. Without the privileges for
// that the test still runs, against the machine's /dev/shm.
std::string isolateSharedMemory()
{
    // The first attempt asks only for a private mount namespace, which needs administrator rights;
    // if that is refused, the fallback below tries the same thing inside a new user namespace.
    if (unshare (CLONE_NEWNS) != 0)
    {
        // Unprivileged: a user namespace of our own may still allow the mount.
        const auto uid = std::to_string (getuid());
        const auto gid = std::to_string (getgid());

        if (unshare (CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string ("unshare: ") + std::strerror (errno);

        // An unprivileged process must deny setgroups before the kernel lets it write gid_map; the
        // result is ignored here, and a failure surfaces as a failed gid_map write instead.
        writeTextFile ("/proc/self/setgroups", "deny");

        // Each map sends the caller's own id to itself for a range of one id, so files inside the
        // namespace keep the same owner as outside it.
        if (! writeTextFile ("/proc/self/uid_map", uid + " " + uid + " 1")
            || ! writeTextFile ("/proc/self/gid_map", gid + " " + gid + " 1"))
            return "cannot write the user namespace's id maps";
    }

    // Recursively private propagation must come before the tmpfs mount; under shared propagation
    // the new /dev/shm would also appear in the parent namespace, which is the machine's.
    if (mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string ("making mounts private: ") + std::strerror (errno);

    // A fresh tmpfs is sticky and world-writable like a normal /dev/shm, and capped at one
    // mebibyte; it hides whatever the machine's /dev/shm holds for the rest of this process.
    if (mount ("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=1m") != 0)
        return std::string ("mounting a tmpfs on /dev/shm: ") + std::strerror (errno);

    // An empty string means isolation succeeded; any other value is a readable reason, which the
    // caller prints as a note only.
    return {};
}

// One module for the whole run, loaded the way a host loads it, once.
PluginModule* loadedModule = nullptr;

// Registered as a gtest global environment, so SetUp runs once before the first test and TearDown
// once after the last; tests reach the module only through loadedModule.
class ModuleEnvironment final : public testing::Environment
{
public:
    void SetUp() override
    {
        // With no path, loadedModule stays null; every ModuleTest then fails its own SetUp with
        // the usage text instead of the run aborting here.
        if (modulePath().empty())
            return;

        // Isolation happens before the module is constructed, so every instance created later sees
        // the private /dev/shm; failing to isolate is not an error.
        if (const auto problem = isolateSharedMemory(); ! problem.empty())
            std::fprintf (stderr, "note: using the machine's /dev/shm (%s)\n", problem.c_str());

        // The module object exists even when loading fails; ModuleTest checks isLoaded and reports
        // loadError per test.
        module = std::make_unique<PluginModule> (modulePath());
        loadedModule = module.get();
    }

    void TearDown() override
    {
        // The shared pointer is cleared before the module is destroyed, so it never points at a
        // freed module.
        loadedModule = nullptr;
        module.reset();
    }

private:
    std::unique_ptr<PluginModule> module;
};

// Adding the environment during static initialisation registers it before gtest_main runs any
// test; gtest takes ownership of the object.
[[maybe_unused]] testing::Environment* const moduleEnvironment =
    testing::AddGlobalTestEnvironment (new ModuleEnvironment);

//==============================================================================
class ModuleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so tests can use factory and
        // loadedModule without checking them again.
        ASSERT_FALSE (modulePath().empty()) << usage;
        ASSERT_NE (loadedModule, nullptr);
        ASSERT_TRUE (loadedModule->isLoaded()) << modulePath() << ": " << loadedModule->loadError();
        // The factory is borrowed from the shared module and is not released by the fixture.
        factory = loadedModule->getFactory();
    }

    IPluginFactory* factory = nullptr;
};

// A component and a controller, connected, as a host holds one instance.
class InstanceTest : public ModuleTest
{
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();

        // ASSERT in the base SetUp returns only from that function, so the derived SetUp must
        // check for a fatal failure itself before it touches loadedModule.
        if (HasFatalFailure())
            return;

        // Every test gets a new instance built from the one shared module, so state changed by one
        // test never reaches another.
        instance = std::make_unique<PluginInstance> (*loadedModule);
        ASSERT_TRUE (instance->isReady()) << instance->setupError();
        component = instance->getComponent();
        controller = instance->getController();
    }

    // The instance is destroyed after each test, well before the environment unloads the module it
    // came from.
    void TearDown() override { instance.reset(); }

    std::unique_ptr<PluginInstance> instance;
    // The component and controller pointers are borrowed from the instance and are valid only
    // while it lives.
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
};

// Collects mismatches of a long table so that a systematic fault reports a
// count and a few examples instead of thousands of failures.
class MismatchList
{
public:
    // Only the first maxShown problems are kept as text, but every call is counted, so the summary
    // reports the true number.
    void add (const std::string& problem)
    {
        if (problems.size() < maxShown)
            problems.push_back (problem);
        ++total;
    }

    bool empty() const { return total == 0; }

    std::string summary (std::size_t rowsChecked) const
    {
        std::ostringstream out;
        out << total << " of " << rowsChecked << " rows differ";

        for (const auto& problem : problems)
            out << "\n  " << problem;

        // A trailing "..." marks that more mismatches were counted than are listed.
        if (total > problems.size())
            out << "\n  ...";

        return out.str();
    }

private:
    static constexpr std::size_t maxShown = 12;
    std::vector<std::string> problems;
    std::size_t total = 0;
};

// The helper appends "field is X (want Y); " only on a mismatch, so an empty stream means every
// field matched; doubles are compared exactly with ==.
template<typename T>
void compareField (std::ostringstream& out, const char* field, const T& actual, const T& expected)
{
    if (! (actual == expected))
        out << field << " is " << actual << " (want " << expected << "); ";
}

//==============================================================================
TEST (ModuleExports, ExportsExactlyTheThreeEntryPoints)
{
    ASSERT_FALSE (modulePath().empty()) << usage;

    // The path is wrapped in single quotes for the shell; each quote inside it becomes '\'' (a'b
    // turns into 'a'\''b'), so no character of the path is interpreted.
    std::string quoted = "'";
    for (const char c : modulePath())
        quoted += (c == '\'') ? std::string ("'\\''") : std::string (1, c);
    quoted += "'";

    // Only symbols the module defines are listed, so imported functions do not count; stderr is
    // merged into the output so that nm's own error appears in the failure message.
    const auto command = "nm -D --defined-only " + quoted + " 2>&1";
    FILE* pipe = popen (command.c_str(), "r");
    ASSERT_NE (pipe, nullptr) << "cannot run nm";

    std::string output;
    char buffer[512];
    while (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
        output += buffer;

    // pclose returns nm's exit status, and zero is required before the output is trusted as a
    // symbol list.
    ASSERT_EQ (pclose (pipe), 0) << command << " failed:\n" << output;

    // Lines read "<address> <type> <name>[@<version>]".
    std::set<std::string> names;
    std::istringstream lines (output);
    std::string line;

    while (std::getline (lines, line))
    {
        std::istringstream fields (line);
        std::string address, type, name;

        // Lines that do not split into three fields are skipped.
        if (fields >> address >> type >> name)
            names.insert (name.substr (0, name.find ('@')));
    }

    const std::set<std::string> entryPoints { "GetPluginFactory", "ModuleEntry", "ModuleExit" };
    // Comparing the sets makes an extra export fail just as a missing one does.
    EXPECT_EQ (names, entryPoints) << "nm output:\n" << output;
}

//==============================================================================
TEST_F (ModuleTest, FactoryInfo)
{
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    EXPECT_EQ (fixedText (info.vendor), "Ostrevan");
    EXPECT_EQ (fixedText (info.url), "");
    EXPECT_EQ (fixedText (info.email), "");
    // The expected value of 16 is a single bit, so any other factory flag being set makes this
    // fail.
    EXPECT_EQ (info.flags, 16) << "Unicode class information, and no other factory flag";
}

// The count must match the three rows of classRows, which are indexed 0 to 2.
TEST_F (ModuleTest, FactoryListsThreeClasses) { EXPECT_EQ (factory->countClasses(), 3); }

//==============================================================================
struct ClassRow
{
    const char* label;
    // This is the index the factory is asked for; it is also the position of the row in classRows.
    int32 index;
    const char* category;
    const char* subCategories;
    // The expected class ID as 16 raw bytes, compared through hexId with the ID the factory
    // reports.
    unsigned char cid[16];
};

// Class ID: first word, second word, then manufacturer and plug-in code,
// each most significant byte first.
// clang-format off
const ClassRow classRows[] = {
    { "Component", 0, "Audio Module Class", "Fx",
      { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'Z', 'Q', 'V', 'R', 'D', 'o', 'Z', 'a' } },
    { "Controller", 1, "Component Controller Class", "Fx",
      { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'Z', 'Q', 'V', 'R', 'D', 'o', 'Z', 'a' } },
    { "Compatibility", 2, "Plugin Compatibility Class", "",
      { 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D, 'Z', 'Q', 'V', 'R', 'D', 'o', 'Z', 'a' } },
};
// clang-format on

// The fields of PClassInfo, PClassInfo2 and PClassInfoW in one form; the
// basic PClassInfo leaves the extended ones empty.
struct ClassView
{
    std::string cid, category, name;
    int32 cardinality = 0;
    // The extended flag is false only for a view built from the basic PClassInfo; expectClass
    // returns before the extended fields when it is false.
    bool extended = false;
    uint32 classFlags = 0;
    std::string subCategories, vendor, version, sdkVersion;
};

// Only the four fields that PClassInfo has are filled; the rest keep their defaults.
ClassView viewOf (const PClassInfo& info)
{
    ClassView view;
    view.cid = hexId (info.cid);
    view.category = fixedText (info.category);
    view.name = fixedText (info.name);
    view.cardinality = info.cardinality;
    return view;
}

ClassView viewOf (const PClassInfo2& info)
{
    return { hexId (info.cid),
             fixedText (info.category),
             fixedText (info.name),
             info.cardinality,
             true,
             info.classFlags,
             fixedText (info.subCategories),
             fixedText (info.vendor),
             fixedText (info.version),
             fixedText (info.sdkVersion) };
}

// The name, vendor and version strings are wide in PClassInfoW and go through toUtf8, while
// category and subCategories stay narrow in this struct and use fixedText.
ClassView viewOf (const PClassInfoW& info)
{
    return { hexId (info.cid),
             fixedText (info.category),
             toUtf8 (info.name),
             info.cardinality,
             true,
             info.classFlags,
             fixedText (info.subCategories),
             toUtf8 (info.vendor),
             toUtf8 (info.version),
             toUtf8 (info.sdkVersion) };
}

void expectClass (const ClassView& view, const ClassRow& row)
{
    // The row's bytes are viewed as a char array, so that both IDs go through the same hexId
    // formatting and are compared as text.
    EXPECT_EQ (view.cid, hexId (reinterpret_cast<const char*> (row.cid)));
    EXPECT_EQ (view.category, row.category);
    EXPECT_EQ (view.name, "Morovin MIDI");
    // 0x7FFFFFFF is the SDK's value for a class that can have any number of instances.
    EXPECT_EQ (view.cardinality, 0x7FFFFFFF);

    if (! view.extended)
        return;

    EXPECT_EQ (view.classFlags, 0u);
    EXPECT_EQ (view.subCategories, row.subCategories);
    EXPECT_EQ (view.vendor, "Ostrevan");
    EXPECT_EQ (view.version, "1.0.0");
    EXPECT_EQ (view.sdkVersion, "VST 3.7.12");
}

class FactoryClassTest : public ModuleTest, public testing::WithParamInterface<ClassRow>
{
};

// One row is checked through each factory interface in turn, each in its own scope with a trace,
// so a failure names the interface that gave the wrong answer.
TEST_P (FactoryClassTest, ClassInfoThroughAllThreeFactoryInterfaces)
{
    const auto& row = GetParam();

    {
        SCOPED_TRACE ("IPluginFactory::getClassInfo");
        PClassInfo info {};
        ASSERT_EQ (factory->getClassInfo (row.index, &info), kResultOk);
        expectClass (viewOf (info), row);
    }

    {
        SCOPED_TRACE ("IPluginFactory2::getClassInfo2");
        // A missing IPluginFactory2 ends the whole test here, so IPluginFactory3 is then left
        // unchecked.
        auto factory2 = queryInterface<IPluginFactory2> (factory);
        ASSERT_NE (factory2, nullptr);
        PClassInfo2 info {};
        ASSERT_EQ (factory2->getClassInfo2 (row.index, &info), kResultOk);
        expectClass (viewOf (info), row);
    }

    {
        SCOPED_TRACE ("IPluginFactory3::getClassInfoUnicode");
        auto factory3 = queryInterface<IPluginFactory3> (factory);
        ASSERT_NE (factory3, nullptr);
        PClassInfoW info {};
        ASSERT_EQ (factory3->getClassInfoUnicode (row.index, &info), kResultOk);
        expectClass (viewOf (info), row);
    }
}

// The name generator uses the row label, so each case shows up as
// Factory/FactoryClassTest.….Component, and so on.
INSTANTIATE_TEST_SUITE_P (Factory,
                          FactoryClassTest,
                          testing::ValuesIn (classRows),
                          [] (const testing::TestParamInfo<ClassRow>& row) { return std::string (row.param.label); });

//==============================================================================
TEST_F (ModuleTest, CompatibilityClassWritesAnEmptyJsonArray)
{
    TUID cid {};
    // Index 2 is the Compatibility row of classRows.
    ASSERT_TRUE (loadedModule->getClassId (2, cid));

    auto compatibility = createInstance<IPluginCompatibility> (*factory, cid);
    ASSERT_NE (compatibility, nullptr);

    auto stream = owned (new MemoryStream);
    ASSERT_EQ (compatibility->getCompatibilityJSON (stream), kResultOk);

    const std::string json (stream->data().begin(), stream->data().end());
    std::string withoutSpace;

    // All whitespace is dropped, so "[ ]" or "[]\n" pass as well as "[]".
    for (const char c : json)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            withoutSpace += c;

    EXPECT_EQ (withoutSpace, "[]") << "written: \"" << json << "\"";
}

//==============================================================================
TEST_F (InstanceTest, ComponentNamesClassOneAsItsController)
{
    TUID expected {}, actual {};
    ASSERT_TRUE (loadedModule->getClassId (1, expected));
    ASSERT_EQ (component->getControllerClassId (actual), kResultOk);
    // The IDs are compared as hex text, so a failure prints both IDs readably.
    EXPECT_EQ (hexId (actual), hexId (expected));
}

struct BusRow
{
    const char* label;
    Vst::MediaType media;
    Vst::BusDirection direction;
    int32 count;
    // The name is only read when count is above zero, because the loop skips rows with no bus.
    const char* name; // of bus 0, when there is one
};

const BusRow busRows[] = {
    { "audio input", Vst::kAudio, Vst::kInput, 0, nullptr },
    { "audio output", Vst::kAudio, Vst::kOutput, 0, nullptr },
    { "event input", Vst::kEvent, Vst::kInput, 1, "MIDI Input" },
    { "event output", Vst::kEvent, Vst::kOutput, 1, "MIDI Output" },
};

TEST_F (InstanceTest, ComponentHasOnlyOneMidiBusEachWay)
{
    for (const auto& row : busRows)
    {
        SCOPED_TRACE (row.label);
        EXPECT_EQ (component->getBusCount (row.media, row.direction), row.count);

        // There is no bus past the last one.
        Vst::BusInfo past {};
        // An index equal to count is the first invalid one; for a direction with no bus, index 0
        // must already be refused.
        EXPECT_NE (component->getBusInfo (row.media, row.direction, row.count, past), kResultOk);

        if (row.count == 0)
            continue;

        Vst::BusInfo info {};
        ASSERT_EQ (component->getBusInfo (row.media, row.direction, 0, info), kResultOk);
        EXPECT_EQ (info.mediaType, row.media);
        EXPECT_EQ (info.direction, row.direction);
        // Each event bus carries 16 channels, the same as the MIDI channel count used by the
        // parameter table.
        EXPECT_EQ (info.channelCount, 16);
        EXPECT_EQ (toUtf8 (info.name), row.name);
        EXPECT_EQ (info.busType, Vst::kMain);
        EXPECT_EQ (info.flags, static_cast<uint32> (Vst::BusInfo::kDefaultActive));
    }
}

TEST_F (InstanceTest, ProcessesOnly32BitSamplesWithoutLatencyOrTail)
{
    auto processor = queryInterface<Vst::IAudioProcessor> (component);
    ASSERT_NE (processor, nullptr);

    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample64), kResultFalse);
    EXPECT_EQ (processor->getLatencySamples(), 0u);
    EXPECT_EQ (processor->getTailSamples(), static_cast<uint32> (Vst::kNoTail));
}

//==============================================================================
struct ParameterRow
{
    int32 index;
    Vst::ParamID id;
    std::string title;
    int32 stepCount;
    double defaultValue;
    int32 flags;
};

// Controller c on channel ch maps to parameter id midiControllerBase + 130 × ch + c, both in the
// parameter table and in the MIDI mapping.
constexpr Vst::ParamID midiControllerBase = 0x6D636D00;
constexpr int midiChannels = 16;
// Controller numbers 128 and 129 are the SDK's kAfterTouch and kPitchBend, so each channel covers
// numbers 0 to 129.
constexpr int controllersPerChannel = 130; // 0..127, channel pressure, pitch bend

// The table has two fixed rows followed by 16 × 130 controller rows, 2082 in all, which the
// parameter test checks against the controller.
std::vector<ParameterRow> expectedParameters()
{
    using Info = Vst::ParameterInfo;

    // The link parameter's step count is the width of its channel range, and its default is
    // whatever linkparameter::normalised gives for the default channel.
    std::vector<ParameterRow> rows {
        { 0,
          linkparameter::vst3Id,
          linkparameter::name,
          linkparameter::maxChannel - linkparameter::minChannel,
          linkparameter::normalised (linkparameter::defaultChannel),
          Info::kCanAutomate },
        { 1, 1652125811, "Bypass", 1, 0.0, Info::kCanAutomate | Info::kIsBypass },
    };

    // Each row's index is the table size just before it is pushed, so indices run on consecutively
    // from 2 up to 2081.
    for (int channel = 0; channel < midiChannels; ++channel)
        for (int controller = 0; controller < controllersPerChannel; ++controller)
            rows.push_back (
                { static_cast<int32> (rows.size()),
                  midiControllerBase + static_cast<Vst::ParamID> (controllersPerChannel * channel + controller),
                  "MIDI CC " + std::to_string (channel) + "|" + std::to_string (controller),
                  0,
                  0.0,
                  0 });

    return rows;
}

// Exactly the table's parameters: none missing, none different, none extra.
TEST_F (InstanceTest, EveryParameterMatchesTheTable)
{
    const auto rows = expectedParameters();
    const auto count = controller->getParameterCount();
    // The literal 2082 and the generated table size are checked separately, so a fault in
    // expectedParameters cannot hide a wrong count.
    EXPECT_EQ (count, 2082);
    EXPECT_EQ (count, static_cast<int32> (rows.size()));
    MismatchList mismatches;

    for (const auto& row : rows)
    {
        std::ostringstream problem;

        // Rows past the reported count are listed as missing and are never queried.
        if (row.index >= count)
        {
            mismatches.add ("index " + std::to_string (row.index) + ": missing");
            continue;
        }

        Vst::ParameterInfo info {};

        if (controller->getParameterInfo (row.index, info) != kResultOk)
        {
            mismatches.add ("index " + std::to_string (row.index) + ": getParameterInfo failed");
            continue;
        }

        compareField (problem, "id", info.id, row.id);
        compareField (problem, "title", toUtf8 (info.title), row.title);
        compareField (problem, "units", toUtf8 (info.units), std::string());
        compareField (problem, "stepCount", info.stepCount, row.stepCount);
        compareField (problem, "default", info.defaultNormalizedValue, row.defaultValue);
        compareField (problem, "flags", info.flags, row.flags);
        compareField (problem, "unitId", info.unitId, static_cast<Vst::UnitID> (Vst::kRootUnitId));
        // A fresh instance starts at the defaults.
        compareField (problem, "value", controller->getParamNormalized (row.id), row.defaultValue);

        // One mismatch entry is made per row, holding every field of that row that differs.
        if (! problem.str().empty())
            mismatches.add ("index " + std::to_string (row.index) + " \"" + row.title + "\": " + problem.str());
    }

    EXPECT_TRUE (mismatches.empty()) << mismatches.summary (rows.size());
}

// A host's normalised value for "Link Ch", through process() as hosts hand
// over edits and automation: inside 0 to 1 it names the nearest channel;
// anything else names none and leaves the instance where it is, where
// clamping would move it to channel 1 or 32.
TEST_F (InstanceTest, ValuesThatNameNoChannelLeaveTheInstanceWhereItIs)
{
    auto processor = queryInterface<Vst::IAudioProcessor> (component);
    ASSERT_NE (processor, nullptr);
    // Both event buses are switched on before activation; the result of each call is ignored.
    component->activateBus (Vst::kEvent, Vst::kInput, 0, true);
    component->activateBus (Vst::kEvent, Vst::kOutput, 0, true);
    // The setup is real-time processing of 32-bit samples, blocks of at most 64 samples, at 48
    // kHz.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 64, 48000.0 };
    ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
    ASSERT_EQ (component->setActive (true), kResultOk);
    processor->setProcessing (true);

    auto changes = owned (new ParameterChanges);
    // The process data carries no buses or audio, only the input parameter changes, and its block
    // length is the maximum set up above.
    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = 64;
    data.inputParameterChanges = changes.get();
    // The link view opens the same shared region that the processor writes to, which is the
    // private /dev/shm when isolation succeeded.
    testcommon::LinkView link;
    ASSERT_TRUE (link.open());

    // One block, "Link Ch" set to `value` in it; the channel it published on.
    const auto publishedWith = [&] (double value)
    {
        changes->clear();
        // The change is placed at sample offset 0 of the block.
        changes->set (linkparameter::vst3Id, 0, value);
        std::int32_t before[MOROVIN_LINK_SLOT_COUNT];
        for (int c = 1; c <= MOROVIN_LINK_SLOT_COUNT; ++c)
            before[c - 1] = link.sequence (c);
        processor->process (data);
        int found = 0;
        for (int c = 1; c <= MOROVIN_LINK_SLOT_COUNT; ++c)
            if (link.sequence (c) != before[c - 1])
                found = found == 0 ? c : -1;
        return found;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // The table maps 0 to 1 and 1 to 32 in 31 steps, so 0.2 × 31 = 6.2 rounds to step 6, which is
    // channel 7; -0.0 counts as inside the range, while NaN, the infinities and values outside 0
    // to 1 must keep channel 3.
    const struct
    {
        double value;
        int channel;
    } cases[] = {
        { 0.0, 1 },  { 1.0, 32 },  { 6.0 / 31.0, 7 }, { 0.2, 7 },  { -0.0, 1 }, { nan, 3 },  { inf, 3 },
        { -inf, 3 }, { -0.01, 3 }, { 1.01, 3 },       { -1.0, 3 }, { 2.0, 3 },  { 33.0, 3 },
    };
    for (const auto& c : cases)
    {
        // Each case starts from channel 3, checked with ASSERT, so an expected 3 means the
        // instance stayed on the channel it already had and published there.
        ASSERT_EQ (publishedWith (linkparameter::normalised (3)), 3);
        EXPECT_EQ (publishedWith (c.value), c.channel) << c.value;
    }

    // Processing is stopped before deactivation, the reverse of the order used when starting.
    processor->setProcessing (false);
    component->setActive (false);
}

TEST_F (InstanceTest, NoParameterIsAProgramChange)
{
    std::vector<std::string> programChanges;

    for (int32 index = 0; index < controller->getParameterCount(); ++index)
    {
        Vst::ParameterInfo info {};
        ASSERT_EQ (controller->getParameterInfo (index, info), kResultOk) << "index " << index;

        if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
            programChanges.push_back (toUtf8 (info.title));
    }

    // gtest evaluates the streamed message only when the expectation fails, so front() is called
    // only when the list is not empty.
    EXPECT_TRUE (programChanges.empty()) << "first one: " << programChanges.front();
}

TEST_F (InstanceTest, MidiControllersMapToTheirParameters)
{
    auto mapping = queryInterface<Vst::IMidiMapping> (controller);
    ASSERT_NE (mapping, nullptr);

    struct Anchor
    {
        int16 channel;
        Vst::CtrlNumber controller;
        Vst::ParamID id;
    };

    // Worked out by hand: 0x6D636D00 = 1835232512, plus 130 per channel.
    const Anchor anchors[] = {
        { 0, Vst::kPitchBend, 1835232641 },
        { 0, Vst::kAfterTouch, 1835232640 },
        { 1, 0, 1835232642 },
        { 9, Vst::kCtrlModWheel, 1835233683 },
        { 15, Vst::kCtrlPolyModeOn, 1835234589 },
        { 15, Vst::kPitchBend, 1835234591 },
    };

    for (const auto& anchor : anchors)
    {
        Vst::ParamID id = 0;
        // Only bus index 0 is asked for, the single event input bus.
        EXPECT_EQ (mapping->getMidiControllerAssignment (0, anchor.channel, anchor.controller, id), kResultTrue)
            << "channel " << anchor.channel << ", controller " << anchor.controller;
        EXPECT_EQ (id, anchor.id) << "channel " << anchor.channel << ", controller " << anchor.controller;
    }

    MismatchList mismatches;

    // The full sweep covers all 2080 channel and controller pairs, including aftertouch and pitch
    // bend.
    for (int16 channel = 0; channel < midiChannels; ++channel)
    {
        for (Vst::CtrlNumber number = 0; number < controllersPerChannel; ++number)
        {
            const auto expected =
                midiControllerBase + static_cast<Vst::ParamID> (controllersPerChannel * channel + number);
            Vst::ParamID id = 0;
            const auto result = mapping->getMidiControllerAssignment (0, channel, number, id);

            if (result != kResultTrue || id != expected)
                mismatches.add ("channel " + std::to_string (channel) + ", controller " + std::to_string (number)
                                + ": result " + std::to_string (result) + ", id " + std::to_string (id) + " (want "
                                + std::to_string (expected) + ")");
        }
    }

    EXPECT_TRUE (mismatches.empty()) << mismatches.summary (static_cast<std::size_t> (midiChannels)
                                                            * controllersPerChannel);
}

//==============================================================================
constexpr Vst::ProgramListID programListId = 0x70727374;

TEST_F (InstanceTest, OneRootUnitUsingTheProgramList)
{
    auto units = queryInterface<Vst::IUnitInfo> (controller);
    ASSERT_NE (units, nullptr);
    // The ASSERT on the count means the unit is only read at index 0 when the controller reports
    // exactly one unit.
    ASSERT_EQ (units->getUnitCount(), 1);

    Vst::UnitInfo unit {};
    ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
    EXPECT_EQ (unit.id, Vst::kRootUnitId);
    EXPECT_EQ (unit.parentUnitId, Vst::kNoParentUnitId);
    EXPECT_EQ (toUtf8 (unit.name), "Root Unit");
    EXPECT_EQ (unit.programListId, programListId);
}

TEST_F (InstanceTest, OneProgramListWithOneUnnamedProgram)
{
    auto units = queryInterface<Vst::IUnitInfo> (controller);
    ASSERT_NE (units, nullptr);
    ASSERT_EQ (units->getProgramListCount(), 1);

    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (list.id, programListId);
    EXPECT_EQ (toUtf8 (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);

    // Pre-filled, so that a call that writes nothing cannot pass for "".
    Vst::String128 name;
    std::fill (std::begin (name), std::end (name), static_cast<char16> ('?'));
    // The last element is zeroed so that an untouched buffer reads as 127 '?' characters rather
    // than running past the end.
    name[127] = 0;

    ASSERT_EQ (units->getProgramName (programListId, 0, name), kResultOk);
    EXPECT_EQ (toUtf8 (name), "");
}

//==============================================================================
TEST_F (InstanceTest, EditorViewIsFixedAt300By200)
{
    // The view is only created and measured, never attached to a window,
    // so no display is needed.
    auto view = owned (controller->createView (Vst::ViewType::kEditor));
    ASSERT_NE (view, nullptr);

    ViewRect rect;
    ASSERT_EQ (view->getSize (&rect), kResultOk);
    EXPECT_EQ (rect.getWidth(), 300);
    EXPECT_EQ (rect.getHeight(), 200);
    EXPECT_EQ (view->canResize(), kResultFalse);
    // The view must accept X11 window embedding, the platform type that Linux hosts use.
    EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
}

//==============================================================================
// A project file can hold anything. Hostile states handed to the component
// on a thread with a small stack, as many hosts restore on worker threads,
// must come back, leave the channel as it was, and keep the next save small.
std::vector<char> stateBlob (const std::string& text)
{
    // The length counts the terminating NUL that is added after the text.
    const auto length = static_cast<uint32> (text.size() + 1);
    // The blob is four marker bytes, then the length as 32 bits least significant byte first, then
    // the text and a NUL; a 10-character text gives the length bytes 0x0B, 0, 0, 0.
    std::vector<char> blob { 'V', 'C', '2', '!' };
    for (int i = 0; i < 4; ++i)
        blob.push_back (static_cast<char> (length >> (8 * i)));
    blob.insert (blob.end(), text.begin(), text.end());
    blob.push_back (0);
    return blob;
}

std::string repeat (const std::string& text, int times)
{
    std::string result;
    result.reserve (text.size() * static_cast<std::size_t> (times));
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

IPtr<MemoryStream> streamOf (const std::vector<char>& bytes)
{
    auto stream = owned (new MemoryStream);
    int32 written = 0;
    // The byte count written is not checked; the stream is then rewound so that setState reads it
    // from the start.
    stream->write (const_cast<char*> (bytes.data()), static_cast<int32> (bytes.size()), &written);
    stream->seek (0, IBStream::kIBSeekSet, nullptr);
    return stream;
}

// Runs `call` on a thread with a stack of `stackBytes` and waits for it.
template<typename Call>
bool runOnSmallStack (std::size_t stackBytes, Call call)
{
    struct Job
    {
        Call* call;
        // The static function matches pthread's start signature; job lives on the caller's stack,
        // which stays valid because the caller joins the thread before returning.
        static void* run (void* job)
        {
            (*static_cast<Job*> (job)->call)();
            return nullptr;
        }
    } job { &call };

    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    // The return value is ignored, so a size the system refuses leaves its default stack size in
    // place.
    pthread_attr_setstacksize (&attributes, stackBytes);
    pthread_t thread;
    const auto started = pthread_create (&thread, &attributes, &Job::run, &job) == 0;
    pthread_attr_destroy (&attributes);
    return started && pthread_join (thread, nullptr) == 0;
}

TEST_F (InstanceTest, HostileStatesOnASmallStackAreRefused)
{
    struct Row
    {
        const char* label;
        std::string text;
    };
    // Every hostile row except the 100,000-element one hides a valid channel-12 parameter, so a
    // saved channel 7 shows the whole state was refused, not partly applied.
    const std::string channel12 = "<PARAM id=\"linkCh\" value=\"12\"/>";
    const Row rows[] = {
        { "2,000 nested elements in PARAMS",
          "<PARAMS>" + repeat ("<a>", 2000) + channel12 + repeat ("</a>", 2000) + "</PARAMS>" },
        { "2,000 nested PARAMs",
          "<PARAMS>" + repeat ("<PARAM>", 2000) + channel12 + repeat ("</PARAM>", 2000) + "</PARAMS>" },
        { "100,000 nested elements", "<PARAMS>" + repeat ("<a>", 100000) + repeat ("</a>", 100000) + "</PARAMS>" },
        { "400,000 unknown PARAMs", "<PARAMS>" + repeat ("<PARAM id=\"x\"/>", 400000) + channel12 + "</PARAMS>" },
    };

    // Channel 7 first, through the same interface.
    const auto seven =
        stateBlob ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"linkCh\" value=\"7.0\"/></PARAMS>");
    // Channel 7 is set through a normal state first; every hostile row must then leave this value
    // in place.
    ASSERT_EQ (component->setState (streamOf (seven)), kResultOk);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        const auto blob = stateBlob (row.text);
        auto stream = streamOf (blob);
        // The stack is 256 KiB, and the result of setState is ignored: what matters is that it
        // returns, because overflowing the stack would end the whole test process.
        ASSERT_TRUE (runOnSmallStack (std::size_t { 256 } * 1024, [&] { component->setState (stream); }));

        auto saved = owned (new MemoryStream);
        ASSERT_EQ (component->getState (saved), kResultOk);
        const std::string text (saved->data().begin(), saved->data().end());
        // The saved state must still hold channel 7 as its last parameter before the closing tag.
        EXPECT_NE (text.find ("<PARAM id=\"linkCh\" value=\"7.0\"/></PARAMS>"), std::string::npos);
        // A save under 1024 bytes shows that none of the hostile content was kept in the
        // instance's state.
        EXPECT_LT (saved->data().size(), 1024u) << "the next save grew";
    }
}

} // namespace
