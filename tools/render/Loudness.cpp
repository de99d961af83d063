#include "Loudness.h"

#include <ebur128.h>

#include <cmath>

namespace RenderCommand
{
namespace
{
    int modeFor (LoudnessMeter::Measure what)
    {
        switch (what)
        {
            case LoudnessMeter::Measure::integratedOnly:
                return EBUR128_MODE_I;
            case LoudnessMeter::Measure::integratedAndPeaks:
                return EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;
            case LoudnessMeter::Measure::everything:
                break;
        }

        return EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;
    }

    double toDb (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : -HUGE_VAL; }
} // namespace

struct LoudnessMeter::State
{
    explicit State (ebur128_state* s)
        : meter (s) {}
    ~State() { ebur128_destroy (&meter); }

    ebur128_state* meter;
};

LoudnessMeter::LoudnessMeter (int channels, double sampleRate, Measure what)
    : measure (what), numChannels (channels)
{
    if (auto* meter = ebur128_init (static_cast<unsigned int> (channels), static_cast<unsigned long> (std::lround (sampleRate)), modeFor (what)))
        state = std::make_unique<State> (meter);
}

bool LoudnessMeter::isValid() const { return state != nullptr; }

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (state == nullptr || numSamples <= 0)
        return;

    interleaved.resize (static_cast<size_t> (numSamples * numChannels));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* source = buffer.getReadPointer (ch, start);

        for (int i = 0; i < numSamples; ++i)
            interleaved[static_cast<size_t> (i * numChannels + ch)] = source[i];
    }

    ebur128_add_frames_float (state->meter, interleaved.data(), static_cast<size_t> (numSamples));
}

void LoudnessMeter::addInterleaved (const float* frames, int numFrames)
{
    if (state != nullptr && numFrames > 0)
        ebur128_add_frames_float (state->meter, frames, static_cast<size_t> (numFrames));
}

LoudnessFigures LoudnessMeter::figures() const
{
    LoudnessFigures result;

    if (state == nullptr)
        return result;

    // libebur128 reports -HUGE_VAL for a file that never rises above the absolute gate.
    double value = 0;

    if (ebur128_loudness_global (state->meter, &value) == EBUR128_SUCCESS)
        result.integratedLufs = value;

    if (measure == Measure::everything && ebur128_loudness_range (state->meter, &value) == EBUR128_SUCCESS)
        result.rangeLu = value;

    if (measure != Measure::integratedOnly)
    {
        double samplePeak = 0, truePeak = 0;

        for (unsigned int ch = 0; ch < static_cast<unsigned int> (numChannels); ++ch)
        {
            if (ebur128_sample_peak (state->meter, ch, &value) == EBUR128_SUCCESS)
                samplePeak = std::max (samplePeak, value);

            if (ebur128_true_peak (state->meter, ch, &value) == EBUR128_SUCCESS)
                truePeak = std::max (truePeak, value);
        }

        result.samplePeakDbfs = toDb (samplePeak);
        result.truePeakDbtp = toDb (truePeak);
    }

    return result;
}

juce::String LoudnessMeter::libraryVersion()
{
    int major = 0, minor = 0, patch = 0;
    ebur128_get_version (&major, &minor, &patch);
    return juce::String (major) + "." + juce::String (minor) + "." + juce::String (patch);
}
} // namespace RenderCommand
