/*
 * Formats the outcome of one file as a human-readable text block or as one line of JSON, and
 * formats a batch as a table. All of them read a FileResult. textReport decides what was rendered
 * from whether output loudness is present, while jsonReport decides it from the job's analyse
 * setting. Levels pass through formatLevel for text and through jsonLevel for JSON. summaryTable
 * sizes its first column from distinctNames and displayWidth, so wide characters line up.
 */
#include "Report.h"

#include <cmath>

namespace RenderCommand
{
namespace
{
    juce::String row (const juce::String& label, const LoudnessFigures& figures, bool withRange)
    {
        // The column widths 8, 13, 10 and 13, after the two leading spaces, line up with the
        // header that textReport writes. withRange false leaves the range column blank.
        return "  " + column (label, 8) + column (formatLevel (figures.integratedLufs, "LUFS"), 13)
               + column (withRange ? formatLevel (figures.rangeLu, "LU") : juce::String(), 10)
               + column (formatLevel (figures.samplePeakDbfs, "dBFS"), 13) + formatLevel (figures.truePeakDbtp, "dBTP") + "\n";
    }

    /** A level for JSON: two decimals, and null for the -inf of silence, which JSON cannot hold. */
    juce::var jsonLevel (double value)
    {
        // This covers -inf, +inf and NaN, all of which become JSON null.
        if (! std::isfinite (value))
            return {};

        // Rounded to two decimals. For example, -16.034 becomes -16.03.
        return std::round (value * 100.0) / 100.0;
    }

    juce::var jsonFigures (const LoudnessFigures& figures)
    {
        // The DynamicObject is handed to a var, which reference-counts it, so it is not deleted
        // here.
        auto* object = new juce::DynamicObject();
        object->setProperty ("integratedLufs", jsonLevel (figures.integratedLufs));
        object->setProperty ("loudnessRangeLu", jsonLevel (figures.rangeLu));
        object->setProperty ("samplePeakDbfs", jsonLevel (figures.samplePeakDbfs));
        object->setProperty ("truePeakDbtp", jsonLevel (figures.truePeakDbtp));
        return juce::var (object);
    }

    // An absent value and an infinite value both give null.
    juce::var jsonOptional (const std::optional<double>& value) { return value.has_value() ? jsonLevel (*value) : juce::var(); }

    juce::String formatName (const OutputSpec& spec)
    {
        switch (spec.format)
        {
            case OutputFormat::flac:
                return "flac";
            case OutputFormat::aiff:
                return "aiff";
            case OutputFormat::wav:
                break;
        }

        // Any value not matched above, wav included, is named "wav".
        return "wav";
    }

    juce::String describeTarget (const TargetOutcome& target)
    {
        // For example: "out_gain +3.5 dB, out_ceiling -1.3 dB (3 renders, 6 model passes)".
        const auto passes = juce::String (target.fullPasses) + " renders, " + juce::String (target.modelEvaluations) + " model passes";
        return "out_gain " + formatSignedDb (target.gainDb) + ", out_ceiling " + formatSignedDb (target.ceilingDb) + " (" + passes + ")";
    }
} // namespace

juce::String statusName (FileResult::Status status)
{
    switch (status)
    {
        case FileResult::Status::ok:
            return "ok";
        case FileResult::Status::missed:
            return "missed";
        case FileResult::Status::interrupted:
            return "interrupted";
        case FileResult::Status::failed:
            break;
    }

    // failed and any unlisted value both fall through to "failed".
    return "failed";
}

juce::String textReport (const FileResult& result)
{
    juce::String text;
    const auto rendered = result.outputLoudness.has_value();
    // The arrow and output path are shown only when an output was measured, that is, when a render
    // took place.
    text << result.input.getFullPathName() << (rendered ? " -> " + result.output.getFullPathName() : juce::String()) << "\n";
    text << "          integrated   range     sample peak  true peak\n";

    if (result.inputLoudness.has_value())
        text << row ("input", *result.inputLoudness, true);

    if (rendered)
        text << row ("output", *result.outputLoudness, true);

    if (result.target.has_value())
    {
        const auto& target = *result.target;
        // The target line spans 23 columns, the integrated and range columns together, so the
        // true-peak target falls under the sample-peak heading. A dash marks a target that was not
        // set.
        text << "  target  " << column (target.targets.loudnessLufs.has_value() ? formatLevel (*target.targets.loudnessLufs, "LUFS") : juce::String ("-"), 23)
             << column (target.targets.truePeakDbtp.has_value() ? "<= " + formatLevel (*target.targets.truePeakDbtp, "dBTP") : juce::String ("-"), 13)
             << (target.reached ? "reached" : "MISSED") << " with " << describeTarget (target) << "\n";
    }

    // A zero sample rate makes this infinite or NaN, which formatDuration prints as "?".
    const auto seconds = static_cast<double> (result.frames) / result.sampleRate;
    // Any channel count other than 1 is printed as "stereo".
    text << "  " << juce::String (result.sampleRate, 0) << " Hz, " << (result.channels == 1 ? "mono" : "stereo") << ", " << juce::String (result.frames)
         << " frames (" << formatDuration (seconds) << ")";

    // The warm-up and ring-out notes appear only for rendered files. The ring-out note appears
    // only when tail frames were kept.
    if (rendered)
        text << ", latency " << juce::String (result.latencySamples) << " samples compensated, "
             << (result.warmUpSeconds > 0.0 ? "warmed up on the opening" : "from a fresh instance")
             << (result.tailFrames > 0 ? ", ring-out of " + formatDuration (static_cast<double> (result.tailFrames) / result.sampleRate) + " kept" : juce::String());

    return text + "\n";
}

juce::String jsonReport (const FileResult& result, const JobSettings& settings)
{
    auto* object = new juce::DynamicObject();
    // Here a render is taken from the job setting, not from the result, so a failed render still
    // gets the settings and target objects.
    const auto rendered = ! settings.analyse;
    object->setProperty ("input", result.input.getFullPathName());
    // An output path is reported only when a file was written, which happens for statuses ok and
    // missed. Otherwise it is null.
    const auto written = rendered && (result.status == FileResult::Status::ok || result.status == FileResult::Status::missed);
    object->setProperty ("output", written ? juce::var (result.output.getFullPathName()) : juce::var());
    object->setProperty ("status", statusName (result.status));
    object->setProperty ("error", result.error.isNotEmpty() ? juce::var (result.error) : juce::var());

    juce::Array<juce::var> warnings;

    for (const auto& warning : result.warnings)
        warnings.add (warning);

    object->setProperty ("warnings", warnings);
    // Rates are whole numbers in every format read; printed as such.
    object->setProperty ("sampleRate", static_cast<juce::int64> (std::llround (result.sampleRate)));
    object->setProperty ("channels", result.channels);
    object->setProperty ("frames", result.frames);
    // With a zero rate the duration is null rather than a division by zero.
    object->setProperty ("durationSeconds", result.sampleRate > 0 ? jsonLevel (static_cast<double> (result.frames) / result.sampleRate) : juce::var());
    object->setProperty ("inputLoudness", result.inputLoudness.has_value() ? jsonFigures (*result.inputLoudness) : juce::var());

    if (rendered)
    {
        object->setProperty ("outputLoudness", result.outputLoudness.has_value() ? jsonFigures (*result.outputLoudness) : juce::var());
        object->setProperty ("latencySamples", result.latencySamples);
        // The output length is the input frames plus any kept tail, and null when no output was
        // measured.
        object->setProperty ("outputFrames", result.outputLoudness.has_value() ? juce::var (result.frames + result.tailFrames) : juce::var());

        auto* parameters = new juce::DynamicObject();

        for (const auto& value : result.settings)
            parameters->setProperty (value.id, std::round (static_cast<double> (value.value) * 1000.0) / 1000.0);

        auto* used = new juce::DynamicObject();
        used->setProperty ("parameters", juce::var (parameters));
        used->setProperty ("blockSize", settings.setup.blockSize);
        used->setProperty ("warmUp", settings.setup.warmUp);
        used->setProperty ("keepTail", settings.setup.keepTail);
        used->setProperty ("format", formatName (settings.output));
        // Float output is always reported as 32 bits, whatever bits holds.
        used->setProperty ("bits", settings.output.floatSamples ? 32 : settings.output.bits);
        used->setProperty ("float", settings.output.floatSamples);
        object->setProperty ("settings", juce::var (used));

        // The target object appears only when some target was set. The outcome fields appear only
        // when the file reached the target stage.
        if (settings.targets.any())
        {
            auto* target = new juce::DynamicObject();
            target->setProperty ("loudnessLufs", jsonOptional (settings.targets.loudnessLufs));
            target->setProperty ("truePeakDbtp", jsonOptional (settings.targets.truePeakDbtp));

            if (result.target.has_value())
            {
                target->setProperty ("reached", result.target->reached);
                target->setProperty ("outGainDb", jsonLevel (result.target->gainDb));
                target->setProperty ("outCeilingDb", jsonLevel (result.target->ceilingDb));
                target->setProperty ("fullPasses", result.target->fullPasses);
                target->setProperty ("modelPasses", result.target->modelEvaluations);
                target->setProperty ("missed", result.target->missed.isNotEmpty() ? juce::var (result.target->missed) : juce::var());
            }

            object->setProperty ("target", juce::var (target));
        }
    }

    object->setProperty ("elapsedSeconds", std::round (result.seconds * 100.0) / 100.0);
    // The true argument makes toString write the object on one line, and a newline ends it.
    return juce::JSON::toString (juce::var (object), true) + "\n";
}

juce::String summaryTable (const std::vector<FileResult>& results)
{
    std::vector<juce::File> inputs;

    for (const auto& result : results)
        inputs.push_back (result.input);

    // Padded by terminal columns, not characters: a Japanese name is twice as wide as it is long.
    const auto names = distinctNames (inputs);
    // The first column is at least as wide as "FILE".
    int width = 4;

    for (const auto& name : names)
        width = std::max (width, displayWidth (name));

    // Long names are not cut. They overflow a cap of 40 columns, plus a gap of 2, and column still
    // adds at least one space after them.
    width = std::min (width, 40) + 2;

    juce::String text;
    text << column ("FILE", width) << "STATUS       INTEGRATED   TRUE PEAK    TIME      NOTE\n";
    // The tally is indexed by the status's integer value and is printed below as ok, missed,
    // failed and interrupted. It assumes those four values are 0 to 3 in that order.
    int counts[4] = {};

    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& result = results[i];
        ++counts[static_cast<int> (result.status)];
        // Output loudness is preferred. Files that were only analysed, or that failed before
        // output, show their input figures, and a dash when there are neither.
        const auto figures = result.outputLoudness.has_value() ? result.outputLoudness : result.inputLoudness;
        // The note is the error for failed or interrupted files, the miss text for a missed
        // target, and otherwise the output file name, or nothing when nothing was written.
        const auto note = result.status == FileResult::Status::failed || result.status == FileResult::Status::interrupted
                              ? result.error
                              : (result.target.has_value() && ! result.target->reached ? result.target->missed
                                                                                       : (result.outputLoudness.has_value() ? result.output.getFileName() : juce::String()));

        text << column (names[static_cast<int> (i)], width) << column (statusName (result.status), 13)
             << column (figures.has_value() ? formatLevel (figures->integratedLufs, "LUFS") : juce::String ("-"), 13)
             << column (figures.has_value() ? formatLevel (figures->truePeakDbtp, "dBTP") : juce::String ("-"), 13)
             << column (formatDuration (result.seconds), 10) << note << "\n";
    }

    text << juce::String (results.size()) << (results.size() == 1 ? " file: " : " files: ") << counts[0] << " ok, " << counts[1] << " missed a target, " << counts[2] << " failed";

    // The interrupted count is printed only when it is nonzero.
    if (counts[3] > 0)
        text << ", " << counts[3] << " interrupted";

    return text + "\n";
}
} // namespace RenderCommand
