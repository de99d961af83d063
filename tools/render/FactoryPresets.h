#pragma once

#include "ParameterAssignments.h"

#include <iosfwd>
#include <vector>

class VelunoraAudioProcessor;

namespace RenderCommand
{
/** One factory preset as presets/factory-presets.json defines it. A preset sets every
    parameter, so applying it gives the same state whatever was set before. */
struct FactoryPreset
{
    juce::String name; // one word for the command line, e.g. "lead-vocal"
    juce::String label; // what a host's preset menu shows, e.g. "Lead Vocal"
    juce::String description; // one line
    juce::StringArray values; // "ID=VALUE" in the parameter's own units, as --set takes them
};

/** Reads a preset table (JSON text) and checks its form: each preset has a one-word name of
    lower-case letters, digits and hyphens, a label that can name a file, a one-line
    description, and a value for every parameter of the plug-in and for nothing else; names
    and labels are unique. The values themselves are checked by presetAssignments. */
Error parseFactoryPresets (const juce::String& json, std::vector<FactoryPreset>& presets);

/** The table's JSON text, compiled into this program from presets/factory-presets.json. */
juce::String factoryPresetTableText();

/** The compiled-in table, read once. The build generates every preset file from it through
    parseFactoryPresets and stops on any error, so the table read here is well-formed. */
const std::vector<FactoryPreset>& factoryPresets();

/** The compiled-in preset of that name, or null. */
const FactoryPreset* findFactoryPreset (const juce::String& name);

/** "default, podcast, ...": every name, for messages. */
juce::String factoryPresetNames();

/** The preset's values for the processor, in table order. An out-of-range value, a choice that
    does not exist or a number off its parameter's step (which the plug-in would round, so the
    state would not hold the table's value) is an error naming the preset. */
Error presetAssignments (VelunoraAudioProcessor& processor, const FactoryPreset& preset, Assignments& result);

/** The --list-presets lines: each preset's name, then its description. */
void listFactoryPresets (std::ostream& out);
} // namespace RenderCommand
