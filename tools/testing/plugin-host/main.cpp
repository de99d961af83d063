// velunora-plugin-host: loads a built VST3 or LV2 bundle through the framework's own hosting
// code, the way a host application would, and reports what the host sees as JSON.
//
//   velunora-plugin-host describe BUNDLE [--rate HZ] [--block N] [--text-of ..] [--value-of ..]
//   velunora-plugin-host process  BUNDLE INPUT.wav OUTPUT.wav [--block N] [--set ..] [--text ..]
//   velunora-plugin-host state    BUNDLE [--rate HZ] [--block N] [--set ..] [--text ..]
//   velunora-plugin-host preset   BUNDLE FILE.vstpreset [--rate HZ] [--block N]
//
// --set NAME=NORMALISED and --text NAME=TEXT change a parameter (NAME is its name or the ID the
// host sees) through the host's normalised value or through the plug-in's own text parsing.
// --report FILE writes the JSON there instead of stdout, so the output streams stay free for
// the messages of the framework and the plug-in. --text-of NAME=NORMALISED and
// --value-of NAME=TEXT ask the plug-in (through the format) for one text or one value.

#include "Commands.h"

namespace
{
using namespace pluginhost;

int run (const juce::StringArray& arguments)
{
    Options options;

    if (auto error = parseArguments (arguments, options); error.isNotEmpty())
        return fail (error, usageError);

    Loader loader;

    if (auto error = loader.load (options.bundle, options.uri); error.isNotEmpty())
        return fail (error);

    if (options.command == "describe")
        return describe (options, loader);

    if (options.command == "process")
        return process (options, loader);

    if (options.command == "preset")
        return loadPresetFile (options, loader);

    return roundTripState (options, loader);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    // Hosting needs the message machinery; this thread becomes the message thread.
    juce::ScopedJuceInitialiser_GUI framework;
    return run (arguments);
}
