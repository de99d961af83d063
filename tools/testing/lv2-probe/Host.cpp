/*
 * Runs one plug-in instance for the probe: the constructor builds the option and feature lists,
 * instantiates, connects every port to a member buffer and activates. run forges patch:Get and
 * patch:Set messages into the atom input, runs one block, and turns the objects found on the atom
 * output into JSON. saveState and restoreState use lilv's state calls with the same features. The
 * option and feature arrays point into this object's own fields, so they are valid only while the
 * Host lives, which is why it cannot be copied.
 */
#include "Host.h"

#include "Json.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

namespace lv2probe
{
Host::Host (LilvWorld* worldIn, const LilvPlugin* pluginIn, UridTable& uridsIn, const Options& optionsIn)
    : world (worldIn), plugin (pluginIn), urids (uridsIn), options (optionsIn)
{
    // Set before the option list takes its address, and it also sizes both atom buffers: 65536
    // bytes is 8192 64-bit words.
    sequenceSize = 65536;
    // Each entry points at a member (options here is the member copy, not the argument), so the
    // values live as long as the Host; the all-zero entry ends the list.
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
    // The trailing null ends the feature array that instantiate, state save and state restore all
    // receive.
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    instance = lilv_plugin_instantiate (plugin, options.sampleRate, features.data());

    // On failure no buffer is allocated, so isValid reports false and the destructor does nothing.
    if (instance == nullptr)
        return;

    const auto portCount = lilv_plugin_get_num_ports (plugin);
    controlValues.assign (portCount, 0.0f);
    // One block-sized buffer for every port index, not only audio ones, so audio[index] is always
    // in range; audio inputs stay silent.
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
            // The pointer into controlValues stays valid because nothing here resizes the vector
            // after this loop.
            lilv_instance_connect_port (instance, index, &controlValues[index]);

            // Every control output overwrites this, so the last one in index order is the one read
            // as latency.
            if (! isInput)
                latencyPort = index;
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            auto& buffer = isInput ? atomIn : atomOut;
            buffer.assign (static_cast<size_t> (sequenceSize) / sizeof (uint64_t), 0);
            lilv_instance_connect_port (instance, index, buffer.data());
        }
    }

    for (auto* node : { audioClass, controlClass, atomClass, inputClass })
        lilv_node_free (node);

    // Activated once here and deactivated only in the destructor, so each run continues from the
    // previous block's state.
    lilv_instance_activate (instance);
}

Host::~Host()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

Host::Block Host::run (const std::string& name, const std::vector<std::pair<LV2_URID, float>>& sets, bool withGet)
{
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.map);
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomIn.size() * sizeof (uint64_t));
    LV2_Atom_Forge_Frame sequenceFrame;
    // Every event forged below is stamped at frame 0 of the block.
    lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

    if (withGet)
    {
        // No property: a request for every property the plug-in has.
        LV2_Atom_Forge_Frame objectFrame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &objectFrame, 0, urids.idFor (LV2_PATCH__Get));
        lv2_atom_forge_pop (&forge, &objectFrame);
    }

    // Each pair becomes one patch:Set of that property URID to a float value, in the order given,
    // after the Get if one was asked for.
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
    out->atom.type = urids.idFor (LV2_ATOM__Chunk);
    out->atom.size = static_cast<uint32_t> (atomOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

    lilv_instance_run (instance, static_cast<uint32_t> (options.blockSize));

    Block block;
    std::string messages;

    // Only when the plug-in has rewritten the Chunk header as a Sequence are its events read;
    // otherwise the block reports no messages.
    if (out->atom.type == urids.idFor (LV2_ATOM__Sequence))
    {
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            // Events that are not objects get no entry.
            if (event->body.type != urids.idFor (LV2_ATOM__Object))
                continue;

            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            // An otype the URID table cannot unmap gives an empty type string.
            std::string entry = "{\"type\":" + jsonString (urids.uriFor (object->body.otype) != nullptr ? urids.uriFor (object->body.otype) : "");

            if (object->body.otype == urids.idFor (LV2_PATCH__Set))
            {
                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (object, urids.idFor (LV2_PATCH__property), &property, urids.idFor (LV2_PATCH__value), &value, 0);

                if (property != nullptr && property->type == urids.idFor (LV2_ATOM__URID))
                {
                    const auto* propertyUri = urids.uriFor (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                    entry += ",\"property\":" + jsonString (propertyUri != nullptr ? propertyUri : "");
                }

                if (value != nullptr)
                {
                    entry += ",\"valueType\":" + jsonString (urids.uriFor (value->type) != nullptr ? urids.uriFor (value->type) : "");

                    // The number itself is reported only for float values; other types show just
                    // their valueType.
                    if (value->type == urids.idFor (LV2_ATOM__Float))
                        entry += ",\"value\":" + jsonNumber (reinterpret_cast<const LV2_Atom_Float*> (value)->body);
                }

                // Counted even when the property or the value is missing.
                ++block.sets;
            }

            messages += (messages.empty() ? "" : ",") + entry + "}";
        }
    }

    // Latency is -1 when the plug-in has no control output; otherwise it is what the plug-in last
    // wrote to that port.
    block.json = "{\"name\":" + jsonString (name) + ",\"latency\":" + jsonNumber (latencyPort < controlValues.size() ? controlValues[latencyPort] : -1.0f)
                 + ",\"messages\":[" + messages + "]}";
    return block;
}

LilvState* Host::saveState()
{
    // Saved with the POD and portable flags and no directories for files.
    return lilv_state_new_from_instance (plugin, instance, &urids.map, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
}

void Host::restoreState (const LilvState* state) { lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data()); }
} // namespace lv2probe
