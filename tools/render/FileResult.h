#pragma once

// What one file's render is given and what it gives back: shared by the file job, which runs it,
// and the target render, which the file job hands a file with targets to.
#include "Loudness.h"
#include "OutputFile.h"
#include "RenderPass.h"

#include <functional>
#include <optional>

namespace RenderCommand
{
/** What every file of a run shares. */
struct JobSettings
{
    ProcessorSetup setup;
    Targets targets;
    OutputSpec output;
    bool analyse = false;
};

/** How a target search ended. */
struct TargetOutcome
{
    Targets targets;
    float gainDb = 0.0f, ceilingDb = 0.0f; // the values chosen
    int fullPasses = 0; // whole renders through the processor
    int modelEvaluations = 0; // cheaper passes over the output stage's model
    bool reached = false;
    juce::String missed; // what was missed and by how much, one line
};

/** Everything the report says about one file. */
struct FileResult
{
    enum class Status
    {
        ok,
        missed, // written, but a target was out of reach
        failed,
        interrupted
    };

    Status status = Status::failed;
    int failureCode = 1; // the exit code when failed
    juce::File input, output;
    juce::String error;
    juce::StringArray warnings;
    double sampleRate = 0;
    int channels = 0;
    juce::int64 frames = 0;
    juce::int64 tailFrames = 0; // written after the input's length (--keep-tail)
    int latencySamples = 0;
    double warmUpSeconds = 0;
    std::optional<LoudnessFigures> inputLoudness, outputLoudness;
    Assignments settings;
    std::optional<TargetOutcome> target;
    double seconds = 0;
};

/** Progress of one file: what it is doing and the part of the whole file's work done (0-1). */
using FileProgress = std::function<void (const juce::String& phase, double fraction)>;
} // namespace RenderCommand
