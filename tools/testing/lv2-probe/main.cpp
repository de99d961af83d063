// velunora-lv2-probe: a minimal LV2 host on lilv that shows what a host learns from the plug-in's
// notify port. It loads one bundle (and nothing installed elsewhere), gives the plug-in the
// features the framework's wrapper requires (urid:map, options with a maximum block length,
// bufs:boundedBlockLength), and runs single blocks of silence, recording after each one every
// patch:Set the plug-in wrote:
//
//   instantiated    the first block after instantiation
//   patch-get       a block whose input carries a patch:Get for everything
//   host-set        a block whose input carries the --set values as patch:Set messages
//   fresh           the first block of a second instance
//   restored        a block after the first instance's state, saved through the state
//                   interface and written out as Turtle, is restored into the second
//   restored-again  a block after the same state is restored once more
//   preset URI      with --presets, a block after each of the plug-in's presets is applied to
//                   the second instance, as a host applies a preset the user picks
//
// It also lists every parameter the Turtle declares with its default, range, unit and value
// type, the UIs with what a host reads about their size before loading them, and every preset
// with its label and comment.
//
//   velunora-lv2-probe BUNDLE [--uri URI] [--rate HZ] [--block N] [--set ID=VALUE ...] [--presets]
//
// ID is the part of the parameter's URI after "<plugin>:"; VALUE is in the parameter's own
// units. The report is JSON on stdout; the plug-in's own messages may appear on stderr.

#include "Host.h"
#include "Json.h"
#include "Options.h"
#include "Presets.h"
#include "TurtleParameters.h"
#include "Urids.h"

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace lv2probe;

int probe (const Options& options)
{
    std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), &lilv_world_free);

    // Only this bundle: a copy installed in a default folder must not stand in for it.
    auto bundlePath = options.bundle;

    if (bundlePath.back() != '/')
        bundlePath += '/';

    LilvNode* bundleNode = lilv_new_file_uri (world.get(), nullptr, bundlePath.c_str());
    lilv_world_load_bundle (world.get(), bundleNode);
    lilv_node_free (bundleNode);

    const auto* plugins = lilv_world_get_all_plugins (world.get());
    const LilvPlugin* plugin = nullptr;

    if (! options.uri.empty())
    {
        LilvNode* uriNode = lilv_new_uri (world.get(), options.uri.c_str());
        plugin = lilv_plugins_get_by_uri (plugins, uriNode);
        lilv_node_free (uriNode);
    }
    else if (lilv_plugins_size (plugins) == 1)
    {
        plugin = lilv_plugins_get (plugins, lilv_plugins_begin (plugins));
    }

    if (plugin == nullptr)
        return fail ("no plug-in (or more than one, without --uri) in '" + options.bundle + "'");

    const std::string pluginUri = lilv_node_as_uri (lilv_plugin_get_uri (plugin));
    UridTable urids;

    std::vector<std::pair<LV2_URID, float>> settings;

    for (const auto& [id, value] : options.settings)
        settings.emplace_back (urids.idFor ((pluginUri + ":" + id).c_str()), value);

    std::vector<Host::Block> blocks;
    std::string stateText;

    {
        Host first (world.get(), plugin, urids, options);

        if (! first.isValid())
            return fail ("cannot instantiate <" + pluginUri + "> with its atom ports connected");

        blocks.push_back (first.run ("instantiated", {}, false));
        blocks.push_back (first.run ("patch-get", {}, true));
        blocks.push_back (first.run ("host-set", settings, false));

        // Saved through the state interface and written as a host writes it into a session.
        LilvState* saved = first.saveState();

        if (saved == nullptr)
            return fail ("the plug-in's state could not be saved");

        char* text = lilv_state_to_string (world.get(), &urids.map, &urids.unmap, saved, "urn:velunora:probe:state", nullptr);
        stateText = text != nullptr ? text : "";
        lilv_free (text);
        lilv_state_free (saved);
    }

    std::unique_ptr<LilvState, decltype (&lilv_state_free)> state (lilv_state_new_from_string (world.get(), &urids.map, stateText.c_str()), &lilv_state_free);

    if (state == nullptr)
        return fail ("the saved state does not read back:\n" + stateText);

    const auto presets = findPresets (world.get(), plugin);

    {
        Host second (world.get(), plugin, urids, options);

        if (! second.isValid())
            return fail ("cannot instantiate a second <" + pluginUri + ">");

        blocks.push_back (second.run ("fresh", {}, false));
        second.restoreState (state.get());
        blocks.push_back (second.run ("restored", {}, false));
        second.restoreState (state.get());
        blocks.push_back (second.run ("restored-again", {}, false));

        for (const auto& preset : options.applyPresets ? presets : std::vector<Preset>())
        {
            std::unique_ptr<LilvState, decltype (&lilv_state_free)> presetState (loadPresetState (world.get(), &urids.map, preset), &lilv_state_free);

            if (presetState == nullptr)
                return fail ("the preset <" + preset.uri + "> has no state lilv can read");

            second.restoreState (presetState.get());
            blocks.push_back (second.run ("preset " + preset.uri, {}, false));
        }
    }

    std::string phases;

    for (const auto& block : blocks)
        phases += (phases.empty() ? "" : ",") + block.json;

    std::cout << "{\"plugin\":" << jsonString (pluginUri) << ",\"parameters\":" << describeParameters (world.get(), plugin) << ",\"uis\":" << describeUis (world.get(), plugin)
              << ",\"presets\":" << describePresets (presets)
              << ",\"phases\":[" << phases << "]}\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    Options options;

    if (const auto error = parseArguments (argc, argv, options); ! error.empty())
        return fail (error);

    return probe (options);
}
