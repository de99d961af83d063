#pragma once

#include "RenderSupport.h"

#include <iosfwd>
#include <vector>

class VelunoraAudioProcessor;

namespace RenderCommand
{
/** One parameter value in the parameter's own units (0/1, choice index, number). */
struct Assignment
{
    juce::String id;
    float value = 0.0f;
};

using Assignments = std::vector<Assignment>;

/** Reads "ID=VALUE" texts against the processor's parameters: unknown IDs, values out of range
    and choices that do not exist are errors. */
Error parseAssignments (VelunoraAudioProcessor& processor, const juce::StringArray& texts, Assignments& result);

/** Sets each value as a host would, in order. The IDs must exist (parseAssignments checked). */
void applyAssignments (VelunoraAudioProcessor& processor, const Assignments& assignments);

/** Every parameter's current value in its own units, in the processor's order. */
Assignments currentValues (VelunoraAudioProcessor& processor);

/** The --list-params table. */
void listParameters (VelunoraAudioProcessor& processor, std::ostream& out);
} // namespace RenderCommand
