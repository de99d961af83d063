#pragma once

#include "dsp/blocks/Basics.h"
#include "dsp/blocks/PipelinedBiquads.h"

#include <algorithm>
#include <array>
#include <vector>

namespace velunora::dsp
{
/** A second-order filter on every channel, all channels sharing one coefficient object: the
    framework's IIR filter (transposed direct form II, its operation order and its snap to zero
    of the state after each block), run over the channels two at a time so the two recursions
    overlap instead of waiting on each other. processCascade runs several in series per sample,
    in a pipeline (PipelinedBiquads).

    Its plain form is the framework's own: a juce::dsp::ProcessorDuplicator of
    juce::dsp::IIR::Filter<float>, the filters run one after the other over the block. The
    pipeline's test and the compressor's plain twin (which uses exactly that) hold it to that bit
    for bit. */
class MultiChannelBiquad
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
        processCascade (std::array<MultiChannelBiquad*, 1> { this }, context.getOutputBlock());
    }

    /** Runs the filters in the given order on the block, each sample through all of them before
        the next; the result is the same as running them one after the other. Channels beyond
        the ones a filter was prepared for are left alone. */
    template <size_t NumFilters>
    static void processCascade (const std::array<MultiChannelBiquad*, NumFilters>& filters, const juce::dsp::AudioBlock<float>& block) noexcept
    {
        NoOutputHook none;
        processCascade (filters, block, none);
    }

    /** The same, with `afterwards (left, right)` applied to every output pair of each channel
        pair before it is stored (see PipelinedBiquads). */
    template <size_t NumFilters, typename OutputHook>
    static void processCascade (const std::array<MultiChannelBiquad*, NumFilters>& filters, const juce::dsp::AudioBlock<float>& block, OutputHook& afterwards) noexcept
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

        // Channel pairs go through the pipeline together, a last odd channel alone; the
        // framework snaps each filter's state after every block.
        for (size_t ch = 0; ch < numChannels; ch += 2)
        {
            const bool pair = ch + 1 < numChannels;
            std::array<State*, NumFilters> left, right;

            for (size_t f = 0; f < NumFilters; ++f)
            {
                left[f] = &filters[f]->channelStates[ch];
                right[f] = pair ? &filters[f]->channelStates[ch + 1] : nullptr;
            }

            PipelinedBiquads<NumFilters>::process (c, left, right, block.getChannelPointer (ch), pair ? block.getChannelPointer (ch + 1) : nullptr, numSamples, afterwards);

            for (size_t f = 0; f < NumFilters; ++f)
            {
                snap (*left[f]);

                if (pair)
                    snap (*right[f]);
            }
        }
    }

    /** Shared by every channel; a new design is written into this object, so the channels keep
        their states. */
    Coefficients::Ptr coefficients { new Coefficients() };

private:
    /** The two state variables of one channel's transposed direct form II. */
    using State = std::array<float, 2>;

    static void snap (State& s) noexcept
    {
        juce::dsp::util::snapToZero (s[0]);
        juce::dsp::util::snapToZero (s[1]);
    }

    std::vector<State> channelStates;
};

} // namespace velunora::dsp
