/*
 * Builds repeatable test buffers (silence, sine, seeded noise, impulse, constant) and provides
 * helpers that drive the processor block by block, set and read its parameters by ID, and compare
 * or inspect buffers. The sine, noise, impulse and constant generators each start from a cleared
 * buffer made by silence, so any sample they leave unwritten stays zero.
 */
#include "TestSignals.h"

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TestSignals
{
juce::AudioBuffer<float> silence (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    buffer.clear();
    return buffer;
}

juce::AudioBuffer<float> sine (int channels, int samples, double sampleRate, double frequency, float amplitude)
{
    auto buffer = silence (channels, samples);

    for (int i = 0; i < samples; ++i)
    {
        // The phase comes from the absolute sample index in double, and every channel gets the
        // same value; for example, 1000 Hz at 48000 Hz repeats every 48 samples.
        const auto value = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, value);
    }

    return buffer;
}

juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, juce::int64 seed)
{
    auto buffer = silence (channels, samples);
    // A given seed always yields the same sequence. The channels are filled one after another, so
    // each channel gets different noise, with values in [-amplitude, amplitude).
    juce::Random random (seed);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

    return buffer;
}

juce::AudioBuffer<float> impulse (int channels, int samples, int position, float amplitude)
{
    auto buffer = silence (channels, samples);

    // The position must lie in [0, samples); only that one sample per channel is set.
    for (int ch = 0; ch < channels; ++ch)
        buffer.setSample (ch, position, amplitude);

    return buffer;
}

juce::AudioBuffer<float> dc (int channels, int samples, float value)
{
    auto buffer = silence (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, samples);

    return buffer;
}

void processInBlocks (VelunoraAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        // The last block is shorter when the length is not a multiple of the block size; for
        // example, 1000 samples in blocks of 512 run as 512 and then 488.
        const auto length = std::min (blockSize, buffer.getNumSamples() - start);
        // The view wraps the buffer's own channel pointers at the offset, so the processor writes
        // into the caller's buffer in place.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        processor.processBlock (view, midi);
    }
}

void setParameter (VelunoraAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    jassert (parameter != nullptr);
    // The value is given in the parameter's own units and is converted to the normalised 0 to 1
    // range that the host call expects.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float getParameter (VelunoraAudioProcessor& processor, const char* id)
{
    // Reads the raw value, which is in the parameter's own units.
    return processor.apvts.getRawParameterValue (id)->load();
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;

    // Only the channels and samples the two buffers share are compared; if they share none, the
    // result is 0.
    for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

    return largest;
}

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;

    return true;
}

float peak (const juce::AudioBuffer<float>& buffer)
{
    float largest = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        largest = std::max (largest, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));

    return largest;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch);

        if (! std::all_of (samples, samples + buffer.getNumSamples(), [] (float x)
                           { return std::isfinite (x); }))
            return false;
    }

    return true;
}
} // namespace TestSignals
