/*
 * Runs one file of a render job, from opening its input to a finished result. processFile checks
 * the output path (unless only analysing), opens the input, then measures, renders toward loudness
 * targets or renders plainly. It then turns the error text, the cancel flag and the target outcome
 * into a status and records the time taken. measureOnly reads the input in chunks through a
 * loudness meter. renderPlain writes through an OutputFile that it commits only after the pass
 * returns without error.
 */
#include "FileJob.h"

#include "Meters.h"
#include "TargetRender.h"

#include <chrono>

namespace RenderCommand
{
namespace
{
    Error measureOnly (InputAudio& input, LoudnessFigures& figures, const FileProgress& progress, const std::atomic<bool>& cancel)
    {
        LoudnessMeter meter (input.channels, input.sampleRate, LoudnessMeter::Measure::everything);
        constexpr int chunk = 16384;
        juce::AudioBuffer<float> buffer (input.channels, chunk);

        // The input is read in 16384-frame chunks with a shorter last one: 40000 frames read as
        // 16384, 16384 and 7232. A zero-length input skips the loop, so the division below never
        // sees zero.
        for (juce::int64 done = 0; done < input.length; done += chunk)
        {
            // Cancellation is checked between chunks, so at most one chunk is read after the flag
            // is set.
            if (cancel.load())
                return "interrupted";

            const auto count = static_cast<int> (std::min<juce::int64> (chunk, input.length - done));

            if (! input.reader->read (&buffer, 0, count, done, true, true))
                return "reading '" + input.file.getFullPathName() + "' failed";

            meter.add (buffer, 0, count);
            // The fraction counts the frames read so far, reaching exactly 1.0 on the last chunk.
            progress ("measuring", static_cast<double> (done + count) / static_cast<double> (input.length));
        }

        figures = meter.figures();
        return {};
    }

    Error checkOutput (const juce::File& input, const juce::File& output, FileResult& result)
    {
        // Among these checks, only this one sets failureCode, to 2.
        if (sameFile (input, output))
        {
            result.failureCode = 2;
            return "the output path is the input file; choose another output";
        }

        if (output.isDirectory())
            return "output '" + output.getFullPathName() + "' is a folder";

        if (! output.getParentDirectory().isDirectory())
            return "the folder of output '" + output.getFullPathName() + "' does not exist";

        return {};
    }

    Error renderPlain (InputAudio& input, const juce::File& outputPath, const JobSettings& settings, const FileProgress& progress, const std::atomic<bool>& cancel, FileResult& result)
    {
        OutputFile file (outputPath, settings.output);

        // The output is opened with the input's sample rate, channel count, metadata and format
        // name.
        if (auto error = file.open (input.sampleRate, input.channels, input.reader->metadataValues, input.reader->getFormatName()); error.isNotEmpty())
            return error;

        Meters meters (input, true, &file);
        PassFacts facts;

        if (auto error = runPass (
                input,
                settings.setup,
                {},
                meters,
                [&] (double f)
                { progress ("rendering", f); },
                cancel,
                facts);
            error.isNotEmpty())
            return error;

        // Reached only when the pass succeeded; an error or interruption returns before the file
        // is committed.
        if (auto error = file.commit(); error.isNotEmpty())
            return error;

        if (file.getTagNote().isNotEmpty())
            result.warnings.add (file.getTagNote());

        result.inputLoudness = meters.inputMeter->figures();
        result.outputLoudness = meters.outputMeter->figures();
        result.settings = facts.parameters;
        result.latencySamples = facts.latencySamples;
        result.warmUpSeconds = facts.warmUpSeconds;
        result.tailFrames = facts.tailFrames;
        return {};
    }
} // namespace

FileResult processFile (const juce::File& inputPath, const juce::File& outputPath, const JobSettings& settings, const FileProgress& progress, const std::atomic<bool>& cancel)
{
    const auto started = std::chrono::steady_clock::now();
    FileResult result;
    result.input = inputPath;
    result.output = outputPath;

    auto run = [&]() -> Error
    {
        // Analysing writes nothing, so the output path is only checked when rendering.
        if (! settings.analyse)
            if (auto error = checkOutput (inputPath, outputPath, result); error.isNotEmpty())
                return error;

        InputAudio input;
        auto error = openInput (inputPath, input);
        // The input's warnings are kept even when opening fails, so they reach the result
        // alongside the error.
        result.warnings.addArray (input.warnings);

        if (error.isNotEmpty())
            return error;

        result.sampleRate = input.sampleRate;
        result.channels = input.channels;
        result.frames = input.length;

        if (settings.analyse)
        {
            LoudnessFigures figures;

            if (auto measureError = measureOnly (input, figures, progress, cancel); measureError.isNotEmpty())
                return measureError;

            result.inputLoudness = figures;
            return {};
        }

        // Any loudness target sends the file through renderWithTargets instead of a single plain
        // pass.
        if (settings.targets.any())
            return renderWithTargets (input, outputPath, settings, progress, cancel, result);

        return renderPlain (input, outputPath, settings, progress, cancel, result);
    };

    result.error = run();

    // Any error while the cancel flag is set counts as an interruption, whatever its cause, and
    // its text is replaced.
    if (result.error.isNotEmpty() && cancel.load())
    {
        result.status = FileResult::Status::interrupted;
        result.error = "interrupted; no output written";
    }
    else if (result.error.isNotEmpty())
        result.status = FileResult::Status::failed;
    else if (result.target.has_value() && ! result.target->reached)
        result.status = FileResult::Status::missed;
    else
        result.status = FileResult::Status::ok;

    // The time is recorded for every outcome, including failures and interruptions.
    result.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    return result;
}
} // namespace RenderCommand
