#include "dsp/stages/ToneTilt.h"
#include "StageHarness.h"
#include "TestSignals.h"
#include "TextbookBiquads.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>

using velunora::dsp::ToneTilt;

namespace
{
using namespace TextbookBiquads;
constexpr double pi = juce::MathConstants<double>::pi;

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
    stage->prepare (StageHarness::spec (fs, channels, blockSize));
    return stage;
}

juce::AudioBuffer<float> run (ToneTilt& stage, juce::AudioBuffer<float> buffer, int blockSize = 512)
{
    return StageHarness::processed (stage, std::move (buffer), blockSize);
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
        stage->prepare (StageHarness::spec (48000.0, 1, 512));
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
    const auto frozen = run (*preparedStage (20.0f, 48000.0, block, 2), frozenInput, block);

    // The filtered path on the timeline of the output. Between the fades the filters stand
    // still and the stage passes its input, so that stretch holds the input.
    juce::AudioBuffer<float> filtered (2, length);
    for (int ch = 0; ch < 2; ++ch)
    {
        filtered.copyFrom (ch, 0, frozen, ch, 0, offAt + fade);
        filtered.copyFrom (ch, offAt + fade, input, ch, offAt + fade, onAt - offAt - fade);
        filtered.copyFrom (ch, onAt, frozen, ch, offAt + fade, length - onAt);
    }

    EXPECT_TRUE (StageHarness::identicalOver (output, filtered, 0, offAt));
    EXPECT_TRUE (StageHarness::crossfades (output, filtered, input, false, offAt, fade, onAt));
    EXPECT_TRUE (StageHarness::crossfades (output, filtered, input, true, onAt, fade));
}
