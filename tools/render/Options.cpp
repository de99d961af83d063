/*
 * Turns the command-line words into Options and builds the --help text, both from one table of
 * option rows, so the parser and the help list the same options in the same order. parseArguments
 * splits attached values off each word, looks the name up in optionTable, and either sets a
 * switch's bool member through a pointer-to-member or calls the row's Apply function, which checks
 * the value and stores it. ParseState gathers what Options cannot hold: which render-only options
 * were given and whether --bits was. After the loop, checkCombination fills in defaults that
 * depend on other options, rejects conflicting combinations and turns the positional words into
 * inputs and output.
 */
#include "Options.h"

#include "Parameters.h"

#include <array>
#include <cstring>
#include <thread>

namespace RenderCommand
{
namespace
{
    constexpr int maximumBlockSize = 65536;
    constexpr int maximumJobs = 64; // also in the message of -j without a value

    // Loudness below the absolute gate of -70 LUFS is not measurable, and a target above full
    // scale cannot be met; the true-peak range is the ceiling's and a little below it.
    constexpr double lowestLoudnessTarget = -60.0, highestLoudnessTarget = 0.0;
    constexpr double lowestTruePeakTarget = -20.0, highestTruePeakTarget = 0.0;

    // Only bare digits are taken, so a sign, a space or a decimal point fails. The limit of six
    // characters keeps getIntValue well inside int: "999999" is the largest text accepted. For
    // example "0" with lowest 1 fails. result is written before the range check, so it can hold a
    // rejected value when false is returned.
    bool parseWholeNumber (const juce::String& text, int lowest, int highest, int& result)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 6)
            return false;

        result = text.getIntValue();
        return result >= lowest && result <= highest;
    }

    // Both bounds are inclusive. On failure target is left as it was, and the message prints the
    // bounds without decimals, e.g. "--loudness needs a number from -60 to 0 LUFS, not '-70'".
    Error parseTarget (const juce::String& option, const juce::String& text, double lowest, double highest, const char* unit, std::optional<double>& target)
    {
        double value = 0;

        if (! parseNumber (text, value) || value < lowest || value > highest)
            return option + " needs a number from " + juce::String (lowest, 0) + " to " + juce::String (highest, 0) + " " + unit + ", not '" + text + "'";

        target = value;
        return {};
    }
} // namespace

// Leading dots are stripped and the case folded, so ".WAV", "wav" and "..Flac" all match. Both
// "aif" and "aiff" give AIFF, and an empty extension gives nothing.
std::optional<OutputFormat> formatForExtension (juce::String extension)
{
    extension = extension.trimCharactersAtStart (".").toLowerCase();

    if (extension == "wav")
        return OutputFormat::wav;

    if (extension == "flac")
        return OutputFormat::flac;

    if (extension == "aif" || extension == "aiff")
        return OutputFormat::aiff;

    return std::nullopt;
}

// wav breaks out of the switch to the return after it, which also catches any value outside the
// enum.
juce::String extensionFor (OutputFormat format)
{
    switch (format)
    {
        case OutputFormat::flac:
            return ".flac";
        case OutputFormat::aiff:
            return ".aiff";
        case OutputFormat::wav:
            break;
    }

    return ".wav";
}

namespace
{
    /** What parsing collects besides the options themselves. */
    struct ParseState
    {
        // Holds the names as they were typed after any attached value is split off, so the
        // --analyse error names the first such option given.
        juce::StringArray renderOnly; // options given that make no sense with --analyse
        // Needed because bits defaults to 24, which cannot tell an explicit "--bits 24" from no
        // --bits at all; only the --float check reads it.
        bool bitsGiven = false;
    };

    using Names = std::array<const char*, 2>; // the second may be nullptr

    /** What an option with a value does with it; an error if the value does not fit. */
    using Apply = Error (*) (const juce::String& value, Options&, ParseState&);

    /** One option: its names, its value (none for a switch), what it sets, and its place and
        words in --help. */
    struct OptionRow
    {
        const char* section; // the --help heading it is listed under
        Names names;
        const char* help; // its lines in --help; lines after the first are indented under it
        bool renderOnly; // meaningless with --analyse
        const char* valueName = nullptr; // as --help shows it; nullptr: a switch
        const char* missingValue = nullptr; // the error when the value is missing
        Apply apply = nullptr;
        // Set through options.*flag by parseArguments. flagValue false is how --no-warm-up clears
        // warmUp rather than setting a bool.
        bool Options::*flag = nullptr; // what a switch sets ...
        bool flagValue = true; // ... to this
    };

    constexpr bool renderOnly = true, anyRun = false;

    // withValue leaves flag null, so parseArguments calls apply. aSwitch leaves valueName and
    // apply null, so a value attached to a switch is refused.
    constexpr OptionRow withValue (const char* section, Names names, const char* valueName, const char* missingValue, Apply apply, bool onlyWhenRendering, const char* help)
    {
        return { section, names, help, onlyWhenRendering, valueName, missingValue, apply };
    }

    constexpr OptionRow aSwitch (const char* section, Names names, bool Options::*flag, bool value, bool onlyWhenRendering, const char* help)
    {
        return { section, names, help, onlyWhenRendering, nullptr, nullptr, nullptr, flag, value };
    }

    Error setParameter (const juce::String& value, Options& options, ParseState&)
    {
        if (! value.containsChar ('='))
            return "--set needs ID=VALUE";

        options.assignments.add (value);
        return {};
    }

    Error setStateFile (const juce::String& value, Options& options, ParseState&)
    {
        if (value.isEmpty())
            return "--state needs a file";

        options.stateFile = resolvePath (value);
        return {};
    }

    Error setPreset (const juce::String& value, Options& options, ParseState&)
    {
        if (value.isEmpty())
            return "--preset needs a preset's name (see --list-presets)";

        // Refused rather than letting the later preset win silently.
        if (options.preset.isNotEmpty())
            return "--preset given twice; a preset sets every parameter, so only one applies";

        options.preset = value;
        return {};
    }

    Error setSaveStateFile (const juce::String& value, Options& options, ParseState&)
    {
        if (value.isEmpty())
            return "--save-state needs a file";

        options.saveStateFile = resolvePath (value);
        return {};
    }

    Error setLoudness (const juce::String& value, Options& options, ParseState&)
    {
        return parseTarget ("--loudness", value, lowestLoudnessTarget, highestLoudnessTarget, "LUFS", options.targets.loudnessLufs);
    }

    Error setTruePeak (const juce::String& value, Options& options, ParseState&)
    {
        return parseTarget ("--true-peak", value, lowestTruePeakTarget, highestTruePeakTarget, "dBTP", options.targets.truePeakDbtp);
    }

    Error setOutputFolder (const juce::String& value, Options& options, ParseState&)
    {
        if (value.isEmpty())
            return "-o needs a folder";

        options.outputFolder = resolvePath (value);
        return {};
    }

    Error setFormat (const juce::String& value, Options& options, ParseState&)
    {
        // A failed lookup still stores nullopt in options.format; the error stops parsing anyway.
        if (! (options.format = formatForExtension (value)).has_value())
            return "--format takes wav, flac or aiff";

        return {};
    }

    Error setBits (const juce::String& value, Options& options, ParseState& state)
    {
        // Only the exact texts pass, so "24.0" or "+16" are refused.
        if (value != "16" && value != "24")
            return "--bits takes 16 or 24";

        options.bits = value.getIntValue();
        state.bitsGiven = true;
        return {};
    }

    Error setJobs (const juce::String& value, Options& options, ParseState&)
    {
        if (! parseWholeNumber (value, 1, maximumJobs, options.jobs))
            return "--jobs must be a whole number from 1 to " + juce::String (maximumJobs);

        return {};
    }

    Error setBlockSize (const juce::String& value, Options& options, ParseState&)
    {
        if (! parseWholeNumber (value, 1, maximumBlockSize, options.blockSize))
            return "--block must be a whole number from 1 to " + juce::String (maximumBlockSize) + ", not '" + value + "'";

        return {};
    }

    // usage compares these by content, not by pointer, to start a new heading, so rows of one
    // section must stay next to each other or the heading prints twice.
    constexpr const char* parameters = "parameters";
    constexpr const char* targets = "delivery targets (reached with out_gain and out_ceiling, the limiter on)";
    constexpr const char* output = "output";
    constexpr const char* rendering = "rendering and reports";

    /** Every option, in the order --help lists them. */
    constexpr OptionRow optionTable[] {
        // Row order is the --help order and also the order findOption searches. Each row's
        // missingValue repeats text found elsewhere: the -j row spells out 64, so it must change
        // with maximumJobs.
        withValue (parameters, { "--set" }, "ID=VALUE", "--set needs ID=VALUE", setParameter, renderOnly, "set a parameter in its own units (0/1, choice index or text,\n"
                                                                                                          "number); repeatable, applied after --state and --preset"),
        withValue (parameters, { "--state" }, "FILE", "--state needs a file", setStateFile, renderOnly, "start from a saved state (the standalone's \"Save current state...\")"),
        withValue (parameters, { "--preset" }, "NAME", "--preset needs a preset's name (see --list-presets)", setPreset, renderOnly, "apply a factory preset (every parameter), after --state"),
        withValue (parameters, { "--save-state" }, "FILE", "--save-state needs a file", setSaveStateFile, renderOnly, "write the resulting state to FILE (INPUT and OUTPUT then optional)"),
        aSwitch (parameters, { "--list-params" }, &Options::listParameters, true, anyRun, "list the parameters: ID, name, range, default, unit"),
        aSwitch (parameters, { "--list-presets" }, &Options::listPresets, true, anyRun, "list the factory presets: name, then what it is for"),

        withValue (targets, { "--loudness" }, "LUFS", "--loudness needs a target in LUFS, e.g. -16", setLoudness, renderOnly, "integrated loudness of the output, within 0.5 LU"),
        withValue (targets, { "--true-peak" }, "DBTP", "--true-peak needs a target in dBTP, e.g. -1", setTruePeak, renderOnly, "true-peak limit of the output (default -1 with --loudness)"),

        withValue (output, { "-o", "--output-dir" }, "DIR", "-o needs a folder", setOutputFolder, renderOnly, "render every INPUT into DIR, named after it"),
        withValue (output, { "--format" }, "FMT", "--format takes wav, flac or aiff", setFormat, renderOnly, "wav, flac or aiff, for -o DIR (default wav); otherwise the\n"
                                                                                                             "OUTPUT's extension chooses: .wav, .flac, .aif, .aiff"),
        withValue (output, { "--bits" }, "16|24", "--bits takes 16 or 24", setBits, renderOnly, "sample size (default 24); 16 bits get TPDF dither"),
        aSwitch (output, { "--float" }, &Options::floatOutput, true, renderOnly, "32-bit float WAV"),
        withValue (output, { "-j", "--jobs" }, "N", "--jobs must be a whole number from 1 to 64", setJobs, anyRun, "files rendered at once with -o DIR (default: one per core)"),

        aSwitch (rendering, { "--no-warm-up" }, &Options::warmUp, false, renderOnly, "render from a fresh instance, as a host that has just started;\n"
                                                                                     "by default the processor first hears the file's opening (2 s)"),
        aSwitch (rendering, { "--keep-tail" }, &Options::keepTail, true, renderOnly, "let the output run on past the input's end until the chain's\n"
                                                                                     "ring has died away (default: the input's length, the last\n"
                                                                                     "10 ms faded out)"),
        withValue (rendering, { "--block" }, "N", "--block needs a number of samples", setBlockSize, renderOnly, "host block size in samples (default 512)"),
        aSwitch (rendering, { "--analyse", "--analyze" }, &Options::analyse, true, anyRun, "measure the inputs only; nothing is written"),
        aSwitch (rendering, { "--json" }, &Options::json, true, anyRun, "one JSON object per file on stdout instead of the text report"),
        aSwitch (rendering, { "--version" }, &Options::version, true, anyRun, "print the version"),
        aSwitch (rendering, { "-h", "--help" }, &Options::help, true, anyRun, "show this text"),
    };

    // Linear, exact and case-sensitive search over every name of every row; an empty second name
    // is skipped. "--Help" is therefore an unknown option.
    const OptionRow* findOption (const juce::String& name)
    {
        for (const auto& row : optionTable)
            for (const auto* rowName : row.names)
                if (rowName != nullptr && name == rowName)
                    return &row;

        return nullptr;
    }

    /** What the options given say together: conflicts, defaults that depend on others, and the
        INPUT and OUTPUT words. */
    Error checkCombination (const juce::StringArray& positional, const ParseState& state, Options& options)
    {
        // Zero means -j was not given. hardware_concurrency may report 0, which is clamped to 1;
        // 128 cores give 64. This runs before the early return, so every successful parse leaves
        // jobs at 1 or more.
        if (options.jobs == 0)
            options.jobs = juce::jlimit (1, maximumJobs, static_cast<int> (std::thread::hardware_concurrency()));

        // The informational switches skip every later check, so --help still prints even when the
        // other options conflict.
        if (options.help || options.version || options.listParameters || options.listPresets)
            return {};

        for (const auto& path : positional)
            if (path.isEmpty())
                return "INPUT and OUTPUT must not be empty";

        // With --analyse nothing is written, so the output and format checks below are skipped and
        // every positional word becomes an input.
        if (options.analyse)
        {
            if (! state.renderOnly.isEmpty())
                return "--analyse only measures; " + state.renderOnly[0] + " has no effect with it";

            if (positional.isEmpty())
                return "--analyse needs at least one INPUT";

            options.inputs = positional;
            return {};
        }

        if (options.floatOutput && state.bitsGiven)
            return "--float writes 32-bit float; leave out --bits";

        // Only the output controls can reach a target, and only with the limiter holding the
        // peaks, so a fixed value for one of them would contradict the target.
        if (options.targets.any())
        {
            // Only the ID before the first '=' is compared, trimmed. out_gain conflicts only when
            // there is a loudness target: with a true-peak target alone, a fixed gain is allowed.
            for (const auto& assignment : options.assignments)
            {
                const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
                const auto chosenByTarget = id == ParamIDs::outLimiter
                                            || id == ParamIDs::outCeiling
                                            || (id == ParamIDs::outGain && options.targets.loudnessLufs.has_value());

                if (chosenByTarget)
                    return "--set " + id + " conflicts with the targets: " + (id == ParamIDs::outLimiter ? juce::String ("they need the limiter on") : id + " is chosen to meet them");
            }

            // A loudness target alone gets a true-peak limit of -1 dBTP. A true-peak target given
            // alone is kept as it is.
            if (options.targets.loudnessLufs.has_value() && ! options.targets.truePeakDbtp.has_value())
                options.targets.truePeakDbtp = -1.0;
        }

        if (options.isBatch())
        {
            if (positional.isEmpty())
                return "-o DIR needs at least one INPUT";

            options.inputs = positional;
        }
        else
        {
            if (options.format.has_value())
                return "--format is for -o DIR; in the INPUT OUTPUT form the output's extension chooses";

            // "--save-state FILE" with no INPUT or OUTPUT is a complete request: the state is
            // written and nothing is rendered.
            if (positional.isEmpty() && options.saveStateFile != juce::File())
                return {};

            // Three or more words take this message; one word takes the next.
            if (positional.size() > 2)
                return "several inputs need -o DIR";

            if (positional.size() != 2)
                return "expected INPUT and OUTPUT (or INPUT... -o DIR)";

            options.inputs.add (positional[0]);
            options.output = resolvePath (positional[1]);

            // Checked here so that formatForExtension on the output's extension always has a value
            // when it is dereferenced below in the INPUT OUTPUT form.
            if (! formatForExtension (options.output.getFileExtension()).has_value())
                return "cannot write '" + options.output.getFileName() + "': the output's extension must be .wav, .flac, .aif or .aiff";
        }

        // A batch without --format writes WAV; otherwise the output's extension decides.
        const auto format = options.isBatch() ? options.format.value_or (OutputFormat::wav) : *formatForExtension (options.output.getFileExtension());

        if (options.floatOutput && format != OutputFormat::wav)
            return "--float needs a .wav output: FLAC and AIFF hold whole-number samples only";

        return {};
    }
} // namespace

// Stops at the first error and returns it, leaving options partly filled and the remaining
// arguments unread.
Error parseArguments (const juce::StringArray& arguments, Options& options)
{
    juce::StringArray positional;
    ParseState state;

    for (int i = 0; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];
        std::optional<juce::String> attached; // --option=value and -jN

        // Only long options split at '=', and at the first one, so "--set=comp_ratio=10:1" gives
        // "--set" with the value "comp_ratio=10:1".
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            attached = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
        }
        else if (argument.startsWith ("-j") && argument.length() > 2)
        {
            attached = argument.substring (2);
            argument = "-j";
        }

        const auto* row = findOption (argument);

        if (row == nullptr)
        {
            // A lone "-" is a positional word, not an option.
            if (argument.startsWith ("-") && argument.length() > 1)
                return "unknown option '" + argument + "'";

            positional.add (argument);
            continue;
        }

        if (row->valueName == nullptr && attached.has_value())
            return argument + " takes no value";

        juce::String value;

        if (row->valueName != nullptr)
        {
            // The next word is taken even when it starts with '-', which is what lets "--loudness
            // -16" and "--true-peak -1" work.
            if (attached.has_value())
                value = *attached;
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                return row->missingValue;
        }

        if (row->flag != nullptr)
            options.*(row->flag) = row->flagValue;
        else if (auto error = row->apply (value, options, state); error.isNotEmpty())
            return error;

        // Recorded only after the value was accepted; checkCombination refuses --analyse if this
        // list is not empty.
        if (row->renderOnly)
            state.renderOnly.add (argument);
    }

    return checkCombination (positional, state, options);
}

juce::String usage()
{
    juce::String text ("usage: velunora-render [options] INPUT OUTPUT\n"
                       "       velunora-render [options] INPUT... -o DIR\n"
                       "       velunora-render --analyse INPUT...\n"
                       "\n"
                       "Renders voice files (WAV, AIFF, FLAC or Ogg Vorbis; mono or stereo) through Velunora at\n"
                       "their own sample rate, aligned sample for sample with the input and at its full length,\n"
                       "and reports the loudness of input and output (EBU R128: integrated, range, sample and\n"
                       "true peak).\n");

    // The options, from the table the parser reads: names and value in a column of 21, the
    // words beside them.
    constexpr int nameColumn = 21;
    // Tracks the current heading, so a heading is printed when the section text changes from the
    // row before.
    const char* section = nullptr;

    for (const auto& row : optionTable)
    {
        if (section == nullptr || std::strcmp (section, row.section) != 0)
        {
            section = row.section;
            text << "\n"
                 << section << ":\n";
        }

        juce::String names (row.names[0]);

        if (row.names[1] != nullptr)
            names << ", " << row.names[1];

        if (row.valueName != nullptr)
            names << " " << row.valueName;

        const auto lines = juce::StringArray::fromLines (row.help);
        // The names are padded to 20 characters and followed by one space, which puts the words at
        // column 23 after the two-space indent. Continuation lines use the same 23 spaces. "-o,
        // --output-dir DIR" is exactly 20 characters, and a longer name would push its words to
        // the right, because padding never cuts.
        text << "  " << names.paddedRight (' ', nameColumn - 1) << " " << lines[0] << "\n";

        for (int i = 1; i < lines.size(); ++i)
            text << juce::String::repeatedString (" ", nameColumn + 2) << lines[i] << "\n";
    }

    return text
           + "\n"
             "exit codes: 0 done, 1 a file failed, 2 usage error, 3 a target was out of reach\n"
             "(the closest render is written), 130 interrupted.\n"
             "\n"
             "examples:\n"
             "  velunora-render episode.wav episode-out.wav\n"
             "  velunora-render --loudness -16 --true-peak -1 episode.wav episode-master.flac\n"
             "  velunora-render --set comp_amount=60 --set comp_ratio=10:1 take1.flac take1-out.wav\n"
             "  velunora-render --preset podcast --loudness -16 episode.wav episode-master.flac\n"
             "  velunora-render --state voice.state --loudness -23 -j 2 takes/*.wav -o delivered\n"
             "  velunora-render --analyse --json episode.wav\n";
}
} // namespace RenderCommand
