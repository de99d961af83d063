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
    bool keepTail = false; // run on past the input's end until the chain's ring has died away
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
    juce::int64 tailFrames = 0; // written after the input's length (--keep-tail)
    Assignments parameters; // every parameter as the processor held it
};

/** Part of the pass done, 0 to 1. Called from the rendering thread. */
using PassProgress = std::function<void (double)>;

/** How long the output's end fades out, unless the tail is kept. */
constexpr double endFadeSeconds = 0.01;

/** Runs the whole input once through a new processor set up as given, warmed up on the file's
    opening (WarmUp.h) unless the setup says not to.

    The output has the input's length and lines up with it sample for sample (the latency is made
    up with silence after the input). The chain still rings when the input ends, so its last
    10 ms (floor (0.01 x rate) samples) fade out along half a cosine to exactly zero, and the file
    ends without a step. With keepTail the output runs on instead, unfaded, until the ring has died
    away below -96 dBFS (at most 10 s), and then its last 10 ms fade the same way. */
Error runPass (InputAudio& input, const ProcessorSetup& setup, const Assignments& overrides, PassListener& listener, const PassProgress& progress, const std::atomic<bool>& cancel, PassFacts& facts);
} // namespace RenderCommand
