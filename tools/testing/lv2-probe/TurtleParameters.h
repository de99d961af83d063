#pragma once

// What the bundle's Turtle declares about the plug-in's parameters, read from the world lilv
// loaded rather than from an instance, so that the report shows what a host reads before it runs
// anything.

#include <lilv/lilv.h>

#include <string>

namespace lv2probe
{
/** Every parameter the plug-in declares writable, with its default, range, unit, value type
    (rdfs:range), port properties and number of scale points, as a JSON array. */
std::string describeParameters (LilvWorld* world, const LilvPlugin* plugin);

/** Every UI of the plug-in with the optional features a host finds for it before loading
    anything of the UI's own, and whether a host that asks as jalv and Ardour do takes it for
    resizable, as a JSON array. */
std::string describeUis (LilvWorld* world, const LilvPlugin* plugin);
} // namespace lv2probe
