#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The fifteen parameter IDs, the only names by which the code refers to parameters. */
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

/** Layout order, which is also the order hosts show. */
inline constexpr const char* all[] = { preOn, compOn, compAmount, compMake, compRatio, compScHpf, compMix, toneOn, toneTilt, satOn, satWarmth, satType, outGain, outLimiter, outCeiling };
} // namespace ParamIDs

/** Every parameter ID carries this version hint. */
inline constexpr int kParameterVersionHint = 1;

/** Skew that puts 0 dB in the middle of the output gain's travel, in single precision. */
float outputGainSkew() noexcept;

/** The side-chain high-pass shows "オフ" below 20 Hz, where the filter is switched off. */
juce::String scHpfValueToText (float value, int maximumLength);
float scHpfTextToValue (const juce::String& text);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
