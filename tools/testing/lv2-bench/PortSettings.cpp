/*
 * Turns sym=val settings into control-port values or patch:Set messages, and fills the atom port
 * buffers on every block. applySettings runs once: it changes the port layout and returns the
 * parameter messages. AtomMessages keeps those messages and a forge, and runBlock calls writeInput
 * or prepareOutput for each atom port on every block.
 */
#include "PortSettings.h"

#include "HostFeatures.h"

#include <lv2/atom/atom.h>
#include <lv2/patch/patch.h>

#include <cstring>
#include <string>
#include <utility>

namespace lv2bench
{
std::vector<PatchValue> applySettings (LilvWorld* world, const LilvNode* pluginUri, const std::vector<Setting>& settings, std::vector<Port>& ports)
{
    std::vector<PatchValue> patchValues;
    const auto atomFloat = urid (LV2_ATOM__Float);
    auto* writableKey = lilv_new_uri (world, LV2_PATCH__writable);
    auto* rangeKey = lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#range");
    auto* writable = lilv_world_find_nodes (world, pluginUri, writableKey, nullptr);

    for (const auto& setting : settings)
    {
        bool found = false;

        // There is no break, so every control input with that symbol is set.
        for (auto& port : ports)
        {
            if (port.kind == Kind::controlIn && port.symbol == setting.name)
            {
                port.value = setting.value;
                found = true;
            }
        }

        LILV_FOREACH (nodes, it, writable)
        {
            // A control port wins: a name that matches both a port and a parameter sets only the
            // port. After a match, the loop stops, so only the first matching parameter gets a
            // message.
            if (found)
                break;

            const auto* property = lilv_nodes_get (writable, it);
            const std::string uri = lilv_node_as_uri (property);
            const auto& name = setting.name;
            const bool matches = uri == name
                                 || (uri.size() > name.size() && uri.compare (uri.size() - name.size(), name.size(), name) == 0
                                     && std::strchr (":#/", uri[uri.size() - name.size() - 1]) != nullptr);

            if (! matches)
                continue;

            auto* range = lilv_world_get (world, property, rangeKey, nullptr);
            // The atom type comes from the property's rdfs:range, or Float when none is declared.
            // A range of atom:Int, for example, makes writeInput send an Int.
            patchValues.push_back ({ urid (uri.c_str()), range != nullptr ? urid (lilv_node_as_uri (range)) : atomFloat, setting.value });
            lilv_node_free (range);
            found = true;
        }

        if (! found)
            fail ("no control port or parameter named '" + setting.name + "'");
    }

    lilv_nodes_free (writable);
    lilv_node_free (writableKey);
    lilv_node_free (rangeKey);
    return patchValues;
}

// The map is the host's and shares urid()'s table, so the forge's URIDs agree with those stored
// here.
AtomMessages::AtomMessages (LV2_URID_Map* map, std::vector<PatchValue> values)
    : patchValues (std::move (values))
{
    // The URIs are mapped in this order, the order the plug-ins have always seen.
    lv2_atom_forge_init (&forge, map);
    patchSet = urid (LV2_PATCH__Set);
    patchProperty = urid (LV2_PATCH__property);
    patchValue = urid (LV2_PATCH__value);
    atomInt = urid (LV2_ATOM__Int);
    atomDouble = urid (LV2_ATOM__Double);
    atomBool = urid (LV2_ATOM__Bool);
    atomChunk = urid (LV2_ATOM__Chunk);
}

void AtomMessages::writeInput (uint64_t* buffer, uint32_t capacity, bool firstBlock)
{
    LV2_Atom_Forge_Frame sequence;
    // An empty sequence header is written every block, so an input with no messages still carries
    // a valid sequence.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (buffer), capacity);
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);

    const auto numMessages = firstBlock ? patchValues.size() : 0;

    for (size_t q = 0; q < numMessages; ++q)
    {
        const auto& parameter = patchValues[q];
        LV2_Atom_Forge_Frame object;
        // Each message sits at frame 0: a patch:Set object with a property key and a value key.
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, patchSet);
        lv2_atom_forge_key (&forge, patchProperty);
        lv2_atom_forge_urid (&forge, parameter.property);
        lv2_atom_forge_key (&forge, patchValue);

        // The float is converted to the parameter's type. An Int truncates toward zero, so 2.7
        // becomes 2. A Bool is true above 0.5. Any other type is sent as a Float.
        if (parameter.type == atomInt)
            lv2_atom_forge_int (&forge, static_cast<int32_t> (parameter.value));
        else if (parameter.type == atomDouble)
            lv2_atom_forge_double (&forge, parameter.value);
        else if (parameter.type == atomBool)
            lv2_atom_forge_bool (&forge, parameter.value > 0.5f);
        else
            lv2_atom_forge_float (&forge, parameter.value);

        lv2_atom_forge_pop (&forge, &object);
    }

    // Closing the sequence frame writes its final size into the header.
    lv2_atom_forge_pop (&forge, &sequence);
}

void AtomMessages::prepareOutput (uint64_t* buffer, uint32_t capacity) const
{
    auto* atom = reinterpret_cast<LV2_Atom*> (buffer);
    // The header tells the plug-in how much it may write: the capacity minus the 8-byte header,
    // with type Chunk. This is redone every block because the plug-in replaces the header with
    // what it wrote.
    atom->size = capacity - static_cast<uint32_t> (sizeof (LV2_Atom));
    atom->type = atomChunk;
}
} // namespace lv2bench
