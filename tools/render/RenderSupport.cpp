/*
 * Helpers shared across the renderer: turning typed paths into files and telling whether two paths
 * name one file, fixed-decimal text for levels, gains and durations, strict number parsing, and
 * padding text to terminal columns. Column padding counts the columns each character takes on a
 * terminal, not characters. distinctNames builds the shortest file labels that stay unique, and
 * summaryTable in Report.cpp pads them with column.
 */
#include "RenderSupport.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace RenderCommand
{
juce::File resolvePath (const juce::String& path)
{
    // getChildFile resolves a relative path against the current working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    std::error_code error;
    // The overload taking an error_code does not throw. It returns false when either path cannot
    // be checked, for example when one does not exist.
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

juce::String formatLevel (double value, const char* unit, int decimals)
{
    if (! std::isfinite (value))
        return juce::String (value > 0 ? "+inf " : "-inf ") + unit;

    // Rounded first so that -0.04 prints as 0.0, not -0.0.
    const auto scale = std::pow (10.0, decimals);
    // Example with decimals 1: -0.04 gives 10, then -0.4, which rounds to -0. The check below
    // turns that into 0.0 before printing.
    const auto steps = std::round (value * scale);
    return juce::String (std::abs (steps) < 0.5 ? 0.0 : steps / scale, decimals) + " " + unit;
}

juce::String formatSignedDb (double value)
{
    const auto tenths = std::round (value * 10.0);
    // The plus sign appears only when the rounded value is at least +0.1. 5.26 prints as "+5.3
    // dB", 0.04 as "0.0 dB" and -2.0 as "-2.0 dB".
    return (tenths > 0.5 ? "+" : "") + juce::String (std::abs (tenths) < 0.5 ? 0.0 : tenths / 10.0, 1) + " dB";
}

juce::String formatDuration (double seconds)
{
    if (! std::isfinite (seconds) || seconds < 0.0)
        return "?";

    // Whole seconds print without tenths (an estimate has no tenths to give).
    const auto tenths = static_cast<juce::int64> (std::llround (seconds * 10.0));
    // Negative, infinite and NaN inputs were turned away above, so tenths is never negative here.
    const auto whole = tenths % 10 == 0;
    // Example: 3725.4 s gives tenths 37254, so hours 1, minutes 62 % 60 = 2 and rest 54 / 10 =
    // "5.4". Padded to width 4 this becomes "1:02:05.4". 65 s gives "1:05".
    const auto hours = tenths / 36000;
    const auto minutes = (tenths / 600) % 60;
    // The width is 2 for "05" and 4 for "05.4", so seconds are always zero-padded to two digits
    // when minutes or hours come before them.
    const auto rest = whole ? juce::String ((tenths % 600) / 10) : juce::String (static_cast<double> (tenths % 600) / 10.0, 1);
    const auto width = whole ? 2 : 4;

    if (hours > 0)
        return juce::String (hours) + ":" + juce::String (minutes).paddedLeft ('0', 2) + ":" + rest.paddedLeft ('0', width);

    if (minutes > 0)
        return juce::String (minutes) + ":" + rest.paddedLeft ('0', width);

    return rest + " s";
}

bool parseNumber (const juce::String& text, double& result)
{
    // Surrounding whitespace is allowed. An empty text after trimming fails without calling
    // strtod.
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return false;

    char* end = nullptr;
    result = std::strtod (utf8.c_str(), &end);
    // The whole trimmed text must be used. "12abc" stops early and fails, and "inf" or "nan" parse
    // but fail the finiteness check.
    return end == utf8.c_str() + utf8.size() && std::isfinite (result);
}
namespace
{
    /** The East Asian wide and full-width ranges of Unicode (as terminals count them). */
    bool isWide (juce::juce_wchar c)
    {
        return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0x303e) || (c >= 0x3041 && c <= 0x33ff) || (c >= 0x3400 && c <= 0x4dbf)
               || (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xa000 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff)
               || (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1f64f)
               || (c >= 0x1f900 && c <= 0x1f9ff) || (c >= 0x20000 && c <= 0x3fffd);
    }

    /** Combining marks and zero-width characters, which take no column of their own. */
    bool isZeroWidth (juce::juce_wchar c)
    {
        return (c >= 0x0300 && c <= 0x036f) || (c >= 0x1ab0 && c <= 0x1aff) || (c >= 0x1dc0 && c <= 0x1dff) || (c >= 0x20d0 && c <= 0x20ff)
               || (c >= 0xfe20 && c <= 0xfe2f) || c == 0x200b || c == 0x200c || c == 0x200d || c == 0xfeff || c == 0x3099 || c == 0x309a;
    }
} // namespace

int displayWidth (const juce::String& text)
{
    int width = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // The width is counted per code point, so a base letter with a combining mark counts 1 and
        // each kana or hangul syllable counts 2.
        width += isZeroWidth (c) ? 0 : (isWide (c) ? 2 : 1);
    }

    return width;
}

juce::String column (const juce::String& text, int width)
{
    // Example: "abc" with width 8 gets 5 spaces. A text of 8 or more columns still gets one space.
    return text + juce::String::repeatedString (" ", std::max (1, width - displayWidth (text)));
}

juce::StringArray distinctNames (const std::vector<juce::File>& files)
{
    juce::StringArray names;

    for (const auto& file : files)
        names.add (file.getFileName());

    // Compares one entry with every other entry. This is quadratic in the number of files, which
    // is fine for a batch table.
    auto shared = [] (const juce::StringArray& all, int index)
    {
        for (int i = 0; i < all.size(); ++i)
            if (i != index && all[i] == all[index])
                return true;

        return false;
    };

    juce::StringArray result;

    for (int i = 0; i < names.size(); ++i)
    {
        const auto& file = files[static_cast<size_t> (i)];
        // Only names that clash get their parent folder's name. Names that are already unique stay
        // bare.
        result.add (shared (names, i) ? file.getParentDirectory().getFileName() + "/" + file.getFileName() : names[i]);
    }

    juce::StringArray final;

    // A second round gives full paths to labels that still clash, such as x.wav in two different
    // folders that are both named "take".
    for (int i = 0; i < result.size(); ++i)
        final.add (shared (result, i) ? files[static_cast<size_t> (i)].getFullPathName() : result[i]);

    return final;
}
} // namespace RenderCommand
