/*
 * Parses the command line into Options, and defines fail, where every error of the tool ends.
 * Arguments are read left to right: flags that take a value consume the next argument, the first
 * word without a dash is the plug-in URI, and words with '=' after it become settings. The whole
 * result is checked once at the end.
 */
#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace lv2bench
{
// Exits at once, so callers need not return or clean up after calling it.
void fail (const std::string& message)
{
    std::fprintf (stderr, "velunora-lv2-bench: %s\n", message.c_str());
    std::exit (1);
}

namespace
{
    /** The whole text as a number, or a usage failure naming it (a typo must not abort the run). */
    template <typename Number, typename Convert>
    Number number (const std::string& text, Convert convert)
    {
        // A conversion that throws, such as one with no digits or one out of range, falls through
        // to the failure. So does one that stops short of the end, as '12k' does after 2
        // characters.
        try
        {
            size_t used = 0;
            const auto value = convert (text, &used);
            if (used == text.size())
                return static_cast<Number> (value);
        }
        catch (const std::exception&)
        {
        }
        // Reached only on failure; fail does not return, so no value is needed.
        fail ("'" + text + "' is not a number");
    }

    uint32_t count (const std::string& text)
    {
        return number<uint32_t> (text, [] (const std::string& t, size_t* used)
                                 { return std::stoul (t, used); });
    }

    double real (const std::string& text)
    {
        return number<double> (text, [] (const std::string& t, size_t* used)
                               { return std::stod (t, used); });
    }
} // namespace

Options parse (int argc, char** argv)
{
    Options options;
    const auto usage = "usage: velunora-lv2-bench [-b FRAMES] [-c CHANNELS] [-r RATE] [--no-ftz] [-p PRESET] -i IN.f32 [-o OUT.f32] "
                       "(URI [sym=val ...] | --copy)";

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // A flag at the end with no value fails with the usage line. Otherwise this advances i
        // past the value.
        const auto next = [&]() -> std::string
        {
            if (i + 1 >= argc)
                fail (usage);
            return argv[++i];
        };

        if (arg == "-b")
            options.blockSize = count (next());
        else if (arg == "-c")
            options.channels = count (next());
        else if (arg == "-r")
            options.rate = real (next());
        else if (arg == "-i")
            options.input = next();
        else if (arg == "-o")
            options.output = next();
        else if (arg == "-p")
            options.preset = next();
        else if (arg == "--no-ftz")
            options.flushDenormals = false;
        else if (arg == "--copy")
            options.copyOnly = true;
        else if (! options.uri.empty() && arg.find ('=') != std::string::npos)
            options.settings.push_back ({ arg.substr (0, arg.find ('=')), static_cast<float> (real (arg.substr (arg.find ('=') + 1))) });
        else if (options.uri.empty() && arg[0] != '-')
            options.uri = arg;
        else
            fail ("bad argument '" + arg + "'\n" + usage);
    }

    // Exactly one of a URI and --copy must be given; both, or neither, is a usage error.
    if (options.input.empty() || options.blockSize == 0 || options.channels == 0 || (options.uri.empty() != options.copyOnly))
        fail (usage);

    return options;
}
} // namespace lv2bench
