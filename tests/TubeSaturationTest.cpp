#include "dsp/stages/TubeSaturation.h"
#include "StageHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using velunora::dsp::TubeSaturation;

namespace
{
constexpr int triode = 0, pentode = 1;

/** A stage whose parameters are set before preparation, so every ramp starts settled. */
std::unique_ptr<TubeSaturation> preparedStage (bool on, float warmth, int type, double fs = 48000.0, int blockSize = 512, int channels = 1)
{
    auto stage = std::make_unique<TubeSaturation>();
    stage->setParameters (on, warmth, type);
    stage->prepare (StageHarness::spec (fs, channels, blockSize));
    return stage;
}

juce::AudioBuffer<float> run (TubeSaturation& stage, juce::AudioBuffer<float> buffer, int blockSize = 512)
{
    return StageHarness::processed (stage, std::move (buffer), blockSize);
}

/** The saturated signal before the DC blocker, recovered from the stage output: remove the
    delayed dry share, divide by the wet share, then undo y[k] = x[k] - x[k-1] + 0.999 y[k-1]. */
std::vector<double> curveOutput (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, double latency, double wetShare)
{
    std::vector<double> shaped (static_cast<size_t> (output.getNumSamples()));
    double previousWet = 0.0, x = 0.0;

    for (int k = 0; k < output.getNumSamples(); ++k)
    {
        const auto dry = StageHarness::delayedSample (input, 0, k, latency);
        const auto wet = (output.getSample (0, k) - (1.0 - wetShare) * dry) / wetShare;
        x += wet - 0.999 * previousWet;
        previousWet = wet;
        shaped[static_cast<size_t> (k)] = x;
    }

    return shaped;
}
} // namespace

TEST (TubeSaturation, CurvesFlattenAtTheirAsymptotesTimesTheTrim)
{
    // Trim and wet share from the warmth table; the asymptotes from tanh(+-inf + 0.2) - tanh(0.2).
    struct Case
    {
        float warmth;
        double trim, wetShare;
        int type;
        double top, bottom;
    };
    const Case cases[] { { 0.0f, 1.0, 0.30, triode, 0.80262467, -1.19737533 },
                         { 0.0f, 1.0, 0.30, pentode, 1.0, -1.0 },
                         { 100.0f, 0.2884, 0.825, triode, 0.80262467, -1.19737533 },
                         { 100.0f, 0.2884, 0.825, pentode, 1.0, -1.0 } };

    // Silence, then a long push far into the positive end, then into the negative end.
    constexpr int start = 100, plateau = 2000;
    auto input = TestSignals::silence (1, start + 2 * plateau);
    for (int i = 0; i < plateau; ++i)
    {
        input.setSample (0, start + i, 30.0f);
        input.setSample (0, start + plateau + i, -30.0f);
    }

    for (const auto& c : cases)
    {
        auto stage = preparedStage (true, c.warmth, c.type);
        const auto shaped = curveOutput (input, run (*stage, input), stage->getLatency(), c.wetShare);

        // Read near the end of each plateau, long after the oversampling filters have settled.
        // The trim is known to 4 digits, and undoing the blocker sums float rounding.
        const auto tolerance = 2.0e-4 + 1.0e-3 * c.trim;
        EXPECT_NEAR (shaped[start + plateau - 20], c.trim * c.top, tolerance) << "warmth " << c.warmth << ", type " << c.type;
        EXPECT_NEAR (shaped[start + 2 * plateau - 20], c.trim * c.bottom, tolerance) << "warmth " << c.warmth << ", type " << c.type;
    }
}

TEST (TubeSaturation, OffDelaysTheInputByTheFractionalLatency)
{
    // Off from the start, and switched off while running (after its 8 ms crossfade).
    for (const bool startsOn : { false, true })
    {
        for (const double fs : { 44100.0, 96000.0 })
        {
            const auto input = TestSignals::noise (2, 8192, 0.8f);
            auto stage = preparedStage (startsOn, 50.0f, triode, fs, 256, 2);
            auto output = input;
            const auto switchAt = 1024;
            StageHarness::forEachBlock (output, 256, [&] (const auto& context, int start)
                                        {
                                            if (start == switchAt)
                                                stage->setParameters (false, 50.0f, triode);
                                            stage->process (context); });

            const auto latency = StageHarness::frameworkOversamplerLatency (2);
            EXPECT_FLOAT_EQ (stage->getLatency(), static_cast<float> (latency));
            const auto firstChecked = startsOn ? switchAt + static_cast<int> (std::floor (0.008 * fs)) : 0;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = firstChecked; i < input.getNumSamples(); ++i)
                    ASSERT_NEAR (output.getSample (ch, i), StageHarness::delayedSample (input, ch, i, latency), 1.0e-6) // float interpolation
                        << "fs " << fs << ", channel " << ch << ", sample " << i;
        }
    }
}

TEST (TubeSaturation, CurveChangeTakesEightMillisecondsOfRealTime)
{
    // Far into saturation both curves are flat, so while the blend moves the curve output walks
    // in a straight line from the triode's top (0.8026) to the pentode's (1.0).
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        constexpr int block = 64, switchAt = 4096;
        const auto steps = std::floor (0.008 * 4.0 * fs); // oversampled samples
        const auto input = TestSignals::dc (1, switchAt + static_cast<int> (0.02 * fs), 30.0f);

        auto stage = preparedStage (true, 0.0f, triode, fs, block);
        auto output = input;
        StageHarness::forEachBlock (output, block, [&] (const auto& context, int start)
                                    {
                                        if (start == switchAt)
                                            stage->setParameters (true, 0.0f, pentode);
                                        stage->process (context); });

        const auto latency = stage->getLatency();
        const auto shaped = curveOutput (input, output, latency, 0.30);

        for (const auto share : { 0.25, 0.5, 0.75, 1.0, 1.2 })
        {
            // Base sample j after the switch holds the blend's oversampled steps 4j+1 .. 4j+4.
            const auto j = std::round (share * steps / 4.0);
            const auto blend = std::min (1.0, (4.0 * j + 2.5) / steps);
            const auto k = switchAt + static_cast<size_t> (j + std::round (latency));
            // The decimation filters smooth the line only slightly; half a percent of the step.
            EXPECT_NEAR (shaped[k], 0.80262467 + blend * (1.0 - 0.80262467), 0.001) << "fs " << fs << ", " << share << " of the blend";
        }
    }
}

TEST (TubeSaturation, ConstantInputSettlesAtTheDryShare)
{
    // Wet shares by hand from the warmth table; the DC blocker removes the constant from the wet
    // share only.
    const std::vector<std::pair<float, double>> warmthToWetShare { { 0.0f, 0.30 }, { 30.0f, 0.4575 }, { 50.0f, 0.5625 }, { 100.0f, 0.825 } };

    for (const auto& [warmth, wetShare] : warmthToWetShare)
        for (const int type : { triode, pentode })
            for (const float level : { 0.5f, -0.25f })
            {
                auto stage = preparedStage (true, warmth, type);
                // 1 s: the blocker's memory (0.999 per sample) has fallen below 1e-20.
                const auto output = run (*stage, TestSignals::dc (1, 48000, level));
                EXPECT_NEAR (output.getSample (0, 47999), (1.0 - wetShare) * level, 1.0e-5) << "warmth " << warmth << ", type " << type << ", level " << level;
            }
}

TEST (TubeSaturation, SwitchingOffCrossfadesToTheDelayedDryPath)
{
    // The dry path is delayed whether the stage is on or off, so switching off crossfades, over
    // 8 ms, from what a twin left on gives to what a twin that was always off gives.
    for (const double fs : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << fs << " Hz");
        constexpr int block = 128, switchAt = 2048;
        const auto input = TestSignals::noise (2, 8192, 0.8f);

        const auto on = run (*preparedStage (true, 60.0f, pentode, fs, block, 2), input, block);
        const auto off = run (*preparedStage (false, 60.0f, pentode, fs, block, 2), input, block);

        auto stage = preparedStage (true, 60.0f, pentode, fs, block, 2);
        auto output = input;
        StageHarness::forEachBlock (output, block, [&] (const auto& context, int start)
                                    {
                                        if (start == switchAt)
                                            stage->setParameters (false, 60.0f, pentode);
                                        stage->process (context); });

        EXPECT_TRUE (StageHarness::identicalOver (output, on, 0, switchAt));
        EXPECT_TRUE (StageHarness::crossfades (output, on, off, false, switchAt, static_cast<int> (std::floor (0.008 * fs))));
    }
}
