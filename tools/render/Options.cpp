#include "Options.h"

#include "Parameters.h"

#include <thread>

namespace RenderCommand
{
namespace
{
    constexpr int maximumBlockSize = 65536;
    constexpr int maximumJobs = 64;

    // Loudness below the absolute gate of -70 LUFS is not measurable, and a target above full
    // scale cannot be met; the true-peak range is the ceiling's and a little below it.
    constexpr double lowestLoudnessTarget = -60.0, highestLoudnessTarget = 0.0;
    constexpr double lowestTruePeakTarget = -20.0, highestTruePeakTarget = 0.0;

    bool parseWholeNumber (const juce::String& text, int lowest, int highest, int& result)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 6)
            return false;

        result = text.getIntValue();
        return result >= lowest && result <= highest;
    }

    Error parseTarget (const juce::String& option, const juce::String& text, double lowest, double highest, const char* unit, std::optional<double>& target)
    {
        double value = 0;

        if (! parseNumber (text, value) || value < lowest || value > highest)
            return option + " needs a number from " + juce::String (lowest, 0) + " to " + juce::String (highest, 0) + " " + unit + ", not '" + text + "'";

        target = value;
        return {};
    }
} // namespace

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

Error parseArguments (const juce::StringArray& arguments, Options& options)
{
    juce::StringArray positional;
    juce::StringArray renderOnly; // options that make no sense with --analyse
    bool bitsGiven = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];
        std::optional<juce::String> attached; // --option=value and -jN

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

        auto takesValue = [&] (juce::String& value) -> bool
        {
            if (attached.has_value())
            {
                value = *attached;
                attached.reset();
                return true;
            }

            if (i + 1 >= arguments.size())
                return false;

            value = arguments[++i];
            return true;
        };

        juce::String value;

        if (argument == "-h" || argument == "--help")
            options.help = true;
        else if (argument == "--version")
            options.version = true;
        else if (argument == "--list-params")
            options.listParameters = true;
        else if (argument == "--list-presets")
            options.listPresets = true;
        else if (argument == "--analyse" || argument == "--analyze")
            options.analyse = true;
        else if (argument == "--json")
            options.json = true;
        else if (argument == "--no-warm-up")
        {
            options.warmUp = false;
            renderOnly.add (argument);
        }
        else if (argument == "--keep-tail")
        {
            options.keepTail = true;
            renderOnly.add (argument);
        }
        else if (argument == "--float")
        {
            options.floatOutput = true;
            renderOnly.add (argument);
        }
        else if (argument == "--bits")
        {
            if (! takesValue (value) || (value != "16" && value != "24"))
                return "--bits takes 16 or 24";

            options.bits = value.getIntValue();
            bitsGiven = true;
            renderOnly.add (argument);
        }
        else if (argument == "--block")
        {
            if (! takesValue (value))
                return "--block needs a number of samples";

            if (! parseWholeNumber (value, 1, maximumBlockSize, options.blockSize))
                return "--block must be a whole number from 1 to " + juce::String (maximumBlockSize) + ", not '" + value + "'";

            renderOnly.add (argument);
        }
        else if (argument == "-j" || argument == "--jobs")
        {
            if (! takesValue (value) || ! parseWholeNumber (value, 1, maximumJobs, options.jobs))
                return "--jobs must be a whole number from 1 to " + juce::String (maximumJobs);
        }
        else if (argument == "--set")
        {
            if (! takesValue (value) || ! value.containsChar ('='))
                return "--set needs ID=VALUE";

            options.assignments.add (value);
            renderOnly.add (argument);
        }
        else if (argument == "--state")
        {
            if (! takesValue (value) || value.isEmpty())
                return "--state needs a file";

            options.stateFile = resolvePath (value);
            renderOnly.add (argument);
        }
        else if (argument == "--preset")
        {
            if (! takesValue (value) || value.isEmpty())
                return "--preset needs a preset's name (see --list-presets)";

            if (options.preset.isNotEmpty())
                return "--preset given twice; a preset sets every parameter, so only one applies";

            options.preset = value;
            renderOnly.add (argument);
        }
        else if (argument == "--save-state")
        {
            if (! takesValue (value) || value.isEmpty())
                return "--save-state needs a file";

            options.saveStateFile = resolvePath (value);
            renderOnly.add (argument);
        }
        else if (argument == "--loudness")
        {
            if (auto error = takesValue (value) ? parseTarget (argument, value, lowestLoudnessTarget, highestLoudnessTarget, "LUFS", options.targets.loudnessLufs)
                                                : Error ("--loudness needs a target in LUFS, e.g. -16");
                error.isNotEmpty())
                return error;

            renderOnly.add (argument);
        }
        else if (argument == "--true-peak")
        {
            if (auto error = takesValue (value) ? parseTarget (argument, value, lowestTruePeakTarget, highestTruePeakTarget, "dBTP", options.targets.truePeakDbtp)
                                                : Error ("--true-peak needs a target in dBTP, e.g. -1");
                error.isNotEmpty())
                return error;

            renderOnly.add (argument);
        }
        else if (argument == "--format")
        {
            if (! takesValue (value) || ! (options.format = formatForExtension (value)).has_value())
                return "--format takes wav, flac or aiff";

            renderOnly.add (argument);
        }
        else if (argument == "-o" || argument == "--output-dir")
        {
            if (! takesValue (value) || value.isEmpty())
                return "-o needs a folder";

            options.outputFolder = resolvePath (value);
            renderOnly.add (argument);
        }
        else if (argument.startsWith ("-") && argument.length() > 1)
            return "unknown option '" + argument + "'";
        else
            positional.add (argument);

        if (attached.has_value())
            return argument + " takes no value";
    }

    if (options.jobs == 0)
        options.jobs = juce::jlimit (1, maximumJobs, static_cast<int> (std::thread::hardware_concurrency()));

    if (options.help || options.version || options.listParameters || options.listPresets)
        return {};

    for (const auto& path : positional)
        if (path.isEmpty())
            return "INPUT and OUTPUT must not be empty";

    if (options.analyse)
    {
        if (! renderOnly.isEmpty())
            return "--analyse only measures; " + renderOnly[0] + " has no effect with it";

        if (positional.isEmpty())
            return "--analyse needs at least one INPUT";

        options.inputs = positional;
        return {};
    }

    if (options.floatOutput && bitsGiven)
        return "--float writes 32-bit float; leave out --bits";

    // Only the output controls can reach a target, and only with the limiter holding the peaks,
    // so a fixed value for one of them would contradict the target.
    if (options.targets.any())
    {
        for (const auto& assignment : options.assignments)
        {
            const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto chosenByTarget = id == ParamIDs::outLimiter
                                        || id == ParamIDs::outCeiling
                                        || (id == ParamIDs::outGain && options.targets.loudnessLufs.has_value());

            if (chosenByTarget)
                return "--set " + id + " conflicts with the targets: " + (id == ParamIDs::outLimiter ? juce::String ("they need the limiter on") : id + " is chosen to meet them");
        }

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

        if (positional.isEmpty() && options.saveStateFile != juce::File())
            return {};

        if (positional.size() > 2)
            return "several inputs need -o DIR";

        if (positional.size() != 2)
            return "expected INPUT and OUTPUT (or INPUT... -o DIR)";

        options.inputs.add (positional[0]);
        options.output = resolvePath (positional[1]);

        if (! formatForExtension (options.output.getFileExtension()).has_value())
            return "cannot write '" + options.output.getFileName() + "': the output's extension must be .wav, .flac, .aif or .aiff";
    }

    const auto format = options.isBatch() ? options.format.value_or (OutputFormat::wav) : *formatForExtension (options.output.getFileExtension());

    if (options.floatOutput && format != OutputFormat::wav)
        return "--float needs a .wav output: FLAC and AIFF hold whole-number samples only";

    return {};
}

juce::String usage()
{
    return "usage: velunora-render [options] INPUT OUTPUT\n"
           "       velunora-render [options] INPUT... -o DIR\n"
           "       velunora-render --analyse INPUT...\n"
           "\n"
           "Renders voice files (WAV, AIFF, FLAC or Ogg Vorbis; mono or stereo) through Velunora at\n"
           "their own sample rate, aligned sample for sample with the input and at its full length,\n"
           "and reports the loudness of input and output (EBU R128: integrated, range, sample and\n"
           "true peak).\n"
           "\n"
           "parameters:\n"
           "  --set ID=VALUE       set a parameter in its own units (0/1, choice index or text,\n"
           "                       number); repeatable, applied after --state and --preset\n"
           "  --state FILE         start from a saved state (the standalone's \"Save current state...\")\n"
           "  --preset NAME        apply a factory preset (every parameter), after --state\n"
           "  --save-state FILE    write the resulting state to FILE (INPUT and OUTPUT then optional)\n"
           "  --list-params        list the parameters: ID, name, range, default, unit\n"
           "  --list-presets       list the factory presets: name, then what it is for\n"
           "\n"
           "delivery targets (reached with out_gain and out_ceiling, the limiter on):\n"
           "  --loudness LUFS      integrated loudness of the output, within 0.5 LU\n"
           "  --true-peak DBTP     true-peak limit of the output (default -1 with --loudness)\n"
           "\n"
           "output:\n"
           "  -o, --output-dir DIR render every INPUT into DIR, named after it\n"
           "  --format FMT         wav, flac or aiff, for -o DIR (default wav); otherwise the\n"
           "                       OUTPUT's extension chooses: .wav, .flac, .aif, .aiff\n"
           "  --bits 16|24         sample size (default 24); 16 bits get TPDF dither\n"
           "  --float              32-bit float WAV\n"
           "  -j, --jobs N         files rendered at once with -o DIR (default: one per core)\n"
           "\n"
           "rendering and reports:\n"
           "  --no-warm-up         render from a fresh instance, as a host that has just started;\n"
           "                       by default the processor first hears the file's opening (2 s)\n"
           "  --keep-tail          let the output run on past the input's end until the chain's\n"
           "                       ring has died away (default: the input's length, the last\n"
           "                       10 ms faded out)\n"
           "  --block N            host block size in samples (default 512)\n"
           "  --analyse, --analyze measure the inputs only; nothing is written\n"
           "  --json               one JSON object per file on stdout instead of the text report\n"
           "  --version            print the version\n"
           "  -h, --help           show this text\n"
           "\n"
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
