#pragma once

#include "Loudness.h"
#include "Options.h"
#include "RenderPass.h"
#include "UnnamedFiles.h"

#include <functional>

namespace RenderCommand
{
/** Runs the chain's signal, captured once, through the plug-in's own output stage with candidate
    values of out_gain and out_ceiling, while the search looks for them.

    A capture pass renders the file once with the output gain at 0 dB and the limiter off, which
    is the chain's signal just ahead of its output stage; this listener stores it (warm-up
    included, so the limiter's state at the first frame is reproduced too) in a scratch file in
    the temporary folder, without a name (ScratchFile): it takes no space on the output's disk and
    nothing is left of it when the process ends, however it ends.
    evaluate() then plays that signal through a velunora::dsp::OutputStage, the class the chain
    runs, set to the candidate values, and measures the result. That is far cheaper than a render,
    because the stages ahead of the output, the oversampled saturation above all, do not run
    again. It differs from a render only where the chain's gain still fades in (a render's first
    20 ms); the final render is measured for real, and this only guides the search. */
class OutputStageReplay : public PassListener
{
public:
    OutputStageReplay (int channels, double sampleRate);
    ~OutputStageReplay() override;

    Error startCapture();
    Error warmUpProcessed (const juce::AudioBuffer<float>& buffer, int numSamples) override;
    Error outputReady (juce::AudioBuffer<float>& buffer, int start, int numSamples) override;
    Error finishCapture();

    /** Integrated loudness of the captured signal, at unity gain without the limiter. */
    double capturedLoudness() const { return captured; }

    struct Prediction
    {
        double loudnessLufs = -HUGE_VAL;
        double truePeakDbtp = HUGE_VAL; // +inf when not measured
    };

    /** Loudness (and true peak when asked; it costs about five times more) of the output with
        these output-stage values, as the parameters hold them. */
    Error evaluate (float gainDb, float ceilingDb, bool withTruePeak, const std::atomic<bool>& cancel, Prediction& result);

    /** Parts of the captured signal read by evaluations so far (progress). */
    std::function<void (double)> onProgress;

private:
    Error append (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    ScratchFile capture;
    int channels;
    double sampleRate;
    std::unique_ptr<LoudnessMeter> capturedMeter;
    juce::int64 warmUpFrames = 0, outputFrames = 0;
    double captured = -HUGE_VAL;
    std::vector<float> interleaved;
};

/** The ranges of the output controls the targets are reached with, in dB, as the parameter table
    (plugin/Parameters.h) gives them. */
struct OutputControlRanges
{
    float lowestGain = 0.0f, highestGain = 0.0f;
    float lowestCeiling = 0.0f, highestCeiling = 0.0f;

    static OutputControlRanges fromParameterTable();
};

/** Finds out_gain and out_ceiling for the targets, by evaluating candidates on the captured signal. */
struct TargetSearch
{
    struct Candidate
    {
        float gainDb = 0.0f, ceilingDb = -1.0f;
        OutputStageReplay::Prediction prediction;
    };

    /** Evaluates a candidate (true peak only when asked); false when interrupted or failed. */
    using Evaluate = std::function<bool (Candidate&, bool withTruePeak)>;

    /** The value a parameter really holds when set to this value (the host's rounding). */
    using Held = std::function<float (const char* id, float value)>;

    Targets targets;
    float fixedGainDb = 0.0f; // kept when there is no loudness target
    double capturedLoudness = -HUGE_VAL;

    /** The best candidate found: meeting the true peak if any did, closest in loudness. */
    Candidate run (const Evaluate& evaluate, const Held& held, int& evaluations) const;

    /** How close a final render must come: integrated loudness within this of the target. */
    static constexpr double loudnessTolerance = 0.5;

    /** How far under its target the true peak is held, on the renderer's own meter. Meters that
        reconstruct the very top of the band differently read clipped material a little apart: on
        rendered, hot, clipped takes, an ideal reconstruction 32 times oversampled read up to
        0.09 dB above this meter and ffmpeg's ebur128 meter up to 0.10 dB above it. The margin is
        twice the larger, so both stay under the target with room to spare. */
    static constexpr double truePeakMargin = 0.2;

    /** The highest true peak, on the renderer's meter, that meets a true-peak target. */
    static double heldTruePeak (double target) { return target - truePeakMargin; }
};
} // namespace RenderCommand
