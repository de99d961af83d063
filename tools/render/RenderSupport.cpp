#include "RenderSupport.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace RenderCommand
{
juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

juce::String formatLevel (double value, const char* unit, int decimals)
{
    if (! std::isfinite (value))
        return juce::String (value > 0 ? "+inf " : "-inf ") + unit;

    // Rounded first so that -0.04 prints as 0.0, not -0.0.
    const auto scale = std::pow (10.0, decimals);
    const auto steps = std::round (value * scale);
    return juce::String (std::abs (steps) < 0.5 ? 0.0 : steps / scale, decimals) + " " + unit;
}

juce::String formatSignedDb (double value)
{
    const auto tenths = std::round (value * 10.0);
    return (tenths > 0.5 ? "+" : "") + juce::String (std::abs (tenths) < 0.5 ? 0.0 : tenths / 10.0, 1) + " dB";
}

juce::String formatDuration (double seconds)
{
    if (! std::isfinite (seconds) || seconds < 0.0)
        return "?";

    // Whole seconds print without tenths (an estimate has no tenths to give).
    const auto tenths = static_cast<juce::int64> (std::llround (seconds * 10.0));
    const auto whole = tenths % 10 == 0;
    const auto hours = tenths / 36000;
    const auto minutes = (tenths / 600) % 60;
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
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return false;

    char* end = nullptr;
    result = std::strtod (utf8.c_str(), &end);
    return end == utf8.c_str() + utf8.size() && std::isfinite (result);
}
} // namespace RenderCommand
