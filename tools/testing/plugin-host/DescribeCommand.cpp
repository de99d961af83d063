/*
 * Builds the describe report from one unprepared instance. It applies the --set and --text
 * changes, then records the buses, four layout checks, the MIDI flags, tail, programs, editor and
 * parameters, and answers each --text-of and --value-of query. Only after that does it switch the
 * main buses to stereo, prepare, and read the latency before and after one silent block. The
 * report is written last, so any early failure leaves no report.
 */
#include "Commands.h"

#include "ParameterLookup.h"
#include "Report.h"

namespace pluginhost
{
int describe (const Options& options, Loader& loader)
{
    juce::String error;
    auto instance = loader.create (options.sampleRate, options.blockSize, error);

    if (instance == nullptr)
        return fail (error);

    // Assignments are applied before anything is read, so every reading after this sees them. An
    // unknown name, or a value outside 0 .. 1, exits with the usage code.
    if (auto assignmentError = applyAssignments (*instance, options.assignments); assignmentError.isNotEmpty())
        return fail (assignmentError, usageError);

    auto report = describePlugin (loader, *instance);
    report->setProperty ("inputBuses", describeBuses (*instance, true));
    report->setProperty ("outputBuses", describeBuses (*instance, false));

    auto* layouts = new juce::DynamicObject();
    layouts->setProperty ("monoToMono", supportsLayout (*instance, 1, 1));
    layouts->setProperty ("stereoToStereo", supportsLayout (*instance, 2, 2));
    layouts->setProperty ("monoToStereo", supportsLayout (*instance, 1, 2));
    layouts->setProperty ("stereoToMono", supportsLayout (*instance, 2, 1));
    report->setProperty ("layouts", layouts);

    report->setProperty ("acceptsMidi", instance->acceptsMidi());
    report->setProperty ("producesMidi", instance->producesMidi());
    report->setProperty ("isMidiEffect", instance->isMidiEffect());
    report->setProperty ("tailSeconds", instance->getTailLengthSeconds());
    report->setProperty ("numPrograms", instance->getNumPrograms());
    report->setProperty ("hasEditor", instance->hasEditor());
    report->setProperty ("parameters", describeParameters (*instance));

    juce::Array<juce::var> textQueries, valueQueries;

    for (const auto& query : options.textQueries)
    {
        // A query such as "Gain=0.5" splits at the first '=' into the name "Gain" and the
        // normalised value 0.5 passed to getText. A value that is not a number reads as 0.
        const auto name = query.upToFirstOccurrenceOf ("=", false, false);
        const auto value = query.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
        auto* parameter = findParameter (*instance, name);

        if (parameter == nullptr)
            return fail ("no parameter named '" + name + "'", usageError);

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", name);
        entry->setProperty ("value", value);
        entry->setProperty ("text", parameter->getText (value, 1024));
        textQueries.add (entry);
    }

    for (const auto& query : options.valueQueries)
    {
        // Only the first '=' splits, so the text itself may contain '='. getValueForText answers
        // with a normalised value.
        const auto name = query.upToFirstOccurrenceOf ("=", false, false);
        const auto text = query.fromFirstOccurrenceOf ("=", false, false);
        auto* parameter = findParameter (*instance, name);

        if (parameter == nullptr)
            return fail ("no parameter named '" + name + "'", usageError);

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", name);
        entry->setProperty ("text", text);
        entry->setProperty ("value", parameter->getValueForText (text));
        valueQueries.add (entry);
    }

    report->setProperty ("textQueries", textQueries);
    report->setProperty ("valueQueries", valueQueries);

    // The latency readings are taken with stereo main buses, so a plug-in that refuses stereo
    // gives no report at all.
    if (auto layoutError = setMainLayout (*instance, 2); layoutError.isNotEmpty())
        return fail (layoutError);

    // Some formats report latency through the first processed block (LV2's latency port), so
    // both readings are given.
    prepare (*instance, options.sampleRate, options.blockSize);
    report->setProperty ("sampleRate", options.sampleRate);
    report->setProperty ("blockSize", options.blockSize);
    report->setProperty ("latencyAfterPrepare", instance->getLatencySamples());
    processSilence (*instance, options.blockSize, 1);
    report->setProperty ("latencyAfterBlock", instance->getLatencySamples());
    instance->releaseResources();

    if (auto writeError = writeReport (options, report.get()); writeError.isNotEmpty())
        return fail (writeError);

    return 0;
}
} // namespace pluginhost
