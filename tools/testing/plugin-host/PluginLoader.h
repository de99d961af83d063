#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace pluginhost
{
/** The format for a bundle and the one plug-in description it holds, and instances made from it
    the way a host application makes them. */
struct Loader
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;

    /** Finds the one plug-in of a .vst3 or .lv2 bundle (for LV2, the URI asked for, or the one
        URI that the bundle's folder adds); the error, or nothing. */
    juce::String load (const juce::File& bundle, const juce::String& requestedUri);

    /** A new instance, not yet prepared; nullptr, with the error set, if the format fails. */
    std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate, int blockSize, juce::String& error);

    /** A new instance with its main buses set to the channel count and prepared, as a host has it
        before its first block; nullptr, with the error set, if any step fails. */
    std::unique_ptr<juce::AudioPluginInstance> createPrepared (double sampleRate, int blockSize, int channels, juce::String& error);
};

/** Sets the main input and output buses to the channel count; the error, or nothing. */
juce::String setMainLayout (juce::AudioPluginInstance& instance, int channels);

/** Prepares the instance, then lets the message loop run as a host's does before playing. */
void prepare (juce::AudioPluginInstance& instance, double sampleRate, int blockSize);

/** Runs blocks of silence, as a host does while its transport is stopped. */
void processSilence (juce::AudioPluginInstance& instance, int blockSize, int blocks);
} // namespace pluginhost
