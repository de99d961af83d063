#pragma once

#include "dsp/blocks/FusedPolyphaseStages.h"
#include "dsp/blocks/OutputHook.h"
#include "dsp/blocks/PlainPolyphaseOversampler.h"
#include "dsp/blocks/PolyphaseAllpassPair.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

namespace velunora::dsp
{
/** Four-times oversampling with two half-band stages of polyphase allpass filters: the filters,
    operations and state handling of the framework's oversampler with the polyphase IIR type,
    maximum quality and no integer-latency compensation, fast. Both channels of a pair and both
    branches of each filter share one vector (PolyphaseAllpassPair), and both stages of a direction
    run in one loop (FusedPolyphaseStages).

    Its plain form is PlainPolyphaseOversampler, which it runs itself where the designs do not fit
    the fused loops. Its output equals the plain form's, and the framework's, bit for bit; the
    framework's own oversampler remains the authority on the latency. */
class PolyphaseOversampler
{
public:
    static constexpr size_t numStages = 2;
    static constexpr size_t factor = 4;

    /** Allocates everything for up to maxBlock input samples on numChannels channels. */
    void prepare (size_t newNumChannels, size_t maxBlock)
    {
        numChannels = std::max<size_t> (1, newNumChannels);
        const auto pairs = (numChannels + 1) / 2;

        for (size_t n = 0; n < numStages; ++n)
        {
            upFilters[n].design (HalfBandSettings::up (n), pairs);
            downFilters[n].design (HalfBandSettings::down (n), pairs);
        }

        oversampled.setSize (static_cast<int> (2 * pairs), static_cast<int> (maxBlock * factor));
        silence.assign (maxBlock, 0.0f);
        discard.assign (maxBlock, 0.0f);
        maxInputSamples = maxBlock;

        runsPlainForm = ! fusedStagesAllowed || ! FusedPolyphaseStages::fit (upFilters[0], upFilters[1], downFilters[1], downFilters[0]);

        if (runsPlainForm)
            plainForm.prepare (numChannels, maxBlock);

        reset();
    }

    bool isPrepared() const noexcept { return numChannels > 0; }

    void reset() noexcept
    {
        for (size_t n = 0; n < numStages; ++n)
        {
            upFilters[n].reset();
            downFilters[n].reset();
        }

        oversampled.clear();

        if (runsPlainForm)
            plainForm.reset();
    }

    /** Upsamples the block (at most the prepared size) and returns the 4x block, one channel per
        prepared channel, which may be shaped in place before processSamplesDown. */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<float>& input) noexcept
    {
        if (runsPlainForm)
            return plainForm.processSamplesUp (input);

        const auto numSamples = std::min (input.getNumSamples(), maxInputSamples);
        const auto channels = std::min (input.getNumChannels(), numChannels);

        for (size_t pair = 0; pair * 2 < numChannels && numSamples > 0; ++pair)
        {
            const auto a = 2 * pair;
            const auto b = a + 1;
            const float* inA = a < channels ? input.getChannelPointer (a) : silence.data();
            const float* inB = b < channels ? input.getChannelPointer (b) : silence.data();
            auto* outA = oversampled.getWritePointer (static_cast<int> (a));
            auto* outB = oversampled.getWritePointer (static_cast<int> (b));
            FusedPolyphaseStages::up (upFilters[0], upFilters[1], inA, inB, outA, outB, numSamples, pair);
        }

        return juce::dsp::AudioBlock<float> (oversampled).getSubBlock (0, numSamples * factor).getSubsetChannelBlock (0, numChannels);
    }

    /** Downsamples the 4x block back into the output block, whose length sets the sizes. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
    {
        NoOutputHook none;
        processSamplesDown (output, none);
    }

    /** The same, with `afterwards (left, right)` applied to each output pair of a two-channel
        block before it is stored, in sample order: a recursion of the next step then runs beside
        the filters' instead of after them. */
    template <typename OutputHook>
    void processSamplesDown (juce::dsp::AudioBlock<float>& output, OutputHook& afterwards) noexcept
    {
        const auto numSamples = std::min (output.getNumSamples(), maxInputSamples);
        const auto channels = std::min (output.getNumChannels(), numChannels);
        constexpr bool hooked = ! std::is_same_v<OutputHook, NoOutputHook>;
        jassert (! hooked || (channels == 2 && output.getNumChannels() == 2));

        if (runsPlainForm)
        {
            plainForm.processSamplesDown (output);

            if constexpr (hooked)
            {
                auto hook = afterwards;

                for (size_t i = 0; i < numSamples; ++i)
                    hook (output.getChannelPointer (0)[i], output.getChannelPointer (1)[i]);

                afterwards = hook;
            }

            return;
        }

        for (size_t pair = 0; pair * 2 < numChannels && numSamples > 0; ++pair)
        {
            const auto a = 2 * pair;
            const auto b = a + 1;
            auto* outA = a < channels ? output.getChannelPointer (a) : discard.data();
            auto* outB = b < channels ? output.getChannelPointer (b) : discard.data();
            const auto* inA = oversampled.getReadPointer (static_cast<int> (a));
            const auto* inB = oversampled.getReadPointer (static_cast<int> (b));
            FusedPolyphaseStages::down (downFilters[1], downFilters[0], inA, inB, outA, outB, numSamples, pair, afterwards);
        }
    }

    /** Whether the fused loops run where the designs allow it (the default) or the plain form
        always; for tests, which compare the two. Takes effect at the next prepare. */
    void setFusedStages (bool allowed) noexcept { fusedStagesAllowed = allowed; }

private:
    std::array<PolyphaseAllpassPair, numStages> upFilters, downFilters;
    // The fused loops' output at four times the rate, channels padded to whole pairs.
    juce::AudioBuffer<float> oversampled;
    std::vector<float> silence, discard;
    size_t numChannels = 0;
    size_t maxInputSamples = 0;
    bool fusedStagesAllowed = true;
    bool runsPlainForm = false;
    // Prepared only when it runs, so the fused form costs no memory for it.
    PlainPolyphaseOversampler plainForm;
};

} // namespace velunora::dsp
