/*
 * Renders one file so that its output meets loudness and true-peak targets. A first pass, with the
 * limiter off and gain at 0, records the chain's signal ahead of its output stage and measures the
 * input. TargetSearch then replays that recording through a model of the output stage to choose
 * out_gain and out_ceiling. Real renders follow, each to its own OutputFile and each measured. A
 * render that misses moves the values by what it missed. The best render by missScore is
 * committed. A probe processor maps requested values to the values the parameters really hold, and
 * workDone drives the progress fraction.
 */
#include "TargetRender.h"

#include "LoudnessTarget.h"
#include "Meters.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <cmath>

namespace RenderCommand
{
namespace
{
    // At most this many whole renders per file with targets: the capture, the final render and
    // up to two corrections should a render land away from the replay's prediction.
    constexpr int maximumFullPasses = 4;

    // For the progress line: a target render costs about this many plain passes.
    constexpr double plannedTargetWork = 3.5;
    // In the progress estimate, each model evaluation counts as a quarter of a full pass.
    constexpr double evaluationWork = 0.25;

    // The control ranges are read once, when the namespace's statics are initialised.
    const auto ranges = OutputControlRanges::fromParameterTable();

    /** A ceiling rounded down to the controls' tenths, inside their range. */
    float ceilingTenthBelow (double value) { return juce::jlimit (ranges.lowestCeiling, ranges.highestCeiling, static_cast<float> (std::floor (value * 10.0 + 1.0e-6) / 10.0)); }

    /** A capture pass both stores the chain's signal for the replay and measures the input. */
    class CaptureAndMeasure : public PassListener
    {
    public:
        // Both references must outlive the listener. renderWithTargets keeps it in a block that
        // ends after finishCapture.
        CaptureAndMeasure (OutputStageReplay& r, LoudnessMeter& input)
            : replay (r), inputMeter (input) {}

        // The input is measured as it is read, before the chain processes it.
        void inputRead (const juce::AudioBuffer<float>& buffer, int numSamples) override { inputMeter.add (buffer, 0, numSamples); }
        Error warmUpProcessed (const juce::AudioBuffer<float>& buffer, int numSamples) override { return replay.warmUpProcessed (buffer, numSamples); }
        Error outputReady (juce::AudioBuffer<float>& buffer, int start, int numSamples) override { return replay.outputReady (buffer, start, numSamples); }

    private:
        OutputStageReplay& replay;
        LoudnessMeter& inputMeter;
    };

    /** One real render to a temporary output, measured. */
    struct Attempt
    {
        // Each attempt owns its own output. Only the best attempt's file is committed.
        std::unique_ptr<OutputFile> file;
        LoudnessFigures figures;
        PassFacts facts;
        float gainDb = 0.0f, ceilingDb = 0.0f;
    };

    // An empty result means every target set was reached, which is how renderWithTargets sets
    // reached.
    juce::String describeMiss (const Targets& targets, const Attempt& attempt)
    {
        juce::StringArray misses;

        if (targets.loudnessLufs.has_value())
        {
            const auto off = attempt.figures.integratedLufs - *targets.loudnessLufs;

            // Written as a negated test so that a NaN or infinite offset, as with silence at -inf,
            // also counts as a miss.
            if (! (std::abs (off) <= TargetSearch::loudnessTolerance))
            {
                // A render that is too quiet, with gain within 0.05 dB of its maximum, or too
                // loud, with gain near its minimum, cannot be corrected further by gain.
                const auto atLimit = off < 0 ? attempt.gainDb >= ranges.highestGain - 0.05f : attempt.gainDb <= ranges.lowestGain + 0.05f;
                misses.add ("loudness " + formatLevel (*targets.loudnessLufs, "LUFS") + " missed by "
                            + (std::isfinite (off) ? formatLevel (std::abs (off), "LU") : juce::String ("an unmeasurable amount")) + " ("
                            + formatLevel (attempt.figures.integratedLufs, "LUFS") + " with out_gain " + formatSignedDb (attempt.gainDb)
                            + (atLimit ? (off < 0 ? juce::String (", its maximum") : juce::String (", its minimum")) : juce::String()) + ")");
            }
        }

        if (targets.truePeakDbtp.has_value())
        {
            // Held a margin under the target (TargetSearch::truePeakMargin); the miss is counted
            // from there.
            const auto over = attempt.figures.truePeakDbtp - TargetSearch::heldTruePeak (*targets.truePeakDbtp);

            // The printed miss is at least 0.01, so a tiny overshoot never reads "0.00 dB".
            if (over > 0.0)
                misses.add ("true peak " + formatLevel (*targets.truePeakDbtp, "dBTP") + " missed by " + formatLevel (std::max (over, 0.01), "dB", 2) + " ("
                            + formatLevel (attempt.figures.truePeakDbtp, "dBTP", 2) + " with out_ceiling " + formatSignedDb (attempt.ceilingDb)
                            + (attempt.ceilingDb <= ranges.lowestCeiling + 0.05f ? juce::String (", its minimum") : juce::String()) + "; held "
                            + formatLevel (TargetSearch::truePeakMargin, "dB") + " under the target)");
        }

        return misses.joinIntoString ("; ");
    }

    // The score is 0 when every target is met. Loudness adds its error beyond the tolerance in LU,
    // or 1e6 if it cannot be measured. True peak adds ten times its overshoot above the held peak,
    // so 0.2 dB over adds 2.0.
    double missScore (const Targets& targets, const LoudnessFigures& figures)
    {
        auto score = 0.0;

        if (targets.loudnessLufs.has_value())
            score += std::isfinite (figures.integratedLufs) ? std::max (0.0, std::abs (figures.integratedLufs - *targets.loudnessLufs) - TargetSearch::loudnessTolerance) : 1.0e6;

        if (targets.truePeakDbtp.has_value())
            score += 10.0 * std::max (0.0, figures.truePeakDbtp - TargetSearch::heldTruePeak (*targets.truePeakDbtp));

        return score;
    }
} // namespace

Error renderWithTargets (InputAudio& input, const juce::File& outputPath, const JobSettings& settings, const FileProgress& progress, const std::atomic<bool>& cancel, FileResult& result)
{
    const auto& targets = settings.targets;
    TargetOutcome outcome;
    outcome.targets = targets;
    double workDone = 0.0;
    // The denominator is at least 3.5 and grows with the work done, so the fraction stays below 1
    // and is capped at 0.99. For example, half-way through the first real render gives (1 + 0.5) /
    // 3.5, about 0.43.
    auto report = [&] (const juce::String& phase, double fraction, double work)
    { progress (phase, std::min (0.99, (workDone + fraction * work) / std::max (plannedTargetWork, workDone + 1.0))); };

    // A probe instance, set up like the passes, tells what value a parameter really holds.
    auto probe = std::make_unique<VelunoraAudioProcessor>();

    // The saved state, if any, goes first and the command-line assignments after it, the same
    // order the passes use.
    if (settings.setup.state.getSize() > 0)
        probe->setStateInformation (settings.setup.state.getData(), static_cast<int> (settings.setup.state.getSize()));

    applyAssignments (*probe, settings.setup.assignments);
    // Returns the value the parameter actually stores after the assignment, for example after
    // range limiting. Each call leaves the probe changed.
    auto held = [&] (const char* id, float value)
    {
        applyAssignments (*probe, { { id, value } });
        return probe->apvts.getRawParameterValue (id)->load();
    };
    // This is the user's own gain, read before the capture forces gain to 0. It is handed to the
    // search as the fixed gain.
    const auto userGain = probe->apvts.getRawParameterValue (ParamIDs::outGain)->load();

    // 1. The capture: the chain's signal ahead of its output stage.
    OutputStageReplay replay (input.channels, input.sampleRate);
    LoudnessMeter inputMeter (input.channels, input.sampleRate, LoudnessMeter::Measure::everything);

    if (auto error = replay.startCapture(); error.isNotEmpty())
        return error;

    {
        CaptureAndMeasure listener (replay, inputMeter);
        PassFacts facts;
        // The limiter is off and gain is 0, so the capture is the chain's signal before the output
        // stage changes it.
        const Assignments unlimited { { ParamIDs::outLimiter, 0.0f }, { ParamIDs::outGain, 0.0f } };

        if (auto error = runPass (
                input,
                settings.setup,
                unlimited,
                listener,
                [&] (double f)
                { report ("measuring", f, 1.0); },
                cancel,
                facts);
            error.isNotEmpty())
            return error;

        if (auto error = replay.finishCapture(); error.isNotEmpty())
            return error;
    }

    // The capture pass also provides the input figures, so no separate measuring pass is needed.
    result.inputLoudness = inputMeter.figures();
    outcome.fullPasses = 1;
    workDone += 1.0;

    // 2. The search, replaying the capture through the output stage.
    TargetSearch search;
    search.targets = targets;
    search.fixedGainDb = userGain;
    search.capturedLoudness = replay.capturedLoudness();

    // evaluate can only return a bool to the search, so the error text is kept here and checked
    // after run returns.
    Error failure;
    replay.onProgress = [&] (double f)
    { report ("searching", f, evaluationWork); };
    auto evaluate = [&] (TargetSearch::Candidate& candidate, bool withTruePeak)
    {
        // Each evaluation writes its prediction into the candidate and counts as evaluationWork
        // toward progress.
        failure = replay.evaluate (candidate.gainDb, candidate.ceilingDb, withTruePeak, cancel, candidate.prediction);
        workDone += evaluationWork;
        return failure.isEmpty();
    };

    int evaluations = 0;
    auto choice = search.run (evaluate, held, evaluations);
    outcome.modelEvaluations = evaluations;

    // An error in the model replay ends the file before any real render.
    if (failure.isNotEmpty())
        return failure;

    // 3. Real renders with the chosen values, measured; corrected should one land away from the
    // replay's prediction.
    std::optional<Attempt> best;
    auto gain = choice.gainDb, ceiling = choice.ceilingDb;

    // The capture already counts as one pass, so at most three real renders follow.
    while (outcome.fullPasses < maximumFullPasses)
    {
        Attempt attempt;
        attempt.gainDb = gain;
        attempt.ceilingDb = ceiling;
        // Every attempt opens a fresh output at the same path. Only the chosen one is committed
        // after the loop.
        attempt.file = std::make_unique<OutputFile> (outputPath, settings.output);

        if (auto error = attempt.file->open (input.sampleRate, input.channels, input.reader->metadataValues, input.reader->getFormatName()); error.isNotEmpty())
            return error;

        Meters meters (input, false, attempt.file.get());
        // The limiter is on for real renders, unlike the capture.
        const Assignments chosen { { ParamIDs::outLimiter, 1.0f }, { ParamIDs::outGain, gain }, { ParamIDs::outCeiling, ceiling } };

        if (auto error = runPass (
                input,
                settings.setup,
                chosen,
                meters,
                [&] (double f)
                { report ("rendering", f, 1.0); },
                cancel,
                attempt.facts);
            error.isNotEmpty())
            return error;

        ++outcome.fullPasses;
        workDone += 1.0;
        attempt.figures = meters.outputMeter->figures();

        const auto score = missScore (targets, attempt.figures);
        // Copied because attempt may be moved into best on the next line.
        const auto measured = attempt.figures;

        // Only a strictly lower score replaces best, so on a tie the earlier render is kept.
        if (! best.has_value() || score < missScore (targets, best->figures))
            best = std::move (attempt);

        if (score <= 0.0)
            break;

        // Move by what the real render missed; the limits of the controls end the search.
        auto nextCeiling = ceiling, nextGain = gain;

        // The ceiling is lowered by the overshoot plus 0.1 dB, rounded down to a tenth. For
        // example, ceiling -1.0 with a held peak of -1.5 and a measured -1.3 gives -1.0 - 0.2 -
        // 0.1 = -1.3.
        if (targets.truePeakDbtp.has_value() && measured.truePeakDbtp > TargetSearch::heldTruePeak (*targets.truePeakDbtp))
            nextCeiling = held (ParamIDs::outCeiling, ceilingTenthBelow (ceiling - (measured.truePeakDbtp - TargetSearch::heldTruePeak (*targets.truePeakDbtp)) - 0.1));

        // Gain moves by the loudness shortfall plus the ceiling's change, rounded to a tenth and
        // clamped. For example, gain 3.0, target -16, measured -16.8 and a ceiling moved by -0.3
        // give 3.5. An unmeasurable loudness leaves gain as it was.
        if (targets.loudnessLufs.has_value() && std::isfinite (measured.integratedLufs))
            nextGain = held (ParamIDs::outGain, juce::jlimit (ranges.lowestGain, ranges.highestGain, static_cast<float> (std::round ((gain + (*targets.loudnessLufs - measured.integratedLufs) + (nextCeiling - ceiling)) * 10.0) / 10.0)));

        // When neither value moves by a tenth, for example because both are pinned at a control
        // limit, another render would repeat this one.
        if (std::abs (nextGain - gain) < 0.05f && std::abs (nextCeiling - ceiling) < 0.05f)
            break;

        gain = nextGain;
        ceiling = nextCeiling;
    }

    // The loop runs at least once, since fullPasses starts at 1, and every error inside it
    // returns, so best is always set here.
    if (auto error = best->file->commit(); error.isNotEmpty())
        return error;

    if (best->file->getTagNote().isNotEmpty())
        result.warnings.add (best->file->getTagNote());

    // Everything reported comes from the best render, which need not be the last one.
    result.outputLoudness = best->figures;
    result.settings = best->facts.parameters;
    result.latencySamples = best->facts.latencySamples;
    result.warmUpSeconds = best->facts.warmUpSeconds;
    result.tailFrames = best->facts.tailFrames;
    outcome.gainDb = best->gainDb;
    outcome.ceilingDb = best->ceilingDb;
    outcome.missed = describeMiss (targets, *best);
    outcome.reached = outcome.missed.isEmpty();
    result.target = outcome;
    return {};
}
} // namespace RenderCommand
