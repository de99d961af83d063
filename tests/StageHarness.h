#pragma once

#include "dsp/blocks/Basics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

/** Runs one stage of the chain on its own, the way the chain does (in place, sub-block by
    sub-block), and checks what stages have in common. Every function takes the sample rate, then
    the channel count, then the block size. */
namespace StageHarness
{
inline juce::dsp::ProcessSpec spec (double sampleRate, int channels = 2, int blockSize = 512)
{
    return { sampleRate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels) };
}

/** Cuts the buffer into sub-blocks of at most blockSize samples and calls step (context, start)
    for each in order, start being the index of the sub-block's first sample. */
template <typename Step>
void forEachBlock (juce::AudioBuffer<float>& buffer, int blockSize, Step&& step)
{
    juce::dsp::AudioBlock<float> whole (buffer);

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, buffer.getNumSamples() - start);
        auto block = whole.getSubBlock (static_cast<size_t> (start), static_cast<size_t> (length));
        step (velunora::dsp::Context (block), start);
    }
}

/** Processes the whole buffer in place; after each sub-block, calls afterBlock with the index
    one past its last sample. */
template <typename Stage, typename AfterBlock>
void process (Stage& stage, juce::AudioBuffer<float>& buffer, int blockSize, AfterBlock&& afterBlock)
{
    forEachBlock (buffer, blockSize, [&] (const velunora::dsp::Context& context, int start)
                  {
                      stage.process (context);
                      afterBlock (start + static_cast<int> (context.getOutputBlock().getNumSamples())); });
}

template <typename Stage>
void process (Stage& stage, juce::AudioBuffer<float>& buffer, int blockSize = 512)
{
    process (stage, buffer, blockSize, [] (int) {});
}

/** The stage's output for a copy of the input. */
template <typename Stage>
juce::AudioBuffer<float> processed (Stage& stage, juce::AudioBuffer<float> buffer, int blockSize = 512)
{
    process (stage, buffer, blockSize);
    return buffer;
}

/** A copy of a buffer, for comparing a stage's output with its input. */
inline juce::AudioBuffer<float> copyOf (const juce::AudioBuffer<float>& buffer)
{
    juce::AudioBuffer<float> result;
    result.makeCopyOf (buffer);
    return result;
}

/** True when both buffers have the same shape and the same samples bit for bit over samples
    [from, to) of every channel; `to` -1 means up to the end. */
inline bool identicalOver (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    to = to < 0 ? a.getNumSamples() : to;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch, from), b.getReadPointer (ch, from), sizeof (float) * static_cast<size_t> (to - from)) != 0)
            return false;

    return true;
}

/** True when both buffers hold the same samples bit for bit from sample `from` on. */
inline bool identicalFrom (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    return identicalOver (a, b, from, -1);
}

/** Amplitude of a sine whose RMS level is the given dBFS. */
inline float sineAmplitudeForRms (float rmsDb)
{
    return std::sqrt (2.0f) * juce::Decibels::decibelsToGain (rmsDb);
}

/** True when two floats have the same bits (so NaN equals NaN and 0 differs from -0). */
inline bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

/** Checks a stage switch's crossfade over samples [start, end) of the output (`end` -1: to the
    end). The weight w of the processed signal moves by one step per sample over fadeSamples
    steps (floor of 8 ms at the rate), as the framework's linear ramp moves it: up from 0 when
    the switch goes on, down from 1 when it goes off; each output sample is processed x w +
    dry x (1 - w). So from start + fadeSamples - 1 on the output is the new state bit for bit,
    and one sample earlier it is not yet. Tolerance of the blend, computed here in double: the
    stage's three float roundings, 2e-7 of the larger of 1 and the two signals. */
inline testing::AssertionResult crossfades (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& processed, const juce::AudioBuffer<float>& dry, bool switchingOn, int start, int fadeSamples, int end = -1)
{
    end = end < 0 ? output.getNumSamples() : end;
    const auto settled = start + fadeSamples - 1;
    const auto& newState = switchingOn ? processed : dry;

    for (int ch = 0; ch < output.getNumChannels(); ++ch)
    {
        juce::LinearSmoothedValue<float> weight (switchingOn ? 0.0f : 1.0f);
        weight.reset (fadeSamples);
        weight.setTargetValue (switchingOn ? 1.0f : 0.0f);

        for (int i = start; i < end; ++i)
        {
            const auto y = output.getSample (ch, i);
            const auto p = processed.getSample (ch, i);
            const auto d = dry.getSample (ch, i);
            const auto w = static_cast<double> (weight.getNextValue());

            if (i >= settled)
            {
                if (! sameBits (y, newState.getSample (ch, i)))
                    return testing::AssertionFailure() << "channel " << ch << ", sample " << i << ": " << y << " is not the new state " << newState.getSample (ch, i);

                continue;
            }

            const auto expected = w * p + (1.0 - w) * d;
            const auto tolerance = 2.0e-7 * std::max ({ 1.0, std::abs (static_cast<double> (p)), std::abs (static_cast<double> (d)) });

            if (std::abs (y - expected) > tolerance)
                return testing::AssertionFailure() << "channel " << ch << ", sample " << i << ": " << y << " instead of the blend " << expected << " (weight " << w << ")";

            if (i == settled - 1 && sameBits (y, newState.getSample (ch, i)) && ! sameBits (p, d))
                return testing::AssertionFailure() << "channel " << ch << " reaches the new state before the last step";
        }
    }

    return testing::AssertionSuccess();
}

/** The latency the framework's oversampler reports for the saturation stage's settings, asked of
    a separate instance so tests do not take the figure from the code under test. */
inline double frameworkOversamplerLatency (int channels)
{
    juce::dsp::Oversampling<float> reference (static_cast<size_t> (channels), 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    return static_cast<double> (reference.getLatencyInSamples());
}

/** That latency rounded to the nearest whole sample, as hosts are told. */
inline int frameworkOversamplerLatencySamples (int channels)
{
    return static_cast<int> (std::lround (frameworkOversamplerLatency (channels)));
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
} // namespace StageHarness
