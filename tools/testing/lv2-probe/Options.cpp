/*
 * Parses the probe's command line into Options and formats its error message; parseArguments
 * returns an empty string when the arguments are usable.
 */
#include "Options.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace lv2probe
{
std::string parseArguments (int argc, char* argv[], Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // A flag given as the last argument does not match its branch and, since it starts with a
        // dash, falls through to the usage message; so do unknown flags and a second bare
        // argument.
        const auto hasValue = i + 1 < argc;

        if (argument == "--uri" && hasValue)
            options.uri = argv[++i];
        else if (argument == "--rate" && hasValue)
            options.sampleRate = std::atof (argv[++i]);
        else if (argument == "--block" && hasValue)
            options.blockSize = std::atoi (argv[++i]);
        else if (argument == "--set" && hasValue && std::strchr (argv[i + 1], '=') != nullptr)
        {
            // Splits at the first '=': "gain=0.5" gives ("gain", 0.5), and a value atof cannot
            // read becomes 0.
            const std::string setting = argv[++i];
            const auto equals = setting.find ('=');
            options.settings.emplace_back (setting.substr (0, equals), static_cast<float> (std::atof (setting.c_str() + equals + 1)));
        }
        else if (argument == "--presets")
            options.applyPresets = true;
        else if (argument.rfind ("-", 0) == 0 || ! options.bundle.empty())
            return "usage: velunora-lv2-probe BUNDLE [--uri URI] [--rate HZ] [--block N] [--set ID=VALUE ...] [--presets]";
        else
            options.bundle = argument;
    }

    if (options.bundle.empty())
        return "no bundle given";

    // Written as a negated range so that a NaN rate fails too; a block that atoi cannot read
    // becomes 0 and fails.
    if (! (options.sampleRate >= 1000.0 && options.sampleRate <= 768000.0) || options.blockSize < 1 || options.blockSize > 65536)
        return "--rate must be from 1000 to 768000 and --block from 1 to 65536";

    return {};
}

int fail (const std::string& message)
{
    std::cerr << "velunora-lv2-probe: error: " << message << "\n";
    return 1;
}
} // namespace lv2probe
