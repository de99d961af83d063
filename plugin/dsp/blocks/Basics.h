#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace velunora::dsp
{
/** Every stage processes one sub-block in place through this context. */
using Context = juce::dsp::ProcessContextReplacing<float>;

/** 10^(dB / 20), and exactly 0 at -100 dB or below (the framework's default floor). */
inline float decibelsToGain (float decibels) noexcept
{
    return juce::Decibels::decibelsToGain (decibels);
}

/** True when a watched value has moved further than its threshold from the value that a filter
    design or a setting was last made for. Smaller moves are ignored, so automation jitter never
    costs a redesign; each stage names its own threshold. */
inline bool movedPast (float value, float lastApplied, float threshold) noexcept
{
    return std::abs (value - lastApplied) > threshold;
}

/** Copies the first numChannels channels of the block into a scratch buffer, from index 0. */
inline void copyToScratch (const juce::dsp::AudioBlock<float>& block, juce::AudioBuffer<float>& scratch, size_t numChannels) noexcept
{
    const auto numSamples = block.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    for (size_t ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::copy (scratch.getWritePointer (static_cast<int> (ch)),
                                           block.getChannelPointer (ch),
                                           static_cast<int> (numSamples));
}

} // namespace velunora::dsp
