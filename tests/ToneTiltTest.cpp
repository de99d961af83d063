#include "dsp/ToneTilt.h"
#include "StageRunner.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>

using velunora::dsp::ToneTilt;

namespace
{
/** Second-order sections designed in double from the textbook bilinear-transform formulas, so the
    expected response does not come from the float designs the stage uses. */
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

constexpr double pi = juce::MathConstants<double>::pi;

Biquad highPass (double fs, double hz, double q)
{
    const auto n = std::tan (pi * hz / fs);
    const auto c1 = 1.0 / (1.0 + n / q + n * n);
    return { c1, -2.0 * c1, c1, 1.0, 2.0 * c1 * (n * n - 1.0), c1 * (1.0 - n / q + n * n) };
}

Biquad shelf (double fs, double hz, double q, double gainDb, bool high)
{
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto w = 2.0 * pi * hz / fs;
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

Biquad peak (double fs, double hz, double q, double gainDb)
{
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto w = 2.0 * pi * hz / fs;
    const auto alpha = std::sin (w) / (2.0 * q);
    return { 1 + alpha * a, -2 * std::cos (w), 1 - alpha * a, 1 + alpha / a, -2 * std::cos (w), 1 - alpha / a };
}

/** Band gains in dB: low shelf 110, peaks 220, 500, 2700, 6500, high shelf 11k. */
using BandGains = std::array<double, 6>;

double cascadeDb (const BandGains& g, double fs, double hz)
{
    const auto limit = [fs] (double nominal)
    { return std::min (nominal, 0.45 * fs); };
    const std::array<Biquad, 7> sections { highPass (fs, limit (45), 0.707),
                                           shelf (fs, limit (110), 0.9, g[0], false),
                                           peak (fs, limit (220), 1.2, g[1]),
                                           peak (fs, limit (500), 1.0, g[2]),
                                           peak (fs, limit (2700), 1.0, g[3]),
                                           peak (fs, limit (6500), 2.0, g[4]),
                                           shelf (fs, limit (11000), 0.9, g[5], true) };
    std::complex<double> h = 1.0;

    for (const auto& section : sections)
        h *= section.at (hz, fs);

    return 20.0 * std::log10 (std::abs (h));
}

/** The stage's response at one frequency: the DFT of its impulse response, in dB. */
double measuredDb (const juce::AudioBuffer<float>& impulseResponse, double fs, double hz)
{
    std::complex<double> sum = 0.0;

    for (int n = 0; n < impulseResponse.getNumSamples(); ++n)
        sum += static_cast<double> (impulseResponse.getSample (0, n)) * std::polar (1.0, -2.0 * pi * hz * n / fs);

    return 20.0 * std::log10 (std::abs (sum));
}

/** A stage set to a tilt and prepared; the tilt goes in first so the first design uses it. */
std::unique_ptr<ToneTilt> preparedStage (float tilt, double fs, int blockSize = 512, int channels = 1)
{
    auto stage = std::make_unique<ToneTilt>();
    stage->setTilt (tilt);
    stage->prepare (StageRunner::spec (fs, blockSize, channels));
    return stage;
}

juce::AudioBuffer<float> run (ToneTilt& stage, juce::AudioBuffer<float> buffer, int blockSize = 512)
{
    StageRunner::inBlocks (buffer, blockSize, [&] (const auto& context)
                           { stage.process (context); });
    return buffer;
}

} // namespace

TEST (ToneTilt, MagnitudeMatchesTheAnalyticCascade)
{
    // Gains by hand from the tilt rows; 37.5 lies halfway between the 25 and 50 rows.
    const std::vector<std::pair<float, BandGains>> tilts { { 0.0f, { 12, -6, 0, 1.5, 0, -8 } },
                                                           { 37.5f, { 4, -2.75, 0, 2.6, -0.35, -1 } },
                                                           { 50.0f, { 1, -1.5, 0, 3, -0.7, 1 } },
                                                           { 100.0f, { -8, -1.5, 2, 6, -4, 11 } } };
    const std::vector<double> frequencies { 30, 60, 110, 220, 500, 1000, 2700, 4000, 6500, 9000, 11000, 16000 };

    // At 22050 Hz the high shelf sits at 0.45 x rate = 9922.5 Hz; the cascade applies that limit.
    for (const double fs : { 22050.0, 44100.0, 96000.0 })
    {
        for (const auto& [tilt, gains] : tilts)
        {
            auto stage = preparedStage (tilt, fs);
            const auto response = run (*stage, TestSignals::impulse (1, static_cast<int> (fs / 2), 0));

            for (const auto hz : frequencies)
            {
                // The designs are computed in float: at 96 kHz, 1 - cos w of the 45 to 220 Hz
                // sections is about 1e-5, and its rounding alone moves their response by up
                // to 0.1 dB there. That is the product's arithmetic, so those bands are
                // compared at the lower rates only.
                if (hz >= 0.45 * fs || (fs > 48000.0 && hz < 400.0))
                    continue;

                // Below 200 Hz the same rounding is worth a few hundredths of a dB at 44.1 kHz.
                const auto tolerance = hz < 200.0 ? 0.05 : 0.005;
                EXPECT_NEAR (measuredDb (response, fs, hz), cascadeDb (gains, fs, hz), tolerance) << "fs " << fs << ", tilt " << tilt << ", " << hz << " Hz";
            }
        }
    }
}

TEST (ToneTilt, HighShelfIsLimitedBelowNyquistAtLowRates)
{
    // Same response as a shelf at 9922.5 Hz, clearly not one at its nominal 11 kHz (which the
    // design could not even place below Nyquist at 22050 Hz).
    const BandGains bright { -8, -1.5, 2, 6, -4, 11 };
    auto stage = preparedStage (100.0f, 22050.0);
    const auto response = run (*stage, TestSignals::impulse (1, 22050, 0));

    EXPECT_NEAR (measuredDb (response, 22050.0, 9922.5), cascadeDb (bright, 22050.0, 9922.5), 0.005);
    EXPECT_NEAR (measuredDb (response, 22050.0, 8000.0), cascadeDb (bright, 22050.0, 8000.0), 0.005);
}

TEST (ToneTilt, TiltOutsideTheRangeActsAsTheNearestEnd)
{
    const auto input = TestSignals::noise (2, 4096, 0.5f);
    const auto outputAt = [&] (float tilt)
    { return run (*preparedStage (tilt, 48000.0, 512, 2), input); };

    EXPECT_TRUE (TestSignals::bitIdentical (outputAt (-20.0f), outputAt (0.0f)));
    EXPECT_TRUE (TestSignals::bitIdentical (outputAt (150.0f), outputAt (100.0f)));
    // The comparison can tell neighbouring tilts apart.
    EXPECT_FALSE (TestSignals::bitIdentical (outputAt (1.0f), outputAt (0.0f)));
    EXPECT_FALSE (TestSignals::bitIdentical (outputAt (99.0f), outputAt (100.0f)));
}

TEST (ToneTilt, MovesOfATenThousandthOrLessRedesignNothing)
{
    const auto input = TestSignals::noise (1, 2048, 0.5f);

    const auto designedAt = [&] (float tilt)
    {
        auto stage = std::make_unique<ToneTilt>();
        stage->setTilt (0.0f); // leave the default first, so any tilt near it is taken
        stage->setTilt (tilt);
        stage->prepare (StageRunner::spec (48000.0, 512, 1));
        return run (*stage, input);
    };

    const auto movedTo = [&] (float tilt)
    {
        auto stage = preparedStage (50.0f, 48000.0);
        stage->setTilt (tilt);
        return run (*stage, input);
    };

    // 50.00009f is 0.0000916 above 50: ignored. 50.0002f is taken and designed at the next block.
    EXPECT_TRUE (TestSignals::bitIdentical (movedTo (50.00009f), designedAt (50.0f)));
    EXPECT_FALSE (TestSignals::bitIdentical (designedAt (50.00009f), designedAt (50.0f))) << "the comparison must be able to see such a move";
    EXPECT_TRUE (TestSignals::bitIdentical (movedTo (50.0002f), designedAt (50.0002f)));
}

TEST (ToneTilt, SwitchingCrossfadesOverEightMillisecondsAndFreezesTheFilters)
{
    constexpr int block = 128, fade = 384; // 8 ms at 48 kHz
    constexpr int offAt = 1024, onAt = 2048, length = 4096;
    const auto input = TestSignals::noise (2, length, 0.5f);

    auto stage = preparedStage (20.0f, 48000.0, block, 2);
    auto output = input;
    juce::dsp::AudioBlock<float> whole (output);

    for (int start = 0; start < length; start += block)
    {
        stage->setEnabled (start < offAt || start >= onAt);
        auto sub = whole.getSubBlock (static_cast<size_t> (start), block);
        stage->process (juce::dsp::ProcessContextReplacing<float> (sub));
    }

    // Reference filtered path: the filters run until the fade-out ends, stand still while the
    // stage is off, and continue from there when it comes back.
    juce::AudioBuffer<float> frozenInput (2, length - (onAt - offAt - fade));
    for (int ch = 0; ch < 2; ++ch)
    {
        frozenInput.copyFrom (ch, 0, input, ch, 0, offAt + fade);
        frozenInput.copyFrom (ch, offAt + fade, input, ch, onAt, length - onAt);
    }
    const auto filtered = run (*preparedStage (20.0f, 48000.0, block, 2), frozenInput, block);
    const auto filteredAt = [&] (int ch, int i)
    { return filtered.getSample (ch, i < onAt ? i : i - (onAt - offAt - fade)); };

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < length; ++i)
        {
            // Weight of the filtered signal, one linear step per sample over 384 samples.
            // Settled at either end from the ramp's last step on.
            double w = 1.0;
            if (i >= offAt && i < onAt)
                w = std::max (0.0, 1.0 - (i - offAt + 1) / static_cast<double> (fade));
            else if (i >= onAt)
                w = std::min (1.0, (i - onAt + 1) / static_cast<double> (fade));

            const auto settled = i < offAt + fade - 1 ? i < offAt : (i >= onAt + fade - 1 || i < onAt);
            const auto expected = w * filteredAt (ch, i) + (1.0 - w) * input.getSample (ch, i);

            if (settled)
                ASSERT_EQ (output.getSample (ch, i), static_cast<float> (expected)) << "channel " << ch << ", sample " << i;
            else
                ASSERT_NEAR (output.getSample (ch, i), expected, 1.0e-6) << "channel " << ch << ", sample " << i; // float mixing
        }
    }
}
