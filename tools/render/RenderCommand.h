#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

/** The offline renderer: runs voice files through the plug-in's processor, writes outputs that
    line up sample for sample with their inputs, reaches loudness and true-peak targets with the
    plug-in's output controls, and reports the loudness of what it read and wrote. */
namespace RenderCommand
{
/** Exit codes, as the README lists them. */
enum ExitCode
{
    success = 0,
    failure = 1, // a file could not be read, rendered or written
    usageError = 2, // the command line cannot work; nothing was done
    targetMissed = 3, // written as close as the output controls allow, but a target is out of reach
    interrupted = 130
};

/** Runs the command with its arguments as the bytes the system passed (without the program
    name). Reports go to out; progress, warnings and errors to err, as live lines when
    errIsTerminal. An output file only appears, complete, when its render succeeds (or misses a
    target, which writes the closest render). Setting cancel from another thread or a signal
    handler stops the renders and removes their partial outputs. */
int run (const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const std::atomic<bool>& cancel, bool errIsTerminal = false);

juce::String usage();
} // namespace RenderCommand
