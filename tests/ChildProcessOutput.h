#pragma once

// Runs a helper program (a host, a probe, a validator) to its end and keeps what it printed:
// the format tests read their verdicts from other programs' output.

#include <juce_core/juce_core.h>

namespace TestPrograms
{
struct Output
{
    int exitCode = -1;
    juce::String text;
};

/** stdout and stderr together, and the exit code; -1 when the program could not start. A program
    still running after two minutes is killed. */
inline Output run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    Output output;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return output;

    output.text = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (120000))
        process.kill();

    output.exitCode = static_cast<int> (process.getExitCode());
    return output;
}
} // namespace TestPrograms
