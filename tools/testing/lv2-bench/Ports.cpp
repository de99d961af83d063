/*
 * Reads a plug-in's ports through lilv into a PortLayout: each port's kind and symbol, the
 * starting value of control ports, which outputs report latency, and the size of atom buffers.
 * Audio and CV ports are both treated as audio. A port of any other type must be
 * connection-optional, or the run fails. A plug-in with no audio input or no audio output is
 * rejected.
 */
#include "Ports.h"

#include "Options.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/resize-port/resize-port.h>

#include <algorithm>
#include <cmath>

namespace lv2bench
{
PortLayout readPorts (LilvWorld* world, const LilvPlugin* plugin)
{
    const auto node = [world] (const char* uri)
    { return lilv_new_uri (world, uri); };
    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    PortLayout layout;
    layout.ports.resize (numPorts);
    std::vector<float> minimum (numPorts), maximum (numPorts), defaults (numPorts);
    lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());
    auto *inputClass = node (LV2_CORE__InputPort), *audioClass = node (LV2_CORE__AudioPort), *cvClass = node (LV2_CORE__CVPort),
         *controlClass = node (LV2_CORE__ControlPort), *atomClass = node (LV2_ATOM__AtomPort),
         *optional = node (LV2_CORE__connectionOptional), *reportsLatency = node (LV2_CORE__reportsLatency),
         *latencyDesignation = node (LV2_CORE__latency), *freeWheeling = node (LV2_CORE__freeWheeling),
         *designation = node (LV2_CORE__designation), *minimumSize = node (LV2_RESIZE_PORT__minimumSize);

    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);
        auto& info = layout.ports[p];
        info.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));

        if (lilv_port_is_a (plugin, port, audioClass) || lilv_port_is_a (plugin, port, cvClass))
        {
            info.kind = isInput ? Kind::audioIn : Kind::audioOut;
            // CV ports count toward the audio totals that decide the number of instances.
            ++(isInput ? layout.numAudioIn : layout.numAudioOut);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            info.kind = isInput ? Kind::controlIn : Kind::controlOut;
            // The starting value is the default, else the minimum, else 0. For example, a port
            // with no default and a minimum of -60 starts at -60.
            info.value = ! std::isnan (defaults[p]) ? defaults[p] : (! std::isnan (minimum[p]) ? minimum[p] : 0.0f);
            auto* designated = lilv_port_get (plugin, port, designation);
            // Only an output can report latency, either by the reportsLatency property or by an
            // lv2:latency designation.
            info.reportsLatency = ! isInput && (lilv_port_has_property (plugin, port, reportsLatency) || (designated != nullptr && lilv_node_equals (designated, latencyDesignation)));

            // Process as in real time, not faster than it.
            if (isInput && designated != nullptr && lilv_node_equals (designated, freeWheeling))
                info.value = 0.0f;

            lilv_node_free (designated);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            info.kind = isInput ? Kind::atomIn : Kind::atomOut;

            // resize-port's minimumSize can only raise the capacity, never lower it.
            if (auto* size = lilv_port_get (plugin, port, minimumSize))
            {
                info.atomCapacity = std::max (info.atomCapacity, static_cast<uint32_t> (lilv_node_as_int (size)));
                lilv_node_free (size);
            }
        }
        else if (! lilv_port_has_property (plugin, port, optional))
        {
            fail ("port " + info.symbol + " has a type this host does not support");
        }
    }

    // Checked after all ports are read, since the counts are only complete then.
    if (layout.numAudioIn == 0 || layout.numAudioOut == 0)
        fail ("plug-in has no audio input or no audio output");

    // The class nodes are freed only on success; fail exits before reaching this line.
    for (auto* n : { inputClass, audioClass, cvClass, controlClass, atomClass, optional, reportsLatency, latencyDesignation, freeWheeling, designation, minimumSize })
        lilv_node_free (n);

    return layout;
}
} // namespace lv2bench
