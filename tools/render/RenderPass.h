#pragma once

#include "InputFile.h"
#include "ParameterAssignments.h"

#include <atomic>
#include <functional>

class VelunoraAudioProcessor;

namespace RenderCommand
{
/** How each pass's fresh processor is set up: a saved state, then --set values, then the values
    a loudness search chooses. Every pass starts from a new instance, so every pass of a file,
    and every file of a batch, begins from the same place. */
struct ProcessorSetup
{
    juce::MemoryBlock state; // a saved state's bytes, or empty
    Assignments assignments;
    int blockSize = 512;
    bool warmUp = true;
};

/** What a pass does with the audio it sees. */
class PassListener
{
public:
    virtual ~PassListener() = default;

    /** Each block of the file as read, once and in order. */
    virtual void inputRead (const juce::AudioBuffer<float>&, int /*numSamples*/) {}

    /** The processor's output while it warms up; a render discards it. */
    virtual Error warmUpProcessed (const juce::AudioBuffer<float>&, int /*numSamples*/) { return {}; }

    /** Output aligned with the input (latency removed), in order, the file's length in total. */
    virtual Error outputReady (juce::AudioBuffer<float>& buffer, int start, int numSamples) = 0;
};

/** What a pass found out besides its audio. */
struct PassFacts
{
    int latencySamples = 0;
    double warmUpSeconds = 0.0;
    Assignments parameters; // every parameter as the processor held it
};

/** Part of the pass done, 0 to 1. Called from the rendering thread. */
using PassProgress = std::function<void (double)>;

/** The length of the warm-up: the processor hears the file's opening for this long. */
constexpr double warmUpSeconds = 2.0;

/** Runs the whole input once through a new processor set up as given. */
Error runPass (InputAudio& input, const ProcessorSetup& setup, const Assignments& overrides, PassListener& listener, const PassProgress& progress, const std::atomic<bool>& cancel, PassFacts& facts);
} // namespace RenderCommand
