#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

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

/** Columns the text takes on a terminal: two for each East Asian wide or full-width character
    (kana, kanji, hangul, full-width forms), none for combining marks, one for the rest. */
int displayWidth (const juce::String& text);

/** The text and then spaces up to `width` columns, and always at least one, so that the next
    column never runs into it. */
juce::String column (const juce::String& text, int width);

/** Names that tell files apart for a table: the file name, or, where several files share it, the
    folder and the name (or the whole path, if that is not enough either). */
juce::StringArray distinctNames (const std::vector<juce::File>& files);
} // namespace RenderCommand
