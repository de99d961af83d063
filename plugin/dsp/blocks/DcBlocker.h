#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>

namespace velunora::dsp
{
/** Fixed one-pole DC blocker, y = x - x[n-1] + 0.999 y[n-1], for up to two channels. The
    coefficient does not follow the sample rate (the corner is about 7 Hz at 44.1 kHz). Both
    channels' recursions run side by side per sample, so they overlap. */
class DcBlocker
{
public:
    void reset() noexcept
    {
        lastInput = {};
        lastOutput = {};
    }

    /** Both channels' recursions, one sample of each at a time, with the states in local
        variables: for a loop of another stage that produces the two samples, so the blocker's
        recursion runs beside that loop's own. beginPair and endPair move the states in and out. */
    struct PairStep
    {
        float xl, yl, xr, yr;

        void operator() (float& left, float& right) noexcept
        {
            const auto l = left, r = right;
            yl = l - xl + 0.999f * yl;
            yr = r - xr + 0.999f * yr;
            xl = l;
            xr = r;
            left = yl;
            right = yr;
        }
    };

    PairStep beginPair() const noexcept { return { lastInput[0], lastOutput[0], lastInput[1], lastOutput[1] }; }

    void endPair (const PairStep& step) noexcept
    {
        lastInput = { step.xl, step.xr };
        lastOutput = { step.yl, step.yr };
    }

    /** Filters the first numChannels channels of the block in place; channels beyond two are
        left alone. */
    void process (juce::dsp::AudioBlock<float>& block, size_t numChannels) noexcept
    {
        numChannels = std::min (numChannels, lastInput.size());
        const auto numSamples = block.getNumSamples();

        if (numChannels == 2)
        {
            // Both recursions in one loop, so each waits on its own previous output only.
            auto* left = block.getChannelPointer (0);
            auto* right = block.getChannelPointer (1);
            auto step = beginPair();

            for (size_t i = 0; i < numSamples; ++i)
                step (left[i], right[i]);

            endPair (step);
            return;
        }

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = block.getChannelPointer (ch);
            auto x1 = lastInput[ch], y1 = lastOutput[ch];

            for (size_t i = 0; i < numSamples; ++i)
            {
                const auto x = samples[i];
                y1 = x - x1 + 0.999f * y1;
                x1 = x;
                samples[i] = y1;
            }

            lastInput[ch] = x1;
            lastOutput[ch] = y1;
        }
    }

private:
    std::array<float, 2> lastInput {}, lastOutput {};
};

} // namespace velunora::dsp
