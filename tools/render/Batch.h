#pragma once

#include "Console.h"
#include "FileJob.h"

#include <vector>

namespace RenderCommand
{
/** One file of a run: its input and where its output goes (none when measuring). */
struct FileTask
{
    juce::File input, output;
    juce::String refusal; // set when the task must not run (two inputs, one output name)
};

/** The tasks of INPUT... -o DIR: each output named after its input, with the format's extension. */
std::vector<FileTask> tasksForFolder (const juce::StringArray& inputs, const juce::File& folder, OutputFormat format);

/** Runs the tasks on up to `jobs` threads, each file on a processor of its own. A failing file
    does not stop the others; the results come back in the order of the tasks. onFinished is
    called from the worker threads as each file ends. */
std::vector<FileResult> runTasks (const std::vector<FileTask>& tasks, const JobSettings& settings, int jobs, ProgressBoard& board, const std::function<void (const FileResult&, int)>& onFinished, const std::atomic<bool>& cancel);
} // namespace RenderCommand
