// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// The LV2 bundle as a host reads it, through lilv: what it is listed as, its
// ports, its parameter, its window; and the build step that writes the
// description, which loads the module and so must keep to a private /dev/shm.
#include "LinkParameter.h"
#include "morovin/link_reader.h"

#include <lilv/lilv.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

#define LV2_CORE "http://lv2plug.in/ns/lv2core#"
#define LV2_ATOM "http://lv2plug.in/ns/ext/atom#"
#define LV2_PATCH "http://lv2plug.in/ns/ext/patch#"

constexpr const char* pluginUri = "urn:ostrevan:morovin-midi";

std::string environment (const char* name)
{
    const char* value = std::getenv (name);
    if (value == nullptr || *value == '\0')
        ADD_FAILURE() << name << " is not set";
    return value != nullptr ? value : "";
}

std::string text (const LilvNode* node)
{
    return node != nullptr && lilv_node_as_string (node) != nullptr ? lilv_node_as_string (node) : "";
}

struct NodeDeleter
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

struct NodesDeleter
{
    void operator() (LilvNodes* nodes) const { lilv_nodes_free (nodes); }
};
using Nodes = std::unique_ptr<LilvNodes, NodesDeleter>;

std::set<std::string> strings (const LilvNodes* nodes)
{
    std::set<std::string> result;
    LILV_FOREACH (nodes, i, nodes)
    result.insert (text (lilv_nodes_get (nodes, i)));
    return result;
}

// One lilv world with the build's bundle and the LV2 specifications the
// system has (which give the class hierarchy), but no other copy of the
// plug-in: a package installed on this machine must not answer for the build.
class Lv2Bundle : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bundle = fs::path (environment ("MOROVIN_TEST_LV2_BUNDLE"));
        searchPath = fs::temp_directory_path() / ("morovin-lv2-path-" + std::to_string (getpid()));
        fs::create_directories (searchPath);
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator ("/usr/lib/lv2", ignored))
            if (entry.path().filename() != bundle.filename())
                fs::create_directory_symlink (entry.path(), searchPath / entry.path().filename());
        fs::create_directory_symlink (bundle, searchPath / bundle.filename());

        world = lilv_world_new();
        LilvNode* path = lilv_new_string (world, searchPath.c_str());
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free (path);
        lilv_world_load_all (world);
    }

    static void TearDownTestSuite()
    {
        lilv_world_free (world);
        world = nullptr;
        std::error_code ignored;
        fs::remove_all (searchPath, ignored);
    }

    static Node uri (const char* value) { return Node (lilv_new_uri (world, value)); }

    static const LilvPlugin* plugin()
    {
        const Node node = uri (pluginUri);
        return lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node.get());
    }

    // Every value of one property of a subject, as text.
    static std::set<std::string> values (const LilvNode* subject, const char* property)
    {
        const Node predicate = uri (property);
        return strings (Nodes (lilv_world_find_nodes (world, subject, predicate.get(), nullptr)).get());
    }

    static inline LilvWorld* world = nullptr;
    static inline fs::path bundle;
    static inline fs::path searchPath;
};

TEST_F (Lv2Bundle, IsListedAsAMidiPluginWithOneMidiInputAndOneMidiOutput)
{
    const LilvPlugin* p = plugin();
    ASSERT_NE (p, nullptr) << pluginUri << " is not in " << bundle;
    EXPECT_TRUE (lilv_plugin_verify (p));

    EXPECT_EQ (text (lilv_plugin_class_get_uri (lilv_plugin_get_class (p))), LV2_CORE "MIDIPlugin");
    EXPECT_EQ (text (Node (lilv_plugin_get_name (p)).get()), "Morovin MIDI");
    EXPECT_EQ (text (Node (lilv_plugin_get_author_name (p)).get()), "Ostrevan");
    // No empty address that would resolve to the description file itself.
    EXPECT_EQ (lilv_plugin_get_author_homepage (p), nullptr);
    EXPECT_EQ (lilv_plugin_get_author_email (p), nullptr);

    // The module a host loads is the one in this bundle.
    const std::string bundleUri = text (lilv_plugin_get_bundle_uri (p));
    EXPECT_NE (bundleUri.find ("/morovin-midi.lv2/"), std::string::npos) << bundleUri;
    EXPECT_EQ (text (lilv_plugin_get_library_uri (p)), bundleUri + "morovin-midi.so");

    const Node input = uri (LV2_CORE "InputPort");
    const Node output = uri (LV2_CORE "OutputPort");
    const Node audio = uri (LV2_CORE "AudioPort");
    const Node cv = uri (LV2_CORE "CVPort");
    const Node atom = uri (LV2_ATOM "AtomPort");
    const Node midi = uri ("http://lv2plug.in/ns/ext/midi#MidiEvent");

    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (p, audio.get(), nullptr), 0u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (p, cv.get(), nullptr), 0u);

    struct MidiPorts
    {
        int inputs = 0;
        int outputs = 0;
    } midiPorts;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (p); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (p, i);
        if (! lilv_port_is_a (p, port, atom.get()))
            continue;
        EXPECT_TRUE (lilv_port_supports_event (p, port, midi.get())) << "atom port " << i;
        if (lilv_port_is_a (p, port, input.get()))
            ++midiPorts.inputs;
        if (lilv_port_is_a (p, port, output.get()))
            ++midiPorts.outputs;
    }
    EXPECT_EQ (midiPorts.inputs, 1);
    EXPECT_EQ (midiPorts.outputs, 1);

    // A host that offers these three can instantiate it; nothing else is required.
    const std::set<std::string> required = strings (Nodes (lilv_plugin_get_required_features (p)).get());
    EXPECT_EQ (required,
               (std::set<std::string> { "http://lv2plug.in/ns/ext/urid#map",
                                        "http://lv2plug.in/ns/ext/options#options",
                                        "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength" }));
}

TEST_F (Lv2Bundle, LinkChIsAParameterHostsCanShowAndWrite)
{
    const LilvPlugin* p = plugin();
    ASSERT_NE (p, nullptr);
    const std::string parameter = linkparameter::lv2Uri;

    EXPECT_EQ (values (lilv_plugin_get_uri (p), LV2_PATCH "writable"), std::set<std::string> { parameter });
    EXPECT_EQ (values (lilv_plugin_get_uri (p), LV2_PATCH "readable"), std::set<std::string> { parameter });

    const Node subject = uri (parameter.c_str());
    EXPECT_EQ (values (subject.get(), "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"),
               std::set<std::string> { LV2_CORE "Parameter" });
    EXPECT_EQ (values (subject.get(), "http://www.w3.org/2000/01/rdf-schema#label"),
               std::set<std::string> { "Link Ch" });
    // An integer, as hosts read it: Ardour and Qtractor by the range (and
    // then a patch:Set's value must be an atom:Int), others by the port property.
    EXPECT_EQ (values (subject.get(), "http://www.w3.org/2000/01/rdf-schema#range"),
               std::set<std::string> { LV2_ATOM "Int" });
    EXPECT_EQ (values (subject.get(), LV2_CORE "portProperty"), std::set<std::string> { LV2_CORE "integer" });

    // The 32 channels of the region, starting on the first, as integers:
    // a host that reads an Int property's bounds as ints reads 0 for "1.0".
    struct Bound
    {
        const char* property;
        int value;
    };
    for (const Bound& bound : { Bound { LV2_CORE "minimum", 1 },
                                Bound { LV2_CORE "maximum", MOROVIN_LINK_SLOT_COUNT },
                                Bound { LV2_CORE "default", 1 } })
    {
        const Node predicate = uri (bound.property);
        const Node value (lilv_world_get (world, subject.get(), predicate.get(), nullptr));
        ASSERT_NE (value, nullptr) << bound.property;
        EXPECT_TRUE (lilv_node_is_int (value.get())) << bound.property << " is " << text (value.get());
        EXPECT_EQ (lilv_node_as_int (value.get()), bound.value) << bound.property;
    }
}

TEST_F (Lv2Bundle, OffersItsWindowAndNoEmptyPreset)
{
    const LilvPlugin* p = plugin();
    ASSERT_NE (p, nullptr);

    LilvUIs* uis = lilv_plugin_get_uis (p);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const LilvUI* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    const Node x11 = uri ("http://lv2plug.in/ns/extensions/ui#X11UI");
    EXPECT_TRUE (lilv_ui_is_a (ui, x11.get()));
    EXPECT_EQ (text (lilv_ui_get_binary_uri (ui)), text (lilv_plugin_get_library_uri (p)));
    lilv_uis_free (uis);

    const Node preset = uri ("http://lv2plug.in/ns/ext/presets#Preset");
    EXPECT_EQ (lilv_nodes_size (Nodes (lilv_plugin_get_related (p, preset.get())).get()), 0u);
}

// The description is written by loading the fresh module, whose processor
// opens the link region. The build's writer must leave the region of the
// machine it runs on alone; JUCE's helper run bare shows the check can see a
// region being made. This test itself runs with a private /dev/shm, standing
// for the machine's; the writer is told it is not in one yet, as in a build.
TEST (Lv2DescriptionWriter, LeavesTheRegionOfTheBuildMachineAlone)
{
    const std::string helper = environment ("MOROVIN_TEST_LV2_HELPER");
    const std::string writer = environment ("MOROVIN_TEST_LV2_WRITER");
    const fs::path built = fs::path (environment ("MOROVIN_TEST_LV2_BUNDLE")) / "morovin-midi.so";
    const std::string region = std::string ("/dev/shm") + MOROVIN_LINK_REGION_NAME;

    struct Case
    {
        const char* what;
        std::string command;
        bool leavesRegion;
        bool corrects; // a MIDI plug-in, "Link Ch" an integer
    };
    const std::vector<Case> cases {
        { "the build's writer", "env -u MOROVIN_PRIVATE_SHM '" + writer + "' '" + helper + "'", false, true },
        { "JUCE's helper alone", "'" + helper + "'", true, false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        const fs::path work = fs::temp_directory_path() / ("morovin-lv2-writer-" + std::to_string (getpid()));
        fs::remove_all (work);
        fs::create_directories (work / "morovin-midi.lv2");
        const fs::path module = work / "morovin-midi.lv2" / "morovin-midi.so";
        fs::copy_file (built, module);
        ::unlink (region.c_str());

        const std::string command = c.command + " '" + module.string() + "'";
        ASSERT_EQ (std::system (command.c_str()), 0) << command;

        struct stat info
        {
        };
        EXPECT_EQ (::stat (region.c_str(), &info) == 0, c.leavesRegion);
        ::unlink (region.c_str());

        std::ifstream dsp (work / "morovin-midi.lv2" / "dsp.ttl");
        std::stringstream written;
        written << dsp.rdbuf();
        EXPECT_NE (written.str().find ("<urn:ostrevan:morovin-midi>"), std::string::npos);
        EXPECT_EQ (written.str().find ("lv2:MIDIPlugin") != std::string::npos, c.corrects);
        EXPECT_EQ (written.str().find ("\trdfs:range atom:Int ;\n\tlv2:portProperty lv2:integer ;\n")
                       != std::string::npos,
                   c.corrects);
        EXPECT_EQ (written.str().find ("atom:Float") != std::string::npos, ! c.corrects);
        fs::remove_all (work);
    }
}
} // namespace
