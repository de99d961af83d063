/*
 * Reads the plug-in's patch:writable parameters and its UIs from the lilv world as JSON arrays.
 * describeParameters gives each parameter its numeric default, minimum and maximum, its unit and
 * rdfs:range URIs, its port property URIs and a count of scale points. describeUis gives each UI
 * its optional features and whether it may be resized. Lilv nodes made here are held by Node, so
 * they are freed when each scope ends.
 */
#include "TurtleParameters.h"

#include "Json.h"

#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>

namespace lv2probe
{
namespace
{
    // Owns one lilv node and frees it on destruction; copying is deleted so that no node is freed
    // twice.
    struct Node
    {
        explicit Node (LilvNode* n)
            : node (n) {}
        ~Node() { lilv_node_free (node); }
        Node (const Node&) = delete;
        Node& operator= (const Node&) = delete;
        LilvNode* node;
    };

    // Null, literals and other non-URI nodes give an empty string.
    std::string uriOrEmpty (const LilvNode* node) { return node != nullptr && lilv_node_is_uri (node) ? lilv_node_as_uri (node) : ""; }
} // namespace

std::string describeParameters (LilvWorld* world, const LilvPlugin* plugin)
{
    const Node writable (lilv_new_uri (world, LV2_PATCH__writable));
    const Node defaultKey (lilv_new_uri (world, LV2_CORE__default));
    const Node minimumKey (lilv_new_uri (world, LV2_CORE__minimum));
    const Node maximumKey (lilv_new_uri (world, LV2_CORE__maximum));
    const Node unitKey (lilv_new_uri (world, LV2_UNITS__unit));
    const Node rangeKey (lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#range"));
    const Node portPropertyKey (lilv_new_uri (world, LV2_CORE__portProperty));
    const Node scalePointKey (lilv_new_uri (world, LV2_CORE__scalePoint));

    // Only float and integer literals count as numbers; a missing or other value gives null, as in
    // "minimum":null.
    const auto number = [&] (const LilvNode* subject, const LilvNode* key)
    {
        const Node value (lilv_world_get (world, subject, key, nullptr));
        return value.node != nullptr && (lilv_node_is_float (value.node) || lilv_node_is_int (value.node)) ? jsonNumber (lilv_node_as_float (value.node)) : std::string ("null");
    };

    std::string result;
    // Only parameters that the plug-in's own URI declares as patch:writable are listed, in lilv's
    // order.
    auto* parameters = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable.node, nullptr);

    LILV_FOREACH (nodes, i, parameters)
    {
        const auto* parameter = lilv_nodes_get (parameters, i);
        const Node unit (lilv_world_get (world, parameter, unitKey.node, nullptr));
        const Node range (lilv_world_get (world, parameter, rangeKey.node, nullptr));

        std::string portProperties;
        auto* properties = lilv_world_find_nodes (world, parameter, portPropertyKey.node, nullptr);

        // A property given as a literal appears as an empty string in the list.
        LILV_FOREACH (nodes, j, properties)
        portProperties += std::string (portProperties.empty() ? "" : ",") + jsonString (uriOrEmpty (lilv_nodes_get (properties, j)));

        lilv_nodes_free (properties);

        auto* scalePoints = lilv_world_find_nodes (world, parameter, scalePointKey.node, nullptr);
        // Only the number of scale points is reported, not their labels or values.
        const auto scalePointCount = scalePoints != nullptr ? lilv_nodes_size (scalePoints) : 0u;
        lilv_nodes_free (scalePoints);

        // A parameter with nothing but a URI gives null numbers, an empty unit and range, [] for
        // properties and 0 scale points.
        result += std::string (result.empty() ? "" : ",") + "{\"uri\":" + jsonString (lilv_node_as_uri (parameter)) + ",\"default\":" + number (parameter, defaultKey.node)
                  + ",\"minimum\":" + number (parameter, minimumKey.node) + ",\"maximum\":" + number (parameter, maximumKey.node)
                  + ",\"unit\":" + jsonString (uriOrEmpty (unit.node)) + ",\"range\":" + jsonString (uriOrEmpty (range.node))
                  + ",\"portProperties\":[" + portProperties + "],\"scalePoints\":" + std::to_string (scalePointCount) + "}";
    }

    lilv_nodes_free (parameters);
    return "[" + result + "]";
}

std::string describeUis (LilvWorld* world, const LilvPlugin* plugin)
{
    const Node optionalFeature (lilv_new_uri (world, LV2_CORE__optionalFeature));
    const Node noUserResize (lilv_new_uri (world, LV2_UI__noUserResize));
    const Node fixedSize (lilv_new_uri (world, LV2_UI__fixedSize));

    std::string result;
    auto* uis = lilv_plugin_get_uis (plugin);

    LILV_FOREACH (uis, i, uis)
    {
        const auto* uri = lilv_ui_get_uri (lilv_uis_get (uis, i));

        // Asked of the world as it is, without loading the UI's own files first.
        auto* features = lilv_world_find_nodes (world, uri, optionalFeature.node, nullptr);
        std::string list;

        // A feature given as a literal appears as an empty string in the list.
        LILV_FOREACH (nodes, j, features)
        list += std::string (list.empty() ? "" : ",") + jsonString (uriOrEmpty (lilv_nodes_get (features, j)));

        lilv_nodes_free (features);

        // Resizable unless noUserResize or fixedSize is listed among the UI's optional features,
        // so a UI declaring neither counts as resizable.
        const auto resizable = ! lilv_world_ask (world, uri, optionalFeature.node, noUserResize.node) && ! lilv_world_ask (world, uri, optionalFeature.node, fixedSize.node);
        result += std::string (result.empty() ? "" : ",") + "{\"uri\":" + jsonString (lilv_node_as_uri (uri)) + ",\"optionalFeatures\":[" + list + "],\"resizable\":" + (resizable ? "true" : "false") + "}";
    }

    lilv_uis_free (uis);
    return "[" + result + "]";
}
} // namespace lv2probe
