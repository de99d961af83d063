#pragma once

#include "FactoryPresets.h"

#include <vector>

/** The factory presets inside the LV2 bundle, where lilv hosts find them.

    Each preset is a pset:Preset for the plug-in with its label and comment and, as its
    state:state, the one property the framework's LV2 wrapper saves and restores: the processor's
    state blob in the framework's base-64 text, under <plugin URI>:StateString. A host that
    applies the preset hands that text to the wrapper's state restore, exactly as when it
    restores a session. Each preset has a file of its own in the bundle's presets folder, and
    manifest.ttl lists them (with their labels, so hosts can show a menu without reading the
    files). */
namespace Lv2PresetFiles
{
/** A factory preset with the processor state it stands for. */
struct Entry
{
    RenderCommand::FactoryPreset preset;
    juce::MemoryBlock state;
};

/** <plugin URI>/presets/<name>. */
juce::String presetUri (const RenderCommand::FactoryPreset& preset);

/** The preset's own Turtle file. */
juce::String presetTurtle (const Entry& entry);

/** Writes presets/<name>.ttl for every entry into the bundle (replacing the folder) and lists
    them at the end of manifest.ttl, replacing a list written there before. Returns an error, or
    nothing. */
juce::String writeIntoBundle (const juce::File& bundle, const std::vector<Entry>& entries);
} // namespace Lv2PresetFiles
