#pragma once

#include "FileJob.h"

#include <vector>

namespace RenderCommand
{
/** The text report of one file: loudness of input and output, the target's outcome, format. */
juce::String textReport (const FileResult& result);

/** One line of JSON for one file; the README lists the fields. */
juce::String jsonReport (const FileResult& result, const JobSettings& settings);

/** The table a batch ends with: one row per file, in the order given. */
juce::String summaryTable (const std::vector<FileResult>& results);

/** "ok", "missed", "failed" or "interrupted". */
juce::String statusName (FileResult::Status status);
} // namespace RenderCommand
