#pragma once

// The plug-in's presets as a lilv host finds them: the pset:Preset resources that apply to the
// plug-in, each loaded (its own file may hold what the manifest leaves out) and read for its
// label and comment, and its state as lilv makes it for a restore.

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <string>
#include <vector>

namespace lv2probe
{
struct Preset
{
    std::string uri, label, comment;
};

/** Every preset of the plug-in, in URI order. */
std::vector<Preset> findPresets (LilvWorld* world, const LilvPlugin* plugin);

/** The presets as a JSON array of {uri, label, comment}. */
std::string describePresets (const std::vector<Preset>& presets);

/** The preset's state, as a host restores it (the caller frees it), or null. */
LilvState* loadPresetState (LilvWorld* world, LV2_URID_Map* map, const Preset& preset);
} // namespace lv2probe
