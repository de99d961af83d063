#pragma once

#include "Basics.h"

#include <algorithm>
#include <array>
#include <vector>

namespace velunora::dsp
{
/** A second-order filter on every channel, all channels sharing one coefficient object: the
    framework's IIR filter (transposed direct form II, its operation order and its snap to zero
    of the state after each block), run over the channels two at a time so the two recursions
    overlap instead of waiting on each other. processCascade runs several in series per sample. */
class StereoBiquad
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        channelStates.assign (spec.numChannels, {});
    }

    void reset() noexcept
    {
        for (auto& state : channelStates)
            state = {};
    }

    void process (const Context& context) noexcept
    {
        processCascade (std::array<StereoBiquad*, 1> { this }, context.getOutputBlock());
    }

    /** Runs the filters in the given order on the block, each sample through all of them before
        the next; the result is the same as running them one after the other. Channels beyond
        the ones a filter was prepared for are left alone. */
    template <size_t NumFilters>
    static void processCascade (const std::array<StereoBiquad*, NumFilters>& filters, const juce::dsp::AudioBlock<float>& block) noexcept
    {
        const auto numSamples = block.getNumSamples();
        auto numChannels = block.getNumChannels();

        for (auto* filter : filters)
        {
            jassert (filter->coefficients->getFilterOrder() == 2);
            numChannels = std::min (numChannels, filter->channelStates.size());
        }

        // Coefficients b0 b1 b2 a1 a2 (normalised by a0), as the framework stores them.
        std::array<std::array<float, 5>, NumFilters> c;

        for (size_t f = 0; f < NumFilters; ++f)
            std::copy_n (filters[f]->coefficients->getRawCoefficients(), 5, c[f].begin());

        size_t ch = 0;

        for (; ch + 2 <= numChannels; ch += 2)
        {
            auto* left = block.getChannelPointer (ch);
            auto* right = block.getChannelPointer (ch + 1);
            std::array<State, NumFilters> l, r;

            for (size_t f = 0; f < NumFilters; ++f)
            {
                l[f] = filters[f]->channelStates[ch];
                r[f] = filters[f]->channelStates[ch + 1];
            }

            for (size_t i = 0; i < numSamples; ++i)
            {
                auto x = left[i];
                auto y = right[i];

                for (size_t f = 0; f < NumFilters; ++f)
                {
                    x = step (c[f], l[f], x);
                    y = step (c[f], r[f], y);
                }

                left[i] = x;
                right[i] = y;
            }

            for (size_t f = 0; f < NumFilters; ++f)
            {
                filters[f]->channelStates[ch] = snapped (l[f]);
                filters[f]->channelStates[ch + 1] = snapped (r[f]);
            }
        }

        for (; ch < numChannels; ++ch)
        {
            auto* samples = block.getChannelPointer (ch);
            std::array<State, NumFilters> s;

            for (size_t f = 0; f < NumFilters; ++f)
                s[f] = filters[f]->channelStates[ch];

            for (size_t i = 0; i < numSamples; ++i)
            {
                auto x = samples[i];

                for (size_t f = 0; f < NumFilters; ++f)
                    x = step (c[f], s[f], x);

                samples[i] = x;
            }

            for (size_t f = 0; f < NumFilters; ++f)
                filters[f]->channelStates[ch] = snapped (s[f]);
        }
    }

    /** Shared by every channel; a new design is written into this object, so the channels keep
        their states. */
    Coefficients::Ptr coefficients { new Coefficients() };

private:
    /** The two state variables of one channel's transposed direct form II. */
    using State = std::array<float, 2>;

    static float step (const std::array<float, 5>& c, State& s, float input) noexcept
    {
        const auto output = (input * c[0]) + s[0];
        s[0] = (input * c[1]) - (output * c[3]) + s[1];
        s[1] = (input * c[2]) - (output * c[4]);
        return output;
    }

    static State snapped (State s) noexcept
    {
        juce::dsp::util::snapToZero (s[0]);
        juce::dsp::util::snapToZero (s[1]);
        return s;
    }

    std::vector<State> channelStates;
};

} // namespace velunora::dsp
