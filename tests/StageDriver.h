#pragma once

#include "StageRunner.h"
#include "dsp/StageHelpers.h"

/** Runs one stage of the chain on its own, the way the chain does: in place, sub-block by sub-block. */
namespace StageDriver
{
inline juce::dsp::ProcessSpec spec (double sampleRate, int channels = 2, int blockSize = 512)
{
    return StageRunner::spec (sampleRate, blockSize, channels);
}

/** Processes the whole buffer in sub-blocks of blockSize samples; after each one, calls
    afterBlock with the index one past its last sample. */
template <typename Stage, typename AfterBlock>
void process (Stage& stage, juce::AudioBuffer<float>& buffer, int blockSize, AfterBlock&& afterBlock)
{
    int end = 0;

    StageRunner::inBlocks (buffer, blockSize, [&] (const velunora::dsp::Context& context)
                           {
                               stage.process (context);
                               end += static_cast<int> (context.getOutputBlock().getNumSamples());
                               afterBlock (end); });
}

template <typename Stage>
void process (Stage& stage, juce::AudioBuffer<float>& buffer, int blockSize = 512)
{
    process (stage, buffer, blockSize, [] (int) {});
}

/** A copy of a buffer, for comparing a stage's output with its input. */
inline juce::AudioBuffer<float> copyOf (const juce::AudioBuffer<float>& buffer)
{
    juce::AudioBuffer<float> result;
    result.makeCopyOf (buffer);
    return result;
}

/** True when both buffers hold the same samples bit for bit from sample `from` on. */
inline bool identicalFrom (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch, from), b.getReadPointer (ch, from), sizeof (float) * static_cast<size_t> (a.getNumSamples() - from)) != 0)
            return false;

    return true;
}

/** Amplitude of a sine whose RMS level is the given dBFS. */
inline float sineAmplitudeForRms (float rmsDb)
{
    return std::sqrt (2.0f) * juce::Decibels::decibelsToGain (rmsDb);
}
} // namespace StageDriver
