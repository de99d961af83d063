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
//
// It also lists every parameter the Turtle declares with its default, range and unit.
//
//   velunora-lv2-probe BUNDLE [--uri URI] [--rate HZ] [--block N] [--set ID=VALUE ...]
//
// ID is the part of the parameter's URI after "<plugin>:"; VALUE is in the parameter's own
// units. The report is JSON on stdout; the plug-in's own messages may appear on stderr.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
//==============================================================================
/** urid:map and urid:unmap over one table; the index plus one is the URID. */
class UridTable
{
public:
    // The map and unmap structs carry this table as their handle, so the table has to stay at this
    // address while anything may call them. The lambdas only forward to idFor and uriFor.
    UridTable()
    {
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle handle, const char* uri)
        { return static_cast<UridTable*> (handle)->idFor (uri); };
        unmap.handle = this;
        unmap.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
        { return static_cast<UridTable*> (handle)->uriFor (urid); };
    }

    // Finds the URI by a linear scan and appends it when it is new, so URIDs are given in
    // first-seen order starting at 1. Mapping A, then B, then A again gives 1, 2, 1, and zero is
    // never returned.
    LV2_URID idFor (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID> (i + 1);

        uris.emplace_back (uri);
        return static_cast<LV2_URID> (uris.size());
    }

    // Reverses idFor. A URID of 0, or any URID above the table's size, gives nullptr, which the
    // callers here turn into an empty string.
    const char* uriFor (LV2_URID urid) const { return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr; }

    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};

private:
    std::vector<std::string> uris;
};

struct Options
{
    std::string bundle, uri;
    double sampleRate = 48000.0;
    int32_t blockSize = 512;
    std::vector<std::pair<std::string, float>> settings;
};

// Fills options from argv and returns an error message, or an empty string when the arguments are
// usable.
std::string parseArguments (int argc, char* argv[], Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // Each option needs a following argument. An option given last falls through to the usage
        // error below, because it starts with '-'.
        const auto hasValue = i + 1 < argc;

        if (argument == "--uri" && hasValue)
            options.uri = argv[++i];
        else if (argument == "--rate" && hasValue)
            options.sampleRate = std::atof (argv[++i]);
        else if (argument == "--block" && hasValue)
            options.blockSize = std::atoi (argv[++i]);
        else if (argument == "--set" && hasValue && std::strchr (argv[i + 1], '=') != nullptr)
        {
            const std::string setting = argv[++i];
            const auto equals = setting.find ('=');
            // Splits at the first '=': --set gain=0.5 gives ("gain", 0.5f), and a=b=1 gives ("a",
            // 0) because atof cannot read "b=1".
            options.settings.emplace_back (setting.substr (0, equals), static_cast<float> (std::atof (setting.c_str() + equals + 1)));
        }
        else if (argument.rfind ("-", 0) == 0 || ! options.bundle.empty())
            return "usage: velunora-lv2-probe BUNDLE [--uri URI] [--rate HZ] [--block N] [--set ID=VALUE ...]";
        else
            options.bundle = argument;
    }

    if (options.bundle.empty())
        return "no bundle given";

    // Written as a negated range test so that a rate atof reads as NaN also fails. atoi gives 0
    // for a non-number block, and the lower bound rejects that.
    if (! (options.sampleRate >= 1000.0 && options.sampleRate <= 768000.0) || options.blockSize < 1 || options.blockSize > 65536)
        return "--rate must be from 1000 to 768000 and --block from 1 to 65536";

    return {};
}

std::string jsonString (const std::string& text)
{
    std::string result = "\"";

    for (const auto c : text)
    {
        if (c == '"' || c == '\\')
            result += '\\';

        if (static_cast<unsigned char> (c) < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", static_cast<unsigned> (c));
            result += escaped;
        }
        else
        {
            result += c;
        }
    }

    return result + "\"";
}

// Non-finite values have no JSON form and become null. Nine significant digits give back any float
// exactly, so 0.1f, widened to double, prints as 0.100000001.
std::string jsonNumber (double value)
{
    if (! std::isfinite (value))
        return "null";

    std::ostringstream text;
    text.precision (9);
    text << value;
    return text.str();
}

//==============================================================================
/** One LV2 instance with its ports connected to buffers owned here. */
class Host
{
public:
    // Instantiates the plug-in, connects every audio, control and atom port to buffers held in
    // this object, and activates it. When instantiation fails it returns early, and isValid then
    // reports false.
    Host (LilvWorld* worldIn, const LilvPlugin* pluginIn, UridTable& uridsIn, const Options& optionsIn)
        : world (worldIn), plugin (pluginIn), urids (uridsIn), options (optionsIn)
    {
        sequenceSize = 65536;
        // The option values point into this object, and the maximum block length points at the
        // copied options' block size. The all-zero entry ends the list.
        optionList = {
            { LV2_OPTIONS_INSTANCE, 0, urids.idFor (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urids.idFor (LV2_ATOM__Int), &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.idFor (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids.idFor (LV2_ATOM__Int), &options.blockSize },
            { LV2_OPTIONS_INSTANCE, 0, urids.idFor (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), urids.idFor (LV2_ATOM__Int), &sequenceSize },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };

        mapFeature = { LV2_URID__map, &urids.map };
        unmapFeature = { LV2_URID__unmap, &urids.unmap };
        optionsFeature = { LV2_OPTIONS__options, optionList.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        // The feature array ends with nullptr. saveState and restoreState pass this same array
        // again.
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        instance = lilv_plugin_instantiate (plugin, options.sampleRate, features.data());

        if (instance == nullptr)
            return;

        const auto portCount = lilv_plugin_get_num_ports (plugin);
        // Both vectors have one slot per port index, so a port's buffer is found by its index.
        // Audio inputs are never written here, so every block the plug-in sees is silence.
        controlValues.assign (portCount, 0.0f);
        audio.assign (portCount, std::vector<float> (static_cast<size_t> (options.blockSize), 0.0f));

        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

        for (uint32_t index = 0; index < portCount; ++index)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, index);
            const auto isInput = lilv_port_is_a (plugin, port, inputClass);

            if (lilv_port_is_a (plugin, port, audioClass))
            {
                lilv_instance_connect_port (instance, index, audio[index].data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                // Inputs at their defaults (the wrapper's enable and free-wheeling ports).
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
                controlValues[index] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                lilv_node_free (defaultValue);
                lilv_instance_connect_port (instance, index, &controlValues[index]);

                // Each control output overwrites this, so the last one is read as the latency in
                // every block's report.
                if (! isInput)
                    latencyPort = index;
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                // Atom inputs are given atomIn and atom outputs atomOut, sized as sequenceSize
                // bytes in 64-bit words: 65536 / 8 = 8192 words.
                auto& buffer = isInput ? atomIn : atomOut;
                buffer.assign (static_cast<size_t> (sequenceSize) / sizeof (uint64_t), 0);
                lilv_instance_connect_port (instance, index, buffer.data());
            }
        }

        for (auto* node : { audioClass, controlClass, atomClass, inputClass })
            lilv_node_free (node);

        lilv_instance_activate (instance);
    }

    ~Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    // Copies are deleted because the option list and the feature structs point into this object's
    // own members.
    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    // Without both an atom input and an atom output there is no way to send patch messages or to
    // read the replies, so such a plug-in counts as unusable.
    bool isValid() const { return instance != nullptr && ! atomIn.empty() && ! atomOut.empty(); }

    /** What one block's notify output said, as a JSON object. */
    struct Block
    {
        std::string json;
        int sets = 0;
    };

    /** Runs one block of silence with the given input messages and reports the output's. */
    Block run (const std::string& name, const std::vector<std::pair<LV2_URID, float>>& sets, bool withGet)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids.map);
        // The input sequence is rebuilt from the start of atomIn on every call, so messages from
        // earlier blocks are not sent again.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomIn.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequenceFrame;
        // Unit 0 makes event times plain frame offsets, and every message is placed at frame 0.
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

        if (withGet)
        {
            // No property: a request for every property the plug-in has.
            LV2_Atom_Forge_Frame objectFrame;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objectFrame, 0, urids.idFor (LV2_PATCH__Get));
            lv2_atom_forge_pop (&forge, &objectFrame);
        }

        for (const auto& [property, value] : sets)
        {
            LV2_Atom_Forge_Frame objectFrame;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objectFrame, 0, urids.idFor (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.idFor (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, property);
            lv2_atom_forge_key (&forge, urids.idFor (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &objectFrame);
        }

        lv2_atom_forge_pop (&forge, &sequenceFrame);

        // The output sequence's size is its capacity until the plug-in writes it.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        // Resetting the type and size on every call keeps a sequence left from the previous block
        // from being read again when the plug-in writes nothing.
        out->atom.type = urids.idFor (LV2_ATOM__Chunk);
        out->atom.size = static_cast<uint32_t> (atomOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

        lilv_instance_run (instance, static_cast<uint32_t> (options.blockSize));

        Block block;
        std::string messages;

        // A plug-in that leaves the Chunk in place produced no sequence, and the block then
        // reports no messages.
        if (out->atom.type == urids.idFor (LV2_ATOM__Sequence))
        {
            LV2_ATOM_SEQUENCE_FOREACH (out, event)
            {
                // Only object events are reported. Each becomes an entry with its object type, and
                // a patch:Set also gets its property and value.
                if (event->body.type != urids.idFor (LV2_ATOM__Object))
                    continue;

                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
                std::string entry = "{\"type\":" + jsonString (urids.uriFor (object->body.otype) != nullptr ? urids.uriFor (object->body.otype) : "");

                if (object->body.otype == urids.idFor (LV2_PATCH__Set))
                {
                    const LV2_Atom* property = nullptr;
                    const LV2_Atom* value = nullptr;
                    // The key and pointer pairs end with 0. Keys the object lacks leave their
                    // pointers at nullptr.
                    lv2_atom_object_get (object, urids.idFor (LV2_PATCH__property), &property, urids.idFor (LV2_PATCH__value), &value, 0);

                    if (property != nullptr && property->type == urids.idFor (LV2_ATOM__URID))
                    {
                        const auto* propertyUri = urids.uriFor (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                        entry += ",\"property\":" + jsonString (propertyUri != nullptr ? propertyUri : "");
                    }

                    if (value != nullptr)
                    {
                        entry += ",\"valueType\":" + jsonString (urids.uriFor (value->type) != nullptr ? urids.uriFor (value->type) : "");

                        if (value->type == urids.idFor (LV2_ATOM__Float))
                            entry += ",\"value\":" + jsonNumber (reinterpret_cast<const LV2_Atom_Float*> (value)->body);
                    }

                    ++block.sets;
                }

                messages += (messages.empty() ? "" : ",") + entry + "}";
            }
        }

        // When the plug-in has no control output, latencyPort keeps its out-of-range start value
        // and the latency is reported as -1.
        block.json = "{\"name\":" + jsonString (name) + ",\"latency\":" + jsonNumber (latencyPort < controlValues.size() ? controlValues[latencyPort] : -1.0f)
                     + ",\"messages\":[" + messages + "]}";
        return block;
    }

    LilvState* saveState()
    {
        // Asks for POD, portable values, with no directories and no port-value callback. The
        // caller treats a null result as failure.
        return lilv_state_new_from_instance (plugin, instance, &urids.map, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    }

    // Restores into the running instance with no callback for port values, passing the same
    // features used at instantiation.
    void restoreState (const LilvState* state) { lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data()); }

private:
    LilvWorld* world;
    const LilvPlugin* plugin;
    UridTable& urids;
    // A copy, so the block size the option list points at stays valid after the caller's Options
    // is gone.
    Options options;

    int32_t minBlock = 1;
    int32_t sequenceSize;
    std::vector<LV2_Options_Option> optionList;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;

    LilvInstance* instance = nullptr;
    std::vector<float> controlValues;
    std::vector<std::vector<float>> audio;
    std::vector<uint64_t> atomIn, atomOut; // 64-bit words keep the atoms aligned
    size_t latencyPort = static_cast<size_t> (-1);
};

/** Every parameter the plug-in declares writable, with its default, range and unit. */
std::string describeParameters (LilvWorld* world, const LilvPlugin* plugin)
{
    // Owns one lilv node and frees it when leaving scope, so every return releases the query URIs
    // and the looked-up values.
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

    const auto number = [&] (const LilvNode* subject, const LilvNode* key)
    {
        const Node value (lilv_world_get (world, subject, key, nullptr));
        return value.node != nullptr && (lilv_node_is_float (value.node) || lilv_node_is_int (value.node)) ? jsonNumber (lilv_node_as_float (value.node)) : std::string ("null");
    };

    std::string result;
    // Each object of <plugin> patch:writable in the loaded data is one parameter. An empty result
    // gives the JSON array [].
    auto* parameters = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable.node, nullptr);

    LILV_FOREACH (nodes, i, parameters)
    {
        const auto* parameter = lilv_nodes_get (parameters, i);
        const Node unit (lilv_world_get (world, parameter, unitKey.node, nullptr));
        // The unit is kept only when it is a URI node; a literal or absent unit is written as an
        // empty string.
        result += std::string (result.empty() ? "" : ",") + "{\"uri\":" + jsonString (lilv_node_as_uri (parameter)) + ",\"default\":" + number (parameter, defaultKey.node)
                  + ",\"minimum\":" + number (parameter, minimumKey.node) + ",\"maximum\":" + number (parameter, maximumKey.node)
                  + ",\"unit\":" + jsonString (unit.node != nullptr && lilv_node_is_uri (unit.node) ? lilv_node_as_uri (unit.node) : "") + "}";
    }

    lilv_nodes_free (parameters);
    return "[" + result + "]";
}

int fail (const std::string& message)
{
    std::cerr << "velunora-lv2-probe: error: " << message << "\n";
    return 1;
}

int probe (const Options& options)
{
    // The world owns every plug-in, port and node handle taken from it. It is declared first, so
    // it is destroyed last.
    std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), &lilv_world_free);

    // Only this bundle: a copy installed in a default folder must not stand in for it.
    auto bundlePath = options.bundle;

    // parseArguments guarantees a non-empty bundle, so back() is defined. The trailing slash marks
    // the path as a directory for the bundle URI.
    if (bundlePath.back() != '/')
        bundlePath += '/';

    LilvNode* bundleNode = lilv_new_file_uri (world.get(), nullptr, bundlePath.c_str());
    lilv_world_load_bundle (world.get(), bundleNode);
    lilv_node_free (bundleNode);

    const auto* plugins = lilv_world_get_all_plugins (world.get());
    const LilvPlugin* plugin = nullptr;

    // With --uri the plug-in has to match that URI. Without it the bundle has to hold exactly one
    // plug-in; otherwise plugin stays null.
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
    // One table is shared by both hosts and by the state round trip, so a URID means the same URI
    // in every phase.
    UridTable urids;

    std::vector<std::pair<LV2_URID, float>> settings;

    // A parameter's URID comes from the plug-in URI, a colon and the ID. For plug-in <urn:x> and
    // --set gain=0.5, the property is urn:x:gain.
    for (const auto& [id, value] : options.settings)
        settings.emplace_back (urids.idFor ((pluginUri + ":" + id).c_str()), value);

    std::vector<Host::Block> blocks;
    std::string stateText;

    {
        // The first instance lives only in this scope, so it is deactivated and freed before the
        // second one is created.
        Host first (world.get(), plugin, urids, options);

        if (! first.isValid())
            return fail ("cannot instantiate <" + pluginUri + "> with its atom ports connected");

        // The three phases run on the same instance in this order, so patch-get and host-set see
        // any state that earlier blocks left behind.
        blocks.push_back (first.run ("instantiated", {}, false));
        blocks.push_back (first.run ("patch-get", {}, true));
        blocks.push_back (first.run ("host-set", settings, false));

        // Saved through the state interface and written as a host writes it into a session.
        LilvState* saved = first.saveState();

        if (saved == nullptr)
            return fail ("the plug-in's state could not be saved");

        // The state is written as Turtle with a fixed base URI, and the text is kept after the
        // LilvState is freed. The second instance therefore gets only what a written session would
        // hold.
        char* text = lilv_state_to_string (world.get(), &urids.map, &urids.unmap, saved, "urn:velunora:probe:state", nullptr);
        stateText = text != nullptr ? text : "";
        lilv_free (text);
        lilv_state_free (saved);
    }

    // Reading the text back into a new state shows whether the Turtle parses; on failure the text
    // itself is printed.
    std::unique_ptr<LilvState, decltype (&lilv_state_free)> state (lilv_state_new_from_string (world.get(), &urids.map, stateText.c_str()), &lilv_state_free);

    if (state == nullptr)
        return fail ("the saved state does not read back:\n" + stateText);

    {
        Host second (world.get(), plugin, urids, options);

        if (! second.isValid())
            return fail ("cannot instantiate a second <" + pluginUri + ">");

        // The fresh block comes before any restore and gives the baseline. Restoring twice shows
        // whether a repeated restore changes what the plug-in reports.
        blocks.push_back (second.run ("fresh", {}, false));
        second.restoreState (state.get());
        blocks.push_back (second.run ("restored", {}, false));
        second.restoreState (state.get());
        blocks.push_back (second.run ("restored-again", {}, false));
    }

    std::string phases;

    for (const auto& block : blocks)
        phases += (phases.empty() ? "" : ",") + block.json;

    std::cout << "{\"plugin\":" << jsonString (pluginUri) << ",\"parameters\":" << describeParameters (world.get(), plugin) << ",\"phases\":[" << phases << "]}\n";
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
