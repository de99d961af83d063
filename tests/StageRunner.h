#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>

/** Helpers for driving one stage of the chain directly, outside the processor. */
namespace StageRunner
{
/** Runs a whole buffer through a stage's process() in sub-blocks of the given size, in place. */
template <typename Process>
void inBlocks (juce::AudioBuffer<float>& buffer, int blockSize, Process&& process)
{
    juce::dsp::AudioBlock<float> whole (buffer);

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, buffer.getNumSamples() - start);
        auto block = whole.getSubBlock (static_cast<size_t> (start), static_cast<size_t> (length));
        process (juce::dsp::ProcessContextReplacing<float> (block));
    }
}

inline juce::dsp::ProcessSpec spec (double sampleRate, int blockSize, int channels)
{
    return { sampleRate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels) };
}

/** The latency the framework's oversampler reports for the saturation stage's settings, asked of
    a separate instance so tests do not take the figure from the code under test. */
inline double frameworkOversamplerLatency (int channels)
{
    juce::dsp::Oversampling<float> reference (static_cast<size_t> (channels), 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    return static_cast<double> (reference.getLatencyInSamples());
}

/** One sample of a signal delayed by a fractional number of samples through linear
    interpolation between its two neighbours, computed in double; silence before the start. */
inline double delayedSample (const juce::AudioBuffer<float>& input, int channel, int index, double delay)
{
    const auto whole = static_cast<int> (std::floor (delay));
    const auto fraction = delay - whole;

    const auto at = [&] (int i)
    { return i >= 0 && i < input.getNumSamples() ? static_cast<double> (input.getSample (channel, i)) : 0.0; };
    return (1.0 - fraction) * at (index - whole) + fraction * at (index - whole - 1);
}
} // namespace StageRunner
