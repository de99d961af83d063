/*
 * Queries the lilv world's loaded data for each object of the plug-in's patch:writable property
 * and renders the results as a JSON array, one object per parameter with its URI, default,
 * minimum, maximum and unit. A missing or non-numeric value becomes null, and a missing or non-URI
 * unit becomes an empty string.
 */
#include "TurtleParameters.h"

#include "Json.h"

#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/units/units.h>

namespace lv2probe
{
std::string describeParameters (LilvWorld* world, const LilvPlugin* plugin)
{
    // Frees its node when it leaves scope, on every return path; copying is deleted so that no
    // node is freed twice.
    struct Node
    {
        explicit Node (LilvNode* n)
            : node (n) {}
        ~Node() { lilv_node_free (node); }
        Node (const Node&) = delete;
        Node& operator= (const Node&) = delete;
        LilvNode* node;
    };

    const Node writable (lilv_new_uri (world, LV2_PATCH__writable));
    const Node defaultKey (lilv_new_uri (world, LV2_CORE__default));
    const Node minimumKey (lilv_new_uri (world, LV2_CORE__minimum));
    const Node maximumKey (lilv_new_uri (world, LV2_CORE__maximum));
    const Node unitKey (lilv_new_uri (world, LV2_UNITS__unit));

    // Reads one numeric property of a parameter. An absent value, or one that is neither float nor
    // int, gives null.
    const auto number = [&] (const LilvNode* subject, const LilvNode* key)
    {
        const Node value (lilv_world_get (world, subject, key, nullptr));
        return value.node != nullptr && (lilv_node_is_float (value.node) || lilv_node_is_int (value.node)) ? jsonNumber (lilv_node_as_float (value.node)) : std::string ("null");
    };

    std::string result;
    auto* parameters = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable.node, nullptr);

    LILV_FOREACH (nodes, i, parameters)
    {
        const auto* parameter = lilv_nodes_get (parameters, i);
        const Node unit (lilv_world_get (world, parameter, unitKey.node, nullptr));
        // Entries are joined by commas, with none before the first.
        result += std::string (result.empty() ? "" : ",") + "{\"uri\":" + jsonString (lilv_node_as_uri (parameter)) + ",\"default\":" + number (parameter, defaultKey.node)
                  + ",\"minimum\":" + number (parameter, minimumKey.node) + ",\"maximum\":" + number (parameter, maximumKey.node)
                  + ",\"unit\":" + jsonString (unit.node != nullptr && lilv_node_is_uri (unit.node) ? lilv_node_as_uri (unit.node) : "") + "}";
    }

    lilv_nodes_free (parameters);
    return "[" + result + "]";
}
} // namespace lv2probe
