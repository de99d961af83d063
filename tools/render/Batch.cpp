/*
 * Turns a list of input paths and an output folder into file tasks, then runs those tasks on a
 * pool of threads. tasksForFolder gives a later input a refusal when an earlier input already
 * claimed the same output path, so only the first input writes there. runTasks hands out task
 * indices from one shared atomic counter, so each task is taken by exactly one thread, and each
 * result goes into its own slot of a vector sized in advance. Refused and cancelled tasks still
 * get a result and still reach the board and onFinished.
 */
#include "Batch.h"

#include <map>
#include <thread>

namespace RenderCommand
{
std::vector<FileTask> tasksForFolder (const juce::StringArray& inputs, const juce::File& folder, OutputFormat format)
{
    std::vector<FileTask> tasks;
    std::map<juce::String, juce::File> firstInputFor; // output path -> the input that claimed it

    for (const auto& path : inputs)
    {
        FileTask task;
        task.input = resolvePath (path);
        task.output = folder.getChildFile (task.input.getFileNameWithoutExtension() + extensionFor (format));

        // take.wav and take.flac, or two take.wav in two folders, would both become take.wav; the
        // second would overwrite the first, so it is not rendered.
        const auto key = task.output.getFullPathName();

        // The first input to produce a path keeps it. A later one still becomes a task, so there
        // is one task per input in input order; for a/take.wav then b/take.flac, the second task
        // carries the refusal.
        if (const auto found = firstInputFor.find (key); found != firstInputFor.end())
            task.refusal = "'" + task.input.getFullPathName() + "' and '" + found->second.getFullPathName() + "' would both be written to '" + key + "'; rename one or render them into different folders";
        else
            firstInputFor[key] = task.input;

        tasks.push_back (task);
    }

    return tasks;
}

std::vector<FileResult> runTasks (const std::vector<FileTask>& tasks, const JobSettings& settings, int jobs, ProgressBoard& board, const std::function<void (const FileResult&, int)>& onFinished, const std::atomic<bool>& cancel)
{
    std::vector<FileResult> results (tasks.size());
    std::atomic<size_t> next { 0 };

    auto work = [&]
    {
        // next++ hands out indices 0, 1, 2, ... once each across all threads; a thread stops at
        // the first index past the end.
        for (auto index = next++; index < tasks.size(); index = next++)
        {
            const auto& task = tasks[index];
            const auto i = static_cast<int> (index);

            if (task.refusal.isNotEmpty())
            {
                results[index].input = task.input;
                results[index].output = task.output;
                results[index].error = task.refusal;
            }
            else if (cancel.load())
            {
                results[index].input = task.input;
                results[index].status = FileResult::Status::interrupted;
                results[index].error = "interrupted before it started";
            }
            else
            {
                // i is captured by value so each progress call names its own row on the board.
                results[index] = processFile (
                    task.input,
                    task.output,
                    settings,
                    [&board, i] (const juce::String& phase, double fraction)
                    { board.update (i, phase, fraction); },
                    cancel);
            }

            board.finished (i);
            onFinished (results[index], i);
        }
    };

    // jobs is clamped to [1, number of tasks]: 8 jobs for 3 tasks start 3 threads, while 0 jobs or
    // an empty list run on the calling thread.
    const auto threads = static_cast<size_t> (std::max (1, std::min (jobs, static_cast<int> (tasks.size()))));

    if (threads == 1)
    {
        work();
        return results;
    }

    std::vector<std::thread> workers;

    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back (work);

    // Joining before returning is required, because work refers to results, next and the arguments
    // by reference.
    for (auto& worker : workers)
        worker.join();

    return results;
}
} // namespace RenderCommand
