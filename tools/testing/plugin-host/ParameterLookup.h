#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace pluginhost
{
/** The parameter with this name, or else with this ID as the host sees it; nullptr if none. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name);

/** Applies the --set and --text changes ("n:NAME=VALUE", "t:NAME=TEXT") as a host's automation
    would, each in a gesture of its own; the error, or nothing. */
juce::String applyAssignments (juce::AudioPluginInstance& instance, const juce::StringArray& assignments);
} // namespace pluginhost
