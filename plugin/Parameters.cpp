#include "Parameters.h"

#include <cmath>

namespace
{
const juce::String offText = juce::String::fromUTF8 ("\xe3\x82\xaa\xe3\x83\x95"); // "オフ"

juce::ParameterID makeId (const char* id) { return { id, kParameterVersionHint }; }

std::unique_ptr<juce::AudioParameterBool> makeSwitch (const char* id, const char* name, bool defaultOn)
{
    return std::make_unique<juce::AudioParameterBool> (makeId (id), name, defaultOn);
}

std::unique_ptr<juce::AudioParameterFloat> makeNumber (const char* id, const char* name, juce::NormalisableRange<float> range, float defaultValue, const char* label)
{
    return std::make_unique<juce::AudioParameterFloat> (makeId (id), name, range, defaultValue, juce::AudioParameterFloatAttributes().withLabel (label));
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name, const juce::StringArray& choices)
{
    return std::make_unique<juce::AudioParameterChoice> (makeId (id), name, choices, 0);
}
} // namespace

float outputGainSkew() noexcept
{
    constexpr float minimum = -24.0f, maximum = 12.0f, centre = 0.0f;
    return std::log (0.5f) / std::log ((centre - minimum) / (maximum - minimum));
}

juce::String scHpfValueToText (float value, int /*maximumLength*/)
{
    // Written as "not at least 20" so that a NaN also reads as off.
    if (! (value >= 20.0f))
        return offText;

    // Hosts only ask within 0..150; the bound just keeps the integer conversion defined.
    return juce::String (static_cast<long long> (std::round (std::min (value, 1.0e9f))));
}

float scHpfTextToValue (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || trimmed.equalsIgnoreCase ("off") || trimmed == offText)
        return 0.0f;

    // The number at the start of the text; anything after it (such as a unit) is ignored.
    // Text that is not a finite number counts as off rather than reaching the range as NaN.
    const auto value = static_cast<float> (trimmed.getDoubleValue());
    return std::isfinite (value) ? value : 0.0f;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeSwitch (ParamIDs::preOn, "Pre-process", false));
    layout.add (makeSwitch (ParamIDs::compOn, "Comp On", true));
    layout.add (makeNumber (ParamIDs::compAmount, "Compression", Range (0.0f, 100.0f, 0.1f), 35.0f, "%"));
    layout.add (makeNumber (ParamIDs::compMake, "Loudness", Range (0.0f, 100.0f, 0.1f), 25.0f, "%"));
    layout.add (makeChoice (ParamIDs::compRatio, "Hardness", { "2:1", "4:1", "10:1" }));
    layout.add (std::make_unique<juce::AudioParameterFloat> (makeId (ParamIDs::compScHpf), "SC HPF", Range (0.0f, 150.0f, 1.0f), 80.0f, juce::AudioParameterFloatAttributes().withLabel ("Hz").withStringFromValueFunction (scHpfValueToText).withValueFromStringFunction (scHpfTextToValue)));
    layout.add (makeNumber (ParamIDs::compMix, "Mix", Range (0.0f, 100.0f, 0.1f), 100.0f, "%"));
    layout.add (makeSwitch (ParamIDs::toneOn, "Tone On", true));
    layout.add (makeNumber (ParamIDs::toneTilt, "Tone", Range (0.0f, 100.0f, 0.1f), 50.0f, "%"));
    layout.add (makeSwitch (ParamIDs::satOn, "Sat On", true));
    layout.add (makeNumber (ParamIDs::satWarmth, "Warmth", Range (0.0f, 100.0f, 0.1f), 30.0f, "%"));
    layout.add (makeChoice (ParamIDs::satType, "Type", { "Triode", "Pentode" }));
    layout.add (makeNumber (ParamIDs::outGain, "Output", Range (-24.0f, 12.0f, 0.1f, outputGainSkew()), 0.0f, "dB"));
    layout.add (makeSwitch (ParamIDs::outLimiter, "Limiter", true));
    layout.add (makeNumber (ParamIDs::outCeiling, "Ceiling", Range (-3.0f, 0.0f, 0.1f), -1.0f, "dB"));

    return layout;
}
