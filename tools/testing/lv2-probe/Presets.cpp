/*
 * Lists, describes and loads the plug-in's presets: findPresets gathers the related pset:Preset
 * resources, reads each one's rdfs label and comment, and sorts them by URI so reports compare
 * line for line. describePresets turns that list into JSON, and loadPresetState asks lilv for one
 * preset's state.
 */
#include "Presets.h"

#include "Json.h"

#include <lv2/presets/presets.h>

#include <algorithm>

namespace lv2probe
{
namespace
{
    // The first value of the predicate on the subject if it is a string literal, otherwise an
    // empty string.
    std::string text (LilvWorld* world, const LilvNode* subject, const char* predicate)
    {
        auto* key = lilv_new_uri (world, predicate);
        auto* value = lilv_world_get (world, subject, key, nullptr);
        const std::string result = value != nullptr && lilv_node_is_string (value) ? lilv_node_as_string (value) : "";
        lilv_node_free (value);
        lilv_node_free (key);
        return result;
    }
} // namespace

std::vector<Preset> findPresets (LilvWorld* world, const LilvPlugin* plugin)
{
    auto* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
    auto* related = lilv_plugin_get_related (plugin, presetClass);
    std::vector<Preset> presets;

    LILV_FOREACH (nodes, i, related)
    {
        const auto* node = lilv_nodes_get (related, i);
        // Loaded before the label and comment are read, since they may sit only in the preset's
        // own file.
        lilv_world_load_resource (world, node);
        presets.push_back ({ lilv_node_as_uri (node), text (world, node, LILV_NS_RDFS "label"), text (world, node, LILV_NS_RDFS "comment") });
    }

    lilv_nodes_free (related);
    lilv_node_free (presetClass);
    std::sort (presets.begin(), presets.end(), [] (const Preset& a, const Preset& b)
               { return a.uri < b.uri; });
    return presets;
}

std::string describePresets (const std::vector<Preset>& presets)
{
    std::string result;

    for (const auto& preset : presets)
        result += std::string (result.empty() ? "" : ",") + "{\"uri\":" + jsonString (preset.uri) + ",\"label\":" + jsonString (preset.label)
                  + ",\"comment\":" + jsonString (preset.comment) + "}";

    return "[" + result + "]";
}

LilvState* loadPresetState (LilvWorld* world, LV2_URID_Map* map, const Preset& preset)
{
    auto* node = lilv_new_uri (world, preset.uri.c_str());
    // Null when lilv finds no state for that URI.
    auto* state = lilv_state_new_from_world (world, map, node);
    lilv_node_free (node);
    return state;
}
} // namespace lv2probe
