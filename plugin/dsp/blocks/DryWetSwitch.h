#pragma once

#include "dsp/blocks/Basics.h"
#include "dsp/blocks/Ramps.h"

#include <algorithm>

namespace velunora::dsp
{
/** Crossfade of a processed block with a dry copy: y = y * w + dry * (1 - w), with one weight per
    sample index taken from the ramp and shared by all channels. The ramp advances once per sample
    even when there is no channel to mix, so its timing never depends on the channel count. */
inline void crossfadeWithDry (juce::dsp::AudioBlock<float>& block, const juce::AudioBuffer<float>& dry, size_t numChannels, LinearRamp& ramp) noexcept
{
    const auto numSamples = block.getNumSamples();

    // A settled ramp gives its target at every step: the same products, row by row, which
    // vectorise.
    if (! ramp.isSmoothing())
    {
        const auto w = ramp.getTargetValue();
        const auto dryShare = 1.0f - w;

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            auto* y = block.getChannelPointer (ch);
            const auto* d = dry.getReadPointer (static_cast<int> (ch));

            for (size_t i = 0; i < numSamples; ++i)
                y[i] = y[i] * w + d[i] * dryShare;
        }

        return;
    }

    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto w = ramp.getNextValue();

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            auto* y = block.getChannelPointer (ch) + i;
            const auto d = dry.getSample (static_cast<int> (ch), static_cast<int> (i));
            *y = *y * w + d * (1.0f - w);
        }
    }
}

/** A parallel (wet/dry) mix reads the dry copy while its wet share moves or rests below 0.999;
    at 0.999 or more, settled, the block stays fully processed. */
inline bool mixNeedsDry (const LinearRamp& wetShare) noexcept
{
    return wetShare.isSmoothing() || wetShare.getTargetValue() < 0.999f;
}

/** A stage's dry path and what blends it back in: the unprocessed copy of the sub-block (dry),
    the on/off switch that fades between the processed signal (wet) and that copy, and the
    stage's parallel mix with the same copy. Every stage has one, so all five switch alike.

    The switch: the enabled flag and the weight of the processed signal (1 when on, 0 when off),
    which ramps over 8 ms when the switch moves. Switched off and settled, a stage leaves the block
    alone (isSettledOff), so it costs one test per sub-block.

    A stage calls, per sub-block: isSettledOff first, then copies the dry signal before it
    processes (copyDryIfFading, or copyDry when it needs the copy anyway), then mix if it has a
    parallel mix, then crossfade at the end. A stage whose processed path is delayed (the
    saturation's oversampler) delays the copy in place (getDry) before the blends, so dry and wet
    stay aligned. */
class DryWetSwitch
{
public:
    explicit DryWetSwitch (bool onByDefault) noexcept
        : enabled (onByDefault)
        , weight (settledWeight())
    {
    }

    /** Sizes the dry copy for one sub-block (spec channels x the block size, at least one
        sample) and sets the 8 ms ramp, settled at the present state. */
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        dry.setSize (static_cast<int> (spec.numChannels), std::max (1, static_cast<int> (spec.maximumBlockSize)));
        prepareRamp (weight, rampSteps (fadeSeconds, spec.sampleRate), settledWeight());
    }

    /** Ends any crossfade at the present state. */
    void reset() noexcept { weight.setCurrentAndTargetValue (settledWeight()); }

    /** Starts a crossfade when the state changes, from wherever the weight stands. */
    void setEnabled (bool on) noexcept
    {
        enabled = on;
        setRampTarget (weight, settledWeight());
    }

    bool isEnabled() const noexcept { return enabled; }
    bool isFading() const noexcept { return weight.isSmoothing(); }

    /** Off and the crossfade over: the stage leaves the block untouched. */
    bool isSettledOff() const noexcept { return ! enabled && ! weight.isSmoothing(); }

    /** Channels a stage may copy and mix: never more than the dry copy holds. */
    size_t usableChannels (const juce::dsp::AudioBlock<float>& block) const noexcept
    {
        return std::min (static_cast<size_t> (dry.getNumChannels()), block.getNumChannels());
    }

    /** Copies the first numChannels channels of the unprocessed block, from index 0. */
    void copyDry (const juce::dsp::AudioBlock<float>& block, size_t numChannels) noexcept
    {
        copyToScratch (block, dry, numChannels);
    }

    /** Copies the unprocessed block only when the crossfade at the end will read it. */
    void copyDryIfFading (const juce::dsp::AudioBlock<float>& block, size_t numChannels) noexcept
    {
        if (isFading())
            copyDry (block, numChannels);
    }

    /** While the switch moves, mixes the processed block with the dry copy by the 8 ms weight. */
    void crossfade (juce::dsp::AudioBlock<float>& block, size_t numChannels) noexcept
    {
        if (isFading())
            crossfadeWithDry (block, dry, numChannels, weight);
    }

    /** A stage's parallel mix with the same dry copy, by its own wet share. */
    void mix (juce::dsp::AudioBlock<float>& block, size_t numChannels, LinearRamp& wetShare) noexcept
    {
        if (mixNeedsDry (wetShare))
            crossfadeWithDry (block, dry, numChannels, wetShare);
    }

    /** The dry copy itself, for a stage that delays it in place. */
    juce::AudioBuffer<float>& getDry() noexcept { return dry; }

private:
    static constexpr double fadeSeconds = 0.008;

    float settledWeight() const noexcept { return enabled ? 1.0f : 0.0f; }

    bool enabled;
    LinearRamp weight;
    juce::AudioBuffer<float> dry;
};

} // namespace velunora::dsp
