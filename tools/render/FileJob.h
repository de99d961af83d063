#pragma once

#include "FileResult.h"

#include <atomic>

namespace RenderCommand
{
/** Measures one input, or renders it to output (a missing output means measure only). */
FileResult processFile (const juce::File& input, const juce::File& output, const JobSettings& settings, const FileProgress& progress, const std::atomic<bool>& cancel);
} // namespace RenderCommand
