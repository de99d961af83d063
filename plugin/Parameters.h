#pragma once

#include "dsp/ChainParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>

/** The fifteen parameter IDs: what hosts automate and saved states store, and the only names by
    which the code refers to parameters. */
namespace ParamIDs
{
inline constexpr const char* preOn = "pre_on";
inline constexpr const char* compOn = "comp_on";
inline constexpr const char* compAmount = "comp_amount";
inline constexpr const char* compMake = "comp_make";
inline constexpr const char* compRatio = "comp_ratio";
inline constexpr const char* compScHpf = "comp_sc_hpf";
inline constexpr const char* compMix = "comp_mix";
inline constexpr const char* toneOn = "tone_on";
inline constexpr const char* toneTilt = "tone_tilt";
inline constexpr const char* satOn = "sat_on";
inline constexpr const char* satWarmth = "sat_warmth";
inline constexpr const char* satType = "sat_type";
inline constexpr const char* outGain = "out_gain";
inline constexpr const char* outLimiter = "out_limiter";
inline constexpr const char* outCeiling = "out_ceiling";
} // namespace ParamIDs

/** Every parameter ID carries this version hint. */
inline constexpr int kParameterVersionHint = 1;

/** The side-chain high-pass shows "オフ" below 20 Hz, where the filter is switched off. */
juce::String scHpfValueToText (float value, int maximumLength);
float scHpfTextToValue (const juce::String& text);

/** One row of the parameter table: how a parameter looks to a host, and the field of the chain's
    per-block record that the audio thread fills with its value. */
struct ParameterDefinition
{
    enum class Kind
    {
        onOff,
        number,
        choice
    };

    static constexpr size_t maxChoices = 3;

    const char* id;
    float velunora::dsp::ChainParameters::*field;
    const char* name;
    Kind kind;
    // In the parameter's own units: 0 or 1, the choice index, or the number.
    float defaultValue;
    float minimum = 0.0f, maximum = 1.0f, step = 1.0f;
    const char* unit = "";
    // The texts of a choice, in index order; unused entries stay null.
    std::array<const char*, maxChoices> choices {};
    // A skew that puts 0 at the middle of the travel (the output gain's unity); else linear.
    bool zeroAtCentre = false;
    juce::String (*valueToText) (float, int) = nullptr;
    float (*textToValue) (const juce::String&) = nullptr;

    constexpr ParameterDefinition withZeroAtCentre() const
    {
        auto copy = *this;
        copy.zeroAtCentre = true;
        return copy;
    }

    constexpr ParameterDefinition withText (juce::String (*toText) (float, int), float (*fromText) (const juce::String&)) const
    {
        auto copy = *this;
        copy.valueToText = toText;
        copy.textToValue = fromText;
        return copy;
    }
};

/** The parameter table, the one list of parameters: adding a parameter means a row here and its
    field in ChainParameters. The layout, the processor's cached values and the per-block record
    all follow it, so they cannot drift apart. */
namespace ParameterTable
{
using velunora::dsp::ChainParameters;
using Field = float ChainParameters::*;
using Kind = ParameterDefinition::Kind;

constexpr ParameterDefinition onOff (const char* id, Field field, const char* name, bool on)
{
    return { id, field, name, Kind::onOff, on ? 1.0f : 0.0f };
}

constexpr ParameterDefinition number (const char* id, Field field, const char* name, float minimum, float maximum, float step, float defaultValue, const char* unit)
{
    return { id, field, name, Kind::number, defaultValue, minimum, maximum, step, unit };
}

constexpr ParameterDefinition choice (const char* id, Field field, const char* name, std::array<const char*, ParameterDefinition::maxChoices> choices)
{
    return { id, field, name, Kind::choice, 0.0f, 0.0f, 1.0f, 1.0f, "", choices };
}

/** In layout order, which is the order hosts show. */
inline constexpr ParameterDefinition rows[] {
    onOff (ParamIDs::preOn, &ChainParameters::preOn, "Pre-process", false),
    onOff (ParamIDs::compOn, &ChainParameters::compOn, "Comp On", true),
    number (ParamIDs::compAmount, &ChainParameters::compAmount, "Compression", 0.0f, 100.0f, 0.1f, 35.0f, "%"),
    number (ParamIDs::compMake, &ChainParameters::compMake, "Loudness", 0.0f, 100.0f, 0.1f, 25.0f, "%"),
    choice (ParamIDs::compRatio, &ChainParameters::compRatio, "Hardness", { "2:1", "4:1", "10:1" }),
    number (ParamIDs::compScHpf, &ChainParameters::compScHpf, "SC HPF", 0.0f, 150.0f, 1.0f, 80.0f, "Hz").withText (scHpfValueToText, scHpfTextToValue),
    number (ParamIDs::compMix, &ChainParameters::compMix, "Mix", 0.0f, 100.0f, 0.1f, 100.0f, "%"),
    onOff (ParamIDs::toneOn, &ChainParameters::toneOn, "Tone On", true),
    number (ParamIDs::toneTilt, &ChainParameters::toneTilt, "Tone", 0.0f, 100.0f, 0.1f, 50.0f, "%"),
    onOff (ParamIDs::satOn, &ChainParameters::satOn, "Sat On", true),
    number (ParamIDs::satWarmth, &ChainParameters::satWarmth, "Warmth", 0.0f, 100.0f, 0.1f, 30.0f, "%"),
    choice (ParamIDs::satType, &ChainParameters::satType, "Type", { "Triode", "Pentode" }),
    number (ParamIDs::outGain, &ChainParameters::outGain, "Output", -24.0f, 12.0f, 0.1f, 0.0f, "dB").withZeroAtCentre(),
    onOff (ParamIDs::outLimiter, &ChainParameters::outLimiter, "Limiter", true),
    number (ParamIDs::outCeiling, &ChainParameters::outCeiling, "Ceiling", -3.0f, 0.0f, 0.1f, -1.0f, "dB"),
};

inline constexpr size_t size = std::size (rows);
} // namespace ParameterTable

namespace ParamIDs
{
/** Every ID, in layout order. */
inline constexpr auto all = []
{
    std::array<const char*, ParameterTable::size> ids {};

    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = ParameterTable::rows[i].id;

    return ids;
}();
} // namespace ParamIDs

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
