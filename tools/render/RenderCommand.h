#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

/** The offline renderer: runs a voice file through the plug-in's processor and writes a WAV
    that lines up sample for sample with the input. */
namespace RenderCommand
{
/** Exit codes: 0 success, 1 a failure while rendering, 2 a usage error, 130 interrupted. */
enum ExitCode
{
    success = 0,
    failure = 1,
    usageError = 2,
    interrupted = 130
};

/** Runs the command with its arguments as the bytes the system passed (without the program
    name). Messages go to out and err; the output file only appears, complete, when the command succeeds. Setting cancel
    from another thread or a signal handler stops a render and removes its partial output. */
int run (const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const std::atomic<bool>& cancel);

juce::String usage();
} // namespace RenderCommand
