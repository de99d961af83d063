#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <complex>

/** Second-order sections designed in double from the textbook bilinear-transform formulas (the
    audio-EQ cookbook's shelves and peak, the prewarped Butterworth high-pass), so expected
    responses do not come from the float designs the stages use. */
namespace TextbookBiquads
{
struct Biquad
{
    double b0, b1, b2, a0, a1, a2;

    std::complex<double> at (double hz, double fs) const
    {
        const auto z1 = std::polar (1.0, -juce::MathConstants<double>::twoPi * hz / fs);
        const auto z2 = z1 * z1;
        return (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
    }
};

inline Biquad highPass (double fs, double hz, double q)
{
    const auto n = std::tan (juce::MathConstants<double>::pi * hz / fs);
    const auto c1 = 1.0 / (1.0 + n / q + n * n);
    return { c1, -2.0 * c1, c1, 1.0, 2.0 * c1 * (n * n - 1.0), c1 * (1.0 - n / q + n * n) };
}

inline Biquad shelf (double fs, double hz, double q, double gainDb, bool high)
{
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto w = juce::MathConstants<double>::twoPi * hz / fs;
    const auto cw = std::cos (w);
    const auto beta = std::sin (w) * std::sqrt (a) / q;
    const auto s = high ? -1.0 : 1.0; // the high shelf mirrors the signs of the cosine terms

    return { a * ((a + 1) - s * (a - 1) * cw + beta),
             s * 2.0 * a * ((a - 1) - s * (a + 1) * cw),
             a * ((a + 1) - s * (a - 1) * cw - beta),
             (a + 1) + s * (a - 1) * cw + beta,
             -s * 2.0 * ((a - 1) + s * (a + 1) * cw),
             (a + 1) + s * (a - 1) * cw - beta };
}

inline Biquad peak (double fs, double hz, double q, double gainDb)
{
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto w = juce::MathConstants<double>::twoPi * hz / fs;
    const auto alpha = std::sin (w) / (2.0 * q);
    return { 1 + alpha * a, -2 * std::cos (w), 1 - alpha * a, 1 + alpha / a, -2 * std::cos (w), 1 - alpha / a };
}
} // namespace TextbookBiquads
