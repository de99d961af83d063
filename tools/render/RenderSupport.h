#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Small helpers every part of the renderer uses. */
namespace RenderCommand
{
/** Error text of a failed step; empty on success. */
using Error = juce::String;

inline std::string toStd (const juce::String& text) { return text.toStdString(); }

/** A path as typed, taken relative to the working folder. */
juce::File resolvePath (const juce::String& path);

/** True when both paths name one file, also through links or different spellings. */
bool sameFile (const juce::File& a, const juce::File& b);

/** "-16.0 LUFS", or "-inf LUFS" for silence. */
juce::String formatLevel (double value, const char* unit, int decimals = 1);

/** "+5.3 dB" with an explicit sign, as a gain is read. */
juce::String formatSignedDb (double value);

/** "1:02:03.4", "2:03.4" or "3.4 s": minutes and hours only when there are any. */
juce::String formatDuration (double seconds);

/** Strict decimal number: the whole text, finite. */
bool parseNumber (const juce::String& text, double& result);
} // namespace RenderCommand
