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

} // namespace velunora::dsp
