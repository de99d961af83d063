#pragma once

#include "Options.h"
#include "PluginLoader.h"

namespace pluginhost
{
// The JSON report: what the host sees of the plug-in, built from the framework's dynamic
// objects, which keep their properties in the order they were set.

/** The report's start: format, identifier, names, version and category of the loaded plug-in. */
juce::DynamicObject::Ptr describePlugin (const Loader& loader, juce::AudioPluginInstance& instance);

/** The input or output buses with their layouts. */
juce::var describeBuses (juce::AudioPluginInstance& instance, bool isInput);

/** Whether the plug-in accepts this many channels in and out on its main buses. */
bool supportsLayout (juce::AudioPluginInstance& instance, int inputs, int outputs);

/** Everything the host sees of every parameter, with its texts at fixed normalised positions. */
juce::var describeParameters (juce::AudioPluginInstance& instance);

/** Every parameter's normalised value and text, by name. */
juce::var parameterValues (juce::AudioPluginInstance& instance);

/** Writes the report to the --report file, or else to stdout; the error, or nothing. */
juce::String writeReport (const Options& options, const juce::var& report);
} // namespace pluginhost
