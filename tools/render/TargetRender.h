#pragma once

#include "FileResult.h"

namespace RenderCommand
{
/** Renders a file to its loudness and true-peak targets: a capture pass, a search that replays
    the capture through the output stage, then real renders with the values found (at most four
    whole renders in all), keeping the one closest to the targets. */
Error renderWithTargets (InputAudio& input, const juce::File& outputPath, const JobSettings& settings, const FileProgress& progress, const std::atomic<bool>& cancel, FileResult& result);
} // namespace RenderCommand
