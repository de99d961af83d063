#include "LoudnessTarget.h"

#include "Parameters.h"
#include "dsp/stages/OutputStage.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstring>

namespace RenderCommand
{
namespace
{
    constexpr int chunkFrames = 4096;

    // What the search aims at, inside what the final render must meet: loudness within 0.1 LU
    // of the target and the true peak 0.05 dB under what it must be held to, so that the replay's
    // small difference from a render (the gain's fade-in) does not push a render outside.
    constexpr double searchLoudnessTolerance = 0.1;
    constexpr double replayTruePeakMargin = 0.05;

    // The framework's limiter raises what passes under its threshold by its first stage's
    // make-up (10 dB at 4:1 gives 3.75 dB) plus the threshold's distance below full scale.
    float limiterMakeUpDb (float ceilingDb) { return 3.75f - ceilingDb; }

    /** Values a user can type again: the output controls move in tenths of a dB. */
    float toTenth (double value) { return static_cast<float> (std::round (value * 10.0) / 10.0); }
} // namespace

OutputStageReplay::OutputStageReplay (int numChannels, double rate)
    : channels (numChannels), sampleRate (rate)
{
}

OutputStageReplay::~OutputStageReplay() = default;

Error OutputStageReplay::startCapture()
{
    if (auto error = capture.create(); error.isNotEmpty())
        return error;

    capturedMeter = std::make_unique<LoudnessMeter> (channels, sampleRate, LoudnessMeter::Measure::integratedOnly);
    warmUpFrames = outputFrames = 0;
    return {};
}

Error OutputStageReplay::append (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    interleaved.resize (static_cast<size_t> (numSamples * channels));

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* source = buffer.getReadPointer (ch, start);

        for (int i = 0; i < numSamples; ++i)
            interleaved[static_cast<size_t> (i * channels + ch)] = source[i];
    }

    return capture.append (interleaved.data(), interleaved.size() * sizeof (float));
}

Error OutputStageReplay::warmUpProcessed (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    warmUpFrames += numSamples;
    return append (buffer, 0, numSamples);
}

Error OutputStageReplay::outputReady (juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    outputFrames += numSamples;
    capturedMeter->add (buffer, start, numSamples);
    return append (buffer, start, numSamples);
}

Error OutputStageReplay::finishCapture()
{
    captured = capturedMeter->figures().integratedLufs;
    return capture.finishWriting();
}

Error OutputStageReplay::evaluate (float gainDb, float ceilingDb, bool withTruePeak, const std::atomic<bool>& cancel, Prediction& result)
{
    juce::int64 readPosition = 0;

    // The chain's own output stage, with the candidate values, as it runs once its gain has
    // settled (the reset after setting them skips the gain's fade-in): gain, the limiter at the
    // ceiling, the clip at the ceiling.
    velunora::dsp::OutputStage stage;
    stage.prepare ({ sampleRate, static_cast<juce::uint32> (chunkFrames), static_cast<juce::uint32> (channels) });
    stage.setParameters (gainDb, true, ceilingDb);
    stage.reset();

    LoudnessMeter meter (channels, sampleRate, withTruePeak ? LoudnessMeter::Measure::integratedAndPeaks : LoudnessMeter::Measure::integratedOnly);

    juce::AudioBuffer<float> block (channels, chunkFrames);
    std::vector<float> frames (static_cast<size_t> (chunkFrames * channels));
    const auto total = warmUpFrames + outputFrames;

    for (juce::int64 done = 0; done < total;)
    {
        if (cancel.load())
            return "interrupted";

        const auto count = static_cast<int> (std::min<juce::int64> (chunkFrames, total - done));
        const auto bytes = static_cast<int> (static_cast<size_t> (count * channels) * sizeof (float));

        if (! capture.read (readPosition, frames.data(), static_cast<size_t> (bytes)))
            return "reading back a temporary file failed";

        readPosition += bytes;

        block.setSize (channels, count, false, false, true);

        for (int ch = 0; ch < channels; ++ch)
        {
            auto* samples = block.getWritePointer (ch);

            for (int i = 0; i < count; ++i)
                samples[i] = frames[static_cast<size_t> (i * channels + ch)];
        }

        juce::dsp::AudioBlock<float> audio (block);
        stage.process (juce::dsp::ProcessContextReplacing<float> (audio));

        // Only what lands in the file is measured; the warm-up only sets the limiter's state.
        const auto firstOutput = static_cast<int> (juce::jlimit<juce::int64> (0, count, warmUpFrames - done));

        if (firstOutput < count)
            meter.add (block, firstOutput, count - firstOutput);

        done += count;

        if (onProgress != nullptr && (done / chunkFrames) % 64 == 0)
            onProgress (static_cast<double> (done) / static_cast<double> (total));
    }

    const auto figures = meter.figures();
    result.loudnessLufs = figures.integratedLufs;
    result.truePeakDbtp = withTruePeak ? figures.truePeakDbtp : HUGE_VAL;
    return {};
}

OutputControlRanges OutputControlRanges::fromParameterTable()
{
    OutputControlRanges ranges;

    for (const auto& row : ParameterTable::rows)
    {
        if (std::strcmp (row.id, ParamIDs::outGain) == 0)
            ranges.lowestGain = row.minimum, ranges.highestGain = row.maximum;

        if (std::strcmp (row.id, ParamIDs::outCeiling) == 0)
            ranges.lowestCeiling = row.minimum, ranges.highestCeiling = row.maximum;
    }

    return ranges;
}

TargetSearch::Candidate TargetSearch::run (const Evaluate& evaluate, const Held& held, int& evaluations) const
{
    // Plain variables, not a structured binding: lambdas below use them, and clang 14 cannot
    // capture a binding.
    const auto ranges = OutputControlRanges::fromParameterTable();
    const auto lowestGain = ranges.lowestGain, highestGain = ranges.highestGain;
    const auto lowestCeiling = ranges.lowestCeiling, highestCeiling = ranges.highestCeiling;
    const auto wantsLoudness = targets.loudnessLufs.has_value();
    const auto loudnessTarget = targets.loudnessLufs.value_or (0.0);
    const auto truePeakGoal = heldTruePeak (targets.truePeakDbtp.value_or (0.0)) - replayTruePeakMargin;

    auto gainFor = [&] (double gainDb)
    { return held (ParamIDs::outGain, toTenth (juce::jlimit<double> (lowestGain, highestGain, gainDb))); };
    auto ceilingFor = [&] (double ceilingDb)
    { return held (ParamIDs::outCeiling, toTenth (juce::jlimit<double> (lowestCeiling, highestCeiling, ceilingDb))); };

    // Ranks candidates: one that holds the true peak beats one that does not; then the smaller
    // loudness error wins, then the smaller true-peak excess.
    auto better = [&] (const Candidate& a, const Candidate& b)
    {
        const auto aHolds = a.prediction.truePeakDbtp <= truePeakGoal, bHolds = b.prediction.truePeakDbtp <= truePeakGoal;

        if (aHolds != bHolds)
            return aHolds;

        if (! aHolds)
            return a.prediction.truePeakDbtp < b.prediction.truePeakDbtp;

        return std::abs (a.prediction.loudnessLufs - loudnessTarget) < std::abs (b.prediction.loudnessLufs - loudnessTarget);
    };

    // Starts with the ceiling where the true peak is held: the clip alone keeps sample peaks
    // there, and only the overshoot between samples can then need a lower ceiling.
    Candidate current;
    current.ceilingDb = targets.truePeakDbtp.has_value() ? ceilingFor (heldTruePeak (*targets.truePeakDbtp)) : highestCeiling;
    current.gainDb = wantsLoudness ? gainFor (loudnessTarget - capturedLoudness - limiterMakeUpDb (current.ceilingDb)) : fixedGainDb;

    std::optional<Candidate> best;
    evaluations = 0;

    for (int round = 0; round < 5; ++round)
    {
        // Loudness against out_gain, at a fixed ceiling: it rises steadily but less than 1 dB per
        // dB where the limiter works, so each step follows the slope of the last two points
        // (secant), starting from a typical slope.
        bool measuredPeak = false;

        if (wantsLoudness)
        {
            std::optional<Candidate> previous;

            for (int step = 0; step < 8; ++step)
            {
                // The true peak is measured along with the loudness once the loudness is close,
                // as that evaluation is likely the last of the round.
                const auto closeNow = previous.has_value() && std::abs (previous->prediction.loudnessLufs - loudnessTarget) < 0.5;

                if (! evaluate (current, closeNow))
                    return best.value_or (current);

                ++evaluations;
                measuredPeak = closeNow;

                if (measuredPeak && (! best.has_value() || better (current, *best)))
                    best = current;

                const auto error = loudnessTarget - current.prediction.loudnessLufs;

                if (std::abs (error) <= searchLoudnessTolerance || ! std::isfinite (error))
                    break;

                if ((current.gainDb >= highestGain && error > 0) || (current.gainDb <= lowestGain && error < 0))
                    break; // out of reach at this ceiling

                auto slope = 0.8;

                if (previous.has_value() && std::abs (current.gainDb - previous->gainDb) > 0.05f)
                    slope = juce::jlimit (0.1, 1.5, (current.prediction.loudnessLufs - previous->prediction.loudnessLufs) / static_cast<double> (current.gainDb - previous->gainDb));

                auto next = gainFor (current.gainDb + error / slope);

                // A step smaller than the controls' resolution still moves one tenth.
                if (std::abs (next - current.gainDb) < 0.05f)
                    next = gainFor (current.gainDb + (error > 0 ? 0.1 : -0.1));

                if (std::abs (next - current.gainDb) < 0.05f)
                    break;

                previous = current;
                current.gainDb = next;
            }
        }

        if (! measuredPeak)
        {
            if (! evaluate (current, true))
                return best.value_or (current);

            ++evaluations;

            if (! best.has_value() || better (current, *best))
                best = current;
        }

        const auto excess = current.prediction.truePeakDbtp - truePeakGoal;
        const auto shortfall = loudnessTarget - current.prediction.loudnessLufs;

        // Too quiet with the gain at its top: a lower ceiling still adds the limiter's make-up,
        // and lowers the true peak with it, so it is worth a round before giving up.
        if (excess <= 0.0 && wantsLoudness && current.gainDb >= highestGain && shortfall > searchLoudnessTolerance && std::isfinite (shortfall) && current.ceilingDb > lowestCeiling)
        {
            current.ceilingDb = ceilingFor (current.ceilingDb - shortfall - 0.1);
            continue;
        }

        if (excess <= 0.0 || current.ceilingDb <= lowestCeiling)
            break;

        // A lower ceiling, by the excess and a tenth more. The gain moves by as much, so what
        // the limiter passes untouched keeps its level (its make-up grows as the ceiling falls).
        const auto ceiling = ceilingFor (std::min (current.ceilingDb - excess - 0.1, static_cast<double> (current.ceilingDb) - 0.1));

        if (wantsLoudness)
            current.gainDb = gainFor (current.gainDb + (ceiling - current.ceilingDb));

        current.ceilingDb = ceiling;
    }

    return best.value_or (current);
}
} // namespace RenderCommand
