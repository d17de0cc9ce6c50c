// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// Prints the class lilv gives a plug-in on LV2_PATH: its URI, then the label
// this machine's bundles give it. Hosts list a plug-in under that label,
// which any installed bundle may redefine, so checks go by the URI.
//
//   lv2_class PLUGIN_URI
#include <lilv/lilv.h>

#include <stdio.h>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: lv2_class PLUGIN_URI\n");
        return 64;
    }
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    int status = 1;
    if (plugin != NULL)
    {
        const LilvPluginClass* pluginClass = lilv_plugin_get_class (plugin);
        const LilvNode* label = lilv_plugin_class_get_label (pluginClass);
        printf ("%s\n%s\n",
                lilv_node_as_uri (lilv_plugin_class_get_uri (pluginClass)),
                label != NULL ? lilv_node_as_string (label) : "");
        status = 0;
    }
    else
    {
        fprintf (stderr, "lilv finds no plug-in %s on LV2_PATH\n", argv[1]);
    }
    lilv_node_free (uri);
    lilv_world_free (world);
    return status;
}
