/*
 * Reads the command line. Options with a value may come anywhere among the positional words, and
 * each one consumes the next argument. The positional words give the command and its files,
 * resolved against the working directory. Errors come back as text for fail to print.
 */
#include "Options.h"

#include <iostream>

namespace pluginhost
{
int fail (const juce::String& message, int code)
{
    std::cerr << "velunora-plugin-host: error: " << message.toStdString() << "\n";
    return code;
}

juce::String parseArguments (const juce::StringArray& arguments, Options& options)
{
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // An option at the very end has no value and falls through to the unknown-option error. So
        // does --set, --text, --text-of or --value-of when its value lacks '='.
        const auto hasValue = i + 1 < arguments.size();

        if (argument == "--rate" && hasValue)
            options.sampleRate = arguments[++i].getDoubleValue();
        else if (argument == "--block" && hasValue)
            options.blockSize = arguments[++i].getIntValue();
        else if (argument == "--uri" && hasValue)
            options.uri = arguments[++i];
        else if (argument == "--report" && hasValue)
            options.report = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[++i]);
        else if ((argument == "--set" || argument == "--text") && hasValue && arguments[i + 1].containsChar ('='))
            options.assignments.add ((argument == "--set" ? "n:" : "t:") + arguments[++i]);
        else if (argument == "--text-of" && hasValue && arguments[i + 1].containsChar ('='))
            options.textQueries.add (arguments[++i]);
        else if (argument == "--value-of" && hasValue && arguments[i + 1].containsChar ('='))
            options.valueQueries.add (arguments[++i]);
        else if (argument.startsWith ("-"))
            return "unknown or incomplete option '" + argument + "'";
        else
            positional.add (argument);
    }

    // A rate that is not a number parses as 0 and fails here. The negated form also rejects NaN.
    if (! (options.sampleRate >= 1000.0 && options.sampleRate <= 768000.0))
        return "--rate must be from 1000 to 768000";

    if (options.blockSize < 1 || options.blockSize > 65536)
        return "--block must be from 1 to 65536";

    // With no positional word, positional[0] is an empty string, which fails the command check
    // below.
    options.command = positional[0];
    // The count includes the command: process takes BUNDLE INPUT OUTPUT, preset takes BUNDLE FILE,
    // and describe and state take BUNDLE alone.
    const auto expected = options.command == "process" ? 4 : (options.command == "preset" ? 3 : 2);

    if (! juce::StringArray { "describe", "process", "state", "preset" }.contains (options.command) || positional.size() != expected)
        return "usage: velunora-plugin-host describe|state BUNDLE [options] | process BUNDLE INPUT OUTPUT [options] | preset BUNDLE FILE [options]";

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    options.bundle = cwd.getChildFile (positional[1]);

    if (expected >= 3)
        options.input = cwd.getChildFile (positional[2]);

    if (expected == 4)
        options.output = cwd.getChildFile (positional[3]);

    return {};
}
} // namespace pluginhost
