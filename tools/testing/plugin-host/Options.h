#pragma once

#include <juce_core/juce_core.h>

namespace pluginhost
{
/** The exit code for a command line the host cannot follow; other failures exit with 1. */
constexpr int usageError = 2;

/** What the command line asks for. */
struct Options
{
    juce::String command, uri;
    juce::File bundle, input, output, report;
    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::StringArray assignments; // "n:NAME=VALUE" for normalised values, "t:NAME=TEXT" for texts
    juce::StringArray textQueries, valueQueries;
};

/** Fills the options from the arguments after the program name; the error, or nothing. */
juce::String parseArguments (const juce::StringArray& arguments, Options& options);

/** Prints the error on stderr and returns the exit code to leave with. */
int fail (const juce::String& message, int code = 1);
} // namespace pluginhost
