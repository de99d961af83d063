/*
 * Checks that a plug-in's state survives saving and loading. One instance takes the command-line
 * assignments and saves its state, a fresh instance loads that state and saves again, and a third
 * instance loads the second save. Parameter snapshots taken after each step go into one report,
 * which is written only after all three instances were created; any earlier failure returns before
 * anything is written.
 */
#include "Commands.h"

#include "ParameterLookup.h"
#include "Report.h"

namespace pluginhost
{
int roundTripState (const Options& options, Loader& loader)
{
    juce::String error;
    auto source = loader.createPrepared (options.sampleRate, options.blockSize, 2, error);

    if (source == nullptr)
        return fail (error);

    // Assignment errors are reported as usage errors, unlike failures to create an instance.
    if (auto assignmentError = applyAssignments (*source, options.assignments); assignmentError.isNotEmpty())
        return fail (assignmentError, usageError);

    auto report = describePlugin (loader, *source);
    // sourceBeforeBlock records the values right after the assignments, before processing can
    // change them.
    report->setProperty ("sourceBeforeBlock", parameterValues (*source));

    // The state is taken while the plug-in runs, after the changes went through one block.
    processSilence (*source, options.blockSize, 1);
    report->setProperty ("source", parameterValues (*source));

    juce::MemoryBlock state;
    source->getStateInformation (state);
    // Resources are released and the instance destroyed before the next one is created, so at most
    // one instance exists at a time.
    source->releaseResources();
    source.reset();
    // The size is cast to int because setStateInformation below takes an int length.
    report->setProperty ("stateBytes", static_cast<int> (state.getSize()));

    auto restored = loader.createPrepared (options.sampleRate, options.blockSize, 2, error);

    if (restored == nullptr)
        return fail (error);

    // fresh records a new instance's values before any state is loaded, the baseline to set
    // restored against.
    report->setProperty ("fresh", parameterValues (*restored));
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    report->setProperty ("restored", parameterValues (*restored));
    processSilence (*restored, options.blockSize, 1);
    report->setProperty ("restoredAfterBlock", parameterValues (*restored));

    // A second save of the restored instance must give the values back once more.
    juce::MemoryBlock again;
    restored->getStateInformation (again);
    restored->releaseResources();
    restored.reset();

    auto third = loader.createPrepared (options.sampleRate, options.blockSize, 2, error);

    if (third == nullptr)
        return fail (error);

    // Loads the second save, not the first, so any difference from restored shows what saving
    // loaded state loses.
    third->setStateInformation (again.getData(), static_cast<int> (again.getSize()));
    processSilence (*third, options.blockSize, 1);
    report->setProperty ("restoredTwice", parameterValues (*third));
    third->releaseResources();
    third.reset();

    if (auto writeError = writeReport (options, report.get()); writeError.isNotEmpty())
        return fail (writeError);

    return 0;
}
} // namespace pluginhost
