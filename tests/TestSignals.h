#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

class VelunoraAudioProcessor;

/** Signal generators and processing helpers shared by the tests. */
namespace TestSignals
{
juce::AudioBuffer<float> silence (int channels, int samples);
juce::AudioBuffer<float> sine (int channels, int samples, double sampleRate, double frequency, float amplitude);
juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, juce::int64 seed = 1);
juce::AudioBuffer<float> impulse (int channels, int samples, int position, float amplitude = 1.0f);
juce::AudioBuffer<float> dc (int channels, int samples, float value);

/** Runs a whole buffer through the processor in callbacks of the given size, in place. */
void processInBlocks (VelunoraAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize);

/** Sets a parameter by ID to a value in its own units, as a host would. */
void setParameter (VelunoraAudioProcessor& processor, const char* id, float value);
float getParameter (VelunoraAudioProcessor& processor, const char* id);

/** Largest absolute difference between two buffers over their common size. */
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** True when both buffers have the same shape and the same bits in every sample (NaN included). */
bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** Largest absolute sample of a buffer. */
float peak (const juce::AudioBuffer<float>& buffer);

/** True when every sample of every channel is finite. (The peak is no test for that: a NaN
    compares false with everything, so a running maximum passes it over.) */
bool allFinite (const juce::AudioBuffer<float>& buffer);
} // namespace TestSignals
