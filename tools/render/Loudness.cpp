#include "Loudness.h"

#include <ebur128.h>

#include <cmath>

namespace RenderCommand
{
namespace
{
    double toDb (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : -HUGE_VAL; }

    /** Back from libebur128's loudness of a block to its weighted power. */
    double powerOf (double loudness) { return std::isfinite (loudness) ? std::pow (10.0, (loudness + 0.691) / 10.0) : 0.0; }

    constexpr unsigned int blockMilliseconds = 100;
} // namespace

struct LoudnessMeter::State
{
    explicit State (ebur128_state* s)
        : meter (s) {}
    ~State() { ebur128_destroy (&meter); }

    ebur128_state* meter;
};

LoudnessMeter::LoudnessMeter (int channels, double sampleRate, Measure what)
    : numChannels (channels)
{
    const auto rate = static_cast<unsigned long> (std::lround (sampleRate));

    // Integrated loudness only: the range and the peaks are measured here, not by libebur128.
    if (auto* meter = ebur128_init (static_cast<unsigned int> (channels), rate, EBUR128_MODE_I))
        state = std::make_unique<State> (meter);

    if (what != Measure::integratedOnly)
        peaks = std::make_unique<TruePeakMeter> (channels);

    if (what == Measure::everything)
    {
        range = std::make_unique<LoudnessRange>();
        // As libebur128 counts a window of 100 ms.
        blockFrames = static_cast<int> (rate * blockMilliseconds / 1000);
    }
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

    feed (interleaved.data(), numSamples);
}

void LoudnessMeter::addInterleaved (const float* frames, int numFrames)
{
    if (state != nullptr && numFrames > 0)
        feed (frames, numFrames);
}

void LoudnessMeter::feed (const float* frames, int numFrames)
{
    if (peaks != nullptr)
        peaks->addInterleaved (frames, numFrames);

    if (range == nullptr || blockFrames <= 0)
    {
        ebur128_add_frames_float (state->meter, frames, static_cast<size_t> (numFrames));
        return;
    }

    // Cut at the 100 ms boundaries counted from the first frame, where the block just ended
    // is read back from libebur128 (its K-weighted power, over the channels as it weighs them).
    while (numFrames > 0)
    {
        const auto count = std::min (numFrames, blockFrames - framesInBlock);
        ebur128_add_frames_float (state->meter, frames, static_cast<size_t> (count));
        frames += count * numChannels;
        numFrames -= count;
        framesInBlock += count;

        if (framesInBlock == blockFrames)
        {
            double loudness = -HUGE_VAL;

            if (ebur128_loudness_window (state->meter, blockMilliseconds, &loudness) == EBUR128_SUCCESS)
                range->addBlockPower (powerOf (loudness));

            framesInBlock = 0;
        }
    }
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

    if (range != nullptr)
        result.rangeLu = range->rangeLu();

    if (peaks != nullptr)
    {
        result.samplePeakDbfs = toDb (peaks->samplePeak());
        result.truePeakDbtp = toDb (peaks->truePeak());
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
