#pragma once

#include "dsp/blocks/MultiChannelBiquad.h"

#include <algorithm>
#include <array>

namespace velunora::dsp
{
/** Nominal filter frequencies are kept below Nyquist: min(f, 0.45 * rate), in double. */
inline float limitFrequency (double nominalHz, double sampleRate) noexcept
{
    return static_cast<float> (std::min (nominalHz, 0.45 * sampleRate));
}

/** Q 0.707 is this literal on purpose, not 1/sqrt(2): the response is tuned with it. */
constexpr float kButterworthQ = 0.707f;

/** The framework's second-order designs, with the frequency limit applied and the shelf and peak
    gains floored at 1e-15 so a -100 dB band stays a valid (if extreme) filter. Each returns the
    six raw values b0 b1 b2 a0 a1 a2. */
namespace designs
{
    using Raw = std::array<float, 6>;
    using Makers = juce::dsp::IIR::ArrayCoefficients<float>;

    constexpr float kGainFloor = 1.0e-15f;

    inline Raw lowPass (double fs, double hz, float q) { return Makers::makeLowPass (fs, limitFrequency (hz, fs), q); }
    inline Raw highPass (double fs, double hz, float q) { return Makers::makeHighPass (fs, limitFrequency (hz, fs), q); }
    inline Raw bandPass (double fs, double hz, float q) { return Makers::makeBandPass (fs, limitFrequency (hz, fs), q); }

    inline Raw lowShelf (double fs, double hz, float q, float gain)
    {
        return Makers::makeLowShelf (fs, limitFrequency (hz, fs), q, std::max (gain, kGainFloor));
    }

    inline Raw highShelf (double fs, double hz, float q, float gain)
    {
        return Makers::makeHighShelf (fs, limitFrequency (hz, fs), q, std::max (gain, kGainFloor));
    }

    inline Raw peak (double fs, double hz, float q, float gain)
    {
        return Makers::makePeakFilter (fs, limitFrequency (hz, fs), q, std::max (gain, kGainFloor));
    }
} // namespace designs

/** Writes a design into an existing coefficient object, which divides by a0: no allocation, and
    the filter keeps its state. */
inline void assignCoefficients (MultiChannelBiquad& filter, const designs::Raw& raw) noexcept
{
    *filter.coefficients = raw;
}

inline void assignCoefficients (juce::dsp::IIR::Filter<float>& filter, const designs::Raw& raw) noexcept
{
    *filter.coefficients = raw;
}

/** Gives a single filter a coefficient object of its own; allocates, so preparation only. */
inline void createCoefficients (juce::dsp::IIR::Filter<float>& filter, const designs::Raw& raw)
{
    filter.coefficients = new juce::dsp::IIR::Coefficients<float> (raw);
}

} // namespace velunora::dsp
