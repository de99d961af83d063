#pragma once

#include "PipelinedBiquads.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace velunora::dsp
{
/** The smoothed value every gain, mix and crossfade of the chain uses. */
using LinearRamp = juce::LinearSmoothedValue<float>;

using Context = juce::dsp::ProcessContextReplacing<float>;

/** A second-order filter on every channel, all channels sharing one coefficient object: the
    framework's IIR filter (transposed direct form II, its operation order and its snap to zero
    of the state after each block), run over the channels in one loop so the two recursions
    overlap instead of waiting on each other. processCascade runs several in series per sample. */
class StereoFilter
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        memories.assign (spec.numChannels, {});
    }

    void reset() noexcept
    {
        for (auto& memory : memories)
            memory = {};
    }

    void process (const Context& context) noexcept
    {
        StereoFilter* self[] = { this };
        processCascade (self, context.getOutputBlock());
    }

    /** Runs the filters in the given order on the block, each sample through all of them before
        the next; the result is the same as running them one after the other. */
    template <size_t NumFilters>
    static void processCascade (StereoFilter* const (&filters)[NumFilters], const juce::dsp::AudioBlock<float>& block) noexcept
    {
        const auto numSamples = block.getNumSamples();
        auto numChannels = block.getNumChannels();

        for (auto* filter : filters)
        {
            jassert (filter->state->getFilterOrder() == 2);
            numChannels = std::min (numChannels, filter->memories.size());
        }

        // Coefficients b0 b1 b2 a1 a2 (normalised by a0), as the framework stores them.
        std::array<std::array<float, 5>, NumFilters> c;

        for (size_t f = 0; f < NumFilters; ++f)
            std::copy_n (filters[f]->state->getRawCoefficients(), 5, c[f].begin());

        // Channel pairs go through the pipeline together, a last odd channel alone; the
        // framework snaps each filter's state after every block.
        for (size_t ch = 0; ch < numChannels; ch += 2)
        {
            const bool pair = ch + 1 < numChannels;
            std::array<Memory*, NumFilters> left, right;

            for (size_t f = 0; f < NumFilters; ++f)
            {
                left[f] = &filters[f]->memories[ch];
                right[f] = pair ? &filters[f]->memories[ch + 1] : nullptr;
            }

            PipelinedBiquads<NumFilters>::process (c, left, right, block.getChannelPointer (ch), pair ? block.getChannelPointer (ch + 1) : nullptr, numSamples);

            for (size_t f = 0; f < NumFilters; ++f)
            {
                snap (*left[f]);

                if (pair)
                    snap (*right[f]);
            }
        }
    }

    Coefficients::Ptr state { new Coefficients() };

private:
    using Memory = std::array<float, 2>;

    static void snap (Memory& m) noexcept
    {
        juce::dsp::util::snapToZero (m[0]);
        juce::dsp::util::snapToZero (m[1]);
    }

    std::vector<Memory> memories;
};

/** 10^(dB / 20), and exactly 0 at -100 dB or below (the framework's default floor). */
inline float decibelsToGain (float decibels) noexcept
{
    return juce::Decibels::decibelsToGain (decibels);
}

/** 1 - exp(-1 / (tau * rate)), computed in double and stored as float. */
inline float onePoleCoefficient (double timeSeconds, double sampleRate) noexcept
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (timeSeconds * sampleRate)));
}

/** Ramp length in whole steps: floor(time * rate), as the framework's ramp computes it. */
inline int rampSteps (double timeSeconds, double sampleRate) noexcept
{
    return static_cast<int> (std::floor (timeSeconds * sampleRate));
}

/** Sets the steps per ramp (which snaps the current value to the target), then snaps to a value. */
inline void prepareRamp (LinearRamp& ramp, int steps, float settledValue) noexcept
{
    ramp.reset (steps);
    ramp.setCurrentAndTargetValue (settledValue);
}

/** Starts a ramp towards a new target, unless the target is already the present one
    (within float tolerance), so a parameter that has not moved never restarts a ramp. */
inline void setRampTarget (LinearRamp& ramp, float target) noexcept
{
    if (juce::approximatelyEqual (ramp.getTargetValue(), target))
        return;

    ramp.setTargetValue (target);
}

/** Writes the ramp's next values, one per sample as getNextValue gives them; a settled ramp
    gives its target every time, so that case is a plain fill. */
inline void fillFromRamp (LinearRamp& ramp, float* destination, size_t numSamples) noexcept
{
    if (! ramp.isSmoothing())
    {
        std::fill_n (destination, numSamples, ramp.getTargetValue());
        return;
    }

    for (size_t i = 0; i < numSamples; ++i)
        destination[i] = ramp.getNextValue();
}

/** Nominal filter frequencies are kept below Nyquist: min(f, 0.45 * rate), in double. */
inline float limitFrequency (double nominalHz, double sampleRate) noexcept
{
    return static_cast<float> (std::min (nominalHz, 0.45 * sampleRate));
}

/** Q 0.707 is this literal on purpose, not 1/sqrt(2): the response is tuned with it. */
constexpr float kButterworthQ = 0.707f;

/** The framework's second-order designs, with the frequency limit applied and the shelf and peak
    gains floored at 1e-15 so a -100 dB band stays a valid (if extreme) filter. */
namespace designs
{
    using Raw = std::array<float, 6>;
    using Makers = juce::dsp::IIR::ArrayCoefficients<float>;

    constexpr float kGainFloor = 1.0e-15f;

    inline Raw lowPass (double fs, double hz, float q) { return Makers::makeLowPass (fs, limitFrequency (hz, fs), q); }
    inline Raw highPass (double fs, double hz, float q) { return Makers::makeHighPass (fs, limitFrequency (hz, fs), q); }
    inline Raw bandPass (double fs, double hz, float q) { return Makers::makeBandPass (fs, limitFrequency (hz, fs), q); }

    inline Raw lowShelf (double fs, double hz, float q, float gain)
    {
        return Makers::makeLowShelf (fs, limitFrequency (hz, fs), q, std::max (gain, kGainFloor));
    }

    inline Raw highShelf (double fs, double hz, float q, float gain)
    {
        return Makers::makeHighShelf (fs, limitFrequency (hz, fs), q, std::max (gain, kGainFloor));
    }

    inline Raw peak (double fs, double hz, float q, float gain)
    {
        return Makers::makePeakFilter (fs, limitFrequency (hz, fs), q, std::max (gain, kGainFloor));
    }
} // namespace designs

/** Writes a design into an existing coefficient object: no allocation, filter state kept. */
inline void assignCoefficients (StereoFilter& filter, const designs::Raw& raw) noexcept
{
    *filter.state = raw;
}

inline void assignCoefficients (juce::dsp::IIR::Filter<float>& filter, const designs::Raw& raw) noexcept
{
    *filter.coefficients = raw;
}

/** Gives a single filter a coefficient object of its own; allocates, so preparation only. */
inline void createCoefficients (juce::dsp::IIR::Filter<float>& filter, const designs::Raw& raw)
{
    filter.coefficients = new juce::dsp::IIR::Coefficients<float> (raw);
}

/** Number of channels a stage may touch: never more than its scratch buffer holds. */
inline size_t usableChannels (const juce::AudioBuffer<float>& scratch, const juce::dsp::AudioBlock<float>& block) noexcept
{
    return std::min (static_cast<size_t> (scratch.getNumChannels()), block.getNumChannels());
}

/** Copies the first numChannels channels of the block into the scratch buffer, from index 0. */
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

/** Fixed one-pole DC blocker, y = x - x[n-1] + 0.999 y[n-1], for up to two channels. Both
    channels' recursions run side by side per sample, so they overlap. */
class DcBlocker
{
public:
    void reset() noexcept
    {
        lastInput = {};
        lastOutput = {};
    }

    /** Filters the first numChannels channels of the block in place; channels beyond two are
        left alone. */
    void process (juce::dsp::AudioBlock<float>& block, size_t numChannels) noexcept
    {
        numChannels = std::min (numChannels, lastInput.size());
        auto x1 = lastInput;
        auto y1 = lastOutput;

        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            for (size_t ch = 0; ch < numChannels; ++ch)
            {
                auto& sample = block.getChannelPointer (ch)[i];
                const auto x = sample;
                const auto y = x - x1[ch] + 0.999f * y1[ch];
                x1[ch] = x;
                y1[ch] = y;
                sample = y;
            }
        }

        lastInput = x1;
        lastOutput = y1;
    }

private:
    std::array<float, 2> lastInput {}, lastOutput {};
};

/** Crossfade of a processed block with a dry copy: y = y * w + dry * (1 - w), with one weight per
    sample index taken from the ramp and shared by all channels. The ramp advances once per sample
    even when there is no channel to mix, so its timing never depends on the channel count. */
inline void crossfadeWithDry (juce::dsp::AudioBlock<float>& block, const juce::AudioBuffer<float>& dry, size_t numChannels, LinearRamp& ramp) noexcept
{
    const auto numSamples = block.getNumSamples();

    // A settled ramp gives its target at every step: the same products row by row, which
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

} // namespace velunora::dsp
