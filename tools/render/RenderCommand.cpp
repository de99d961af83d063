/*
 * Entry point of the command: it checks the raw arguments, parses options, answers the
 * informational flags, and builds one shared JobSettings from a preset, a saved state and the
 * --set values, all checked on a processor instance before any audio is opened. render() turns the
 * inputs into tasks, runs them through runTasks on worker threads, and prints each file's messages
 * as that file finishes. It then folds the per-file statuses into one exit code. In run, the state
 * is loaded before the assignments are applied, and the state file is saved after both.
 */
#include "RenderCommand.h"

#include "Batch.h"
#include "Console.h"
#include "FactoryPresets.h"
#include "Loudness.h"
#include "Options.h"
#include "ParameterAssignments.h"
#include "PluginProcessor.h"
#include "Report.h"
#include "StateFiles.h"

#include <mutex>
#include <ostream>

namespace RenderCommand
{
namespace
{
    // Prints a prefixed error and returns the exit code, failure by default, so callers can end
    // with `return fail (...)`.
    int fail (std::ostream& err, const juce::String& message, int code = failure)
    {
        err << "velunora-render: error: " << toStd (message) << "\n";
        return code;
    }

    juce::String versionText()
    {
        return "velunora-render " VELUNORA_VERSION " (JUCE " + juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION) + "."
               + juce::String (JUCE_BUILDNUMBER) + ", libebur128 " + LoudnessMeter::libraryVersion() + ")\n";
    }

    /** The run's exit code: any failure first, then an interruption, then a missed target. */
    int exitCodeFor (const std::vector<FileResult>& results)
    {
        // Interrupted beats everything, and failed beats missed and success. A single-file run
        // keeps that file's own failureCode, while a batch collapses any failure to 1. Example:
        // {missed, failed} in a batch gives 1; {failed, interrupted} gives 130; a lone file
        // failing with code 2 gives 2.
        auto code = static_cast<int> (success);

        for (const auto& result : results)
        {
            if (result.status == FileResult::Status::interrupted)
                code = interrupted;
            else if (result.status == FileResult::Status::failed && code != interrupted)
                code = results.size() == 1 ? result.failureCode : failure;
            else if (result.status == FileResult::Status::missed && code == success)
                code = targetMissed;
        }

        return code;
    }

    int render (const Options& options, JobSettings& settings, std::ostream& out, std::ostream& err, const std::atomic<bool>& cancel, bool errIsTerminal)
    {
        std::vector<FileTask> tasks;

        if (options.isBatch())
        {
            // In folder mode -o must name a folder, and it is created when it does not exist yet.
            if (options.outputFolder.existsAsFile())
                return fail (err, "-o '" + options.outputFolder.getFullPathName() + "' is a file, not a folder", usageError);

            if (! options.outputFolder.isDirectory() && ! options.outputFolder.createDirectory())
                return fail (err, "cannot create the folder '" + options.outputFolder.getFullPathName() + "'");

            tasks = tasksForFolder (options.inputs, options.outputFolder, settings.output.format);
        }
        else
        {
            // Outside folder mode every input is paired with the single -o output.
            for (const auto& input : options.inputs)
                tasks.push_back ({ resolvePath (input), options.output, {} });
        }

        Console console (out, err, errIsTerminal);
        std::vector<juce::File> inputs;

        for (const auto& task : tasks)
            inputs.push_back (task.input);

        // names is indexed like tasks, and onFinished uses the index runTasks passes to pick a
        // file's display name.
        const auto names = distinctNames (inputs);

        ProgressBoard board (console, names);
        // Folder mode counts as a batch even with one input, so that file still gets batch-style
        // prefixes and the summary table.
        const auto batch = tasks.size() > 1 || options.isBatch();
        const auto verb = settings.analyse ? juce::String ("measuring") : juce::String ("rendering");
        const auto started = juce::Time::getMillisecondCounterHiRes();

        // Without a terminal, one header line says what will happen. The job count shown is the
        // smaller of files and --jobs, so 3 files with --jobs 8 print "with 3 jobs".
        if (! console.isTerminal())
        {
            if (batch)
                console.line (verb + " " + juce::String (tasks.size()) + (tasks.size() == 1 ? " file" : " files") + (options.isBatch() ? " into '" + options.outputFolder.getFullPathName() + "'" : juce::String()) + " with "
                              + juce::String (std::min<size_t> (tasks.size(), static_cast<size_t> (options.jobs))) + (options.jobs == 1 ? " job" : " jobs"));
            else
                console.line (verb + " '" + tasks[0].input.getFileName() + "'" + (settings.analyse ? juce::String() : " to '" + tasks[0].output.getFullPathName() + "'"));
        }

        std::atomic<int> finishedCount { 0 }; // files end on the worker threads
        std::mutex oneFileAtATime;
        // Called from the worker threads as each file ends; the mutex keeps one file's warnings,
        // error and report together.
        auto onFinished = [&] (const FileResult& result, int index)
        {
            const auto& name = names[index];
            // Each file's messages and report come out together, as soon as it is done.
            std::lock_guard<std::mutex> guard (oneFileAtATime);
            for (const auto& warning : result.warnings)
                console.line ("warning: " + warning);

            // In a batch, the error is prefixed with the file's name unless the message already
            // contains the input's file name, so the name does not appear twice.
            if (result.status == FileResult::Status::failed || result.status == FileResult::Status::interrupted)
                console.line ("error: " + (batch && ! result.error.contains (result.input.getFileName()) ? "'" + name + "': " : juce::String()) + result.error);
            else if (result.target.has_value() && ! result.target->reached)
                console.line ((batch ? "'" + name + "': " : juce::String()) + "target out of reach: " + result.target->missed);

            if (batch && ! console.isTerminal())
                console.line ("[" + juce::String (++finishedCount) + "/" + juce::String (tasks.size()) + "] '" + name + "' " + statusName (result.status) + " in "
                              + formatDuration (result.seconds));

            // JSON mode reports every file. Text mode reports only files whose input loudness was
            // measured, so a file that failed before measuring gets only its error line.
            if (options.json)
                console.report (jsonReport (result, settings));
            else if (result.inputLoudness.has_value())
                console.report (textReport (result) + (batch ? "\n" : ""));
        };

        const auto results = runTasks (tasks, settings, options.jobs, board, onFinished, cancel);
        // Clears the live status before the final lines so they are not mixed with it.
        console.clearStatus();

        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        const auto code = exitCodeFor (results);

        // The summary table is printed only for text-mode batches.
        if (batch && ! options.json)
            console.report (summaryTable (results));

        console.line ((code == success ? juce::String ("done") : juce::String ("finished with exit code ") + juce::String (code)) + " in " + formatDuration (seconds));

        return code;
    }
} // namespace

int run (const std::vector<std::string>& rawArguments, std::ostream& out, std::ostream& err, const std::atomic<bool>& cancel, bool errIsTerminal)
{
    // The framework's strings and paths assume UTF-8; bytes that are not (a file name in
    // another encoding) would be misread, so such an argument is refused up front.
    juce::StringArray arguments;

    for (size_t i = 0; i < rawArguments.size(); ++i)
    {
        const auto& raw = rawArguments[i];

        // An embedded NUL is refused as well as invalid UTF-8, since the later conversion reads
        // the bytes through a C string. The argument number reported is 1-based and does not count
        // the program name.
        if (raw.find ('\0') != std::string::npos || ! juce::CharPointer_UTF8::isValidString (raw.c_str(), static_cast<int> (raw.size())))
        {
            err << "velunora-render: error: argument " << (i + 1) << " is not valid UTF-8 text; rename the file or use a path in UTF-8\n";
            return usageError;
        }

        arguments.add (juce::String::fromUTF8 (raw.c_str(), static_cast<int> (raw.size())));
    }

    Options options;

    // Any parse error exits with usageError before anything else is done.
    if (auto error = parseArguments (arguments, options); error.isNotEmpty())
    {
        err << "velunora-render: error: " << toStd (error) << " (see --help)\n";
        return usageError;
    }

    if (options.help)
    {
        out << toStd (usage());
        return success;
    }

    if (options.version)
    {
        out << toStd (versionText());
        return success;
    }

    // The settings are checked once, on an instance of their own, before any file is opened:
    // a bad value stops the run instead of failing every file of a batch.
    VelunoraAudioProcessor processor;

    if (options.listParameters)
    {
        listParameters (processor, out);
        return success;
    }

    if (options.listPresets)
    {
        listFactoryPresets (out);
        return success;
    }

    // A preset sets every parameter; it comes after the saved state and before the --set values.
    Assignments presetValues;

    if (options.preset.isNotEmpty())
    {
        // An unknown preset is a usage error that lists the valid names; a preset that cannot be
        // turned into assignments is a plain failure.
        const auto* preset = findFactoryPreset (options.preset);

        if (preset == nullptr)
            return fail (err, "unknown preset '" + options.preset + "'; the presets are: " + factoryPresetNames(), usageError);

        if (auto error = presetAssignments (processor, *preset, presetValues); error.isNotEmpty())
            return fail (err, error);
    }

    JobSettings settings;
    settings.analyse = options.analyse;
    settings.targets = options.targets;
    settings.setup.blockSize = options.blockSize;
    settings.setup.warmUp = options.warmUp;
    settings.setup.keepTail = options.keepTail;
    // A batch takes --format or WAV. A single file takes its format from the output's extension,
    // and an extension formatForExtension does not know writes WAV.
    settings.output.format = options.isBatch() ? options.format.value_or (OutputFormat::wav) : formatForExtension (options.output.getFileExtension()).value_or (OutputFormat::wav);
    settings.output.bits = options.bits;
    settings.output.floatSamples = options.floatOutput;

    // The state's bytes go into the settings so that each pass's fresh processor loads them. They
    // are also loaded into this instance so that the later assignments and any saved state start
    // from them.
    if (options.stateFile != juce::File())
    {
        if (auto error = readStateFile (options.stateFile, settings.setup.state); error.isNotEmpty())
            return fail (err, error);

        processor.setStateInformation (settings.setup.state.getData(), static_cast<int> (settings.setup.state.getSize()));
    }

    // Preset values come first and parseAssignments appends the --set values after them, so when
    // they are applied in order the --set values override the preset.
    settings.setup.assignments = presetValues;

    if (auto error = parseAssignments (processor, options.assignments, settings.setup.assignments); error.isNotEmpty())
        return fail (err, error, usageError);

    // Applying the values here lets --save-state capture the preset and the --set values on top of
    // the loaded state.
    applyAssignments (processor, settings.setup.assignments);

    if (options.saveStateFile != juce::File())
    {
        // Paths are compared after resolving, so a state file that names an input or the output is
        // refused before it could overwrite it.
        for (const auto& input : options.inputs)
            if (sameFile (options.saveStateFile, resolvePath (input)))
                return fail (err, "the state file must not be an input or the output", usageError);

        if (options.output != juce::File() && sameFile (options.saveStateFile, options.output))
            return fail (err, "the state file must not be an input or the output", usageError);

        if (auto error = writeStateFile (processor, options.saveStateFile); error.isNotEmpty())
            return fail (err, error);
    }

    // A run with no inputs stops here with success, for example after only saving a state file.
    if (options.inputs.isEmpty())
        return success;

    return render (options, settings, out, err, cancel, errIsTerminal);
}
} // namespace RenderCommand
