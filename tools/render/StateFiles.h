#pragma once

#include "RenderSupport.h"

class VelunoraAudioProcessor;

namespace RenderCommand
{
/** Reads a saved state file and checks that it is one, without applying it. */
Error readStateFile (const juce::File& file, juce::MemoryBlock& data);

/** Writes the processor's state beside the file's name, then renames it over the file. */
Error writeStateFile (VelunoraAudioProcessor& processor, const juce::File& file);
} // namespace RenderCommand
