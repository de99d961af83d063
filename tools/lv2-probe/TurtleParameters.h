#pragma once

// What the bundle's Turtle declares about the plug-in's parameters, read from the world lilv
// loaded rather than from an instance, so that the report shows what a host reads before it runs
// anything.

#include <lilv/lilv.h>

#include <string>

namespace lv2probe
{
/** Every parameter the plug-in declares writable, with its default, range and unit, as a JSON
    array. */
std::string describeParameters (LilvWorld* world, const LilvPlugin* plugin);
} // namespace lv2probe
