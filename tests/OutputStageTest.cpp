#include "dsp/stages/OutputStage.h"
#include "PluginProcessor.h"
#include "StageHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using velunora::dsp::OutputStage;

namespace
{
struct OutputSettings
{
    float gainDb = 0.0f;
    bool limiter = true;
    float ceilingDb = -1.0f;
};

/** A stage that got its settings before preparation, so the gain starts settled. */
std::unique_ptr<OutputStage> preparedStage (OutputSettings settings, double fs = 48000.0, int blockSize = 512, int channels = 2)
{
    auto stage = std::make_unique<OutputStage>();
    stage->setParameters (settings.gainDb, settings.limiter, settings.ceilingDb);
    stage->prepare (StageHarness::spec (fs, channels, blockSize));
    return stage;
}

/** Runs the stage; `change` may set new parameters at the start of any block. */
template <typename Change>
juce::AudioBuffer<float> run (OutputStage& stage, juce::AudioBuffer<float> buffer, int blockSize, Change&& change)
{
    StageHarness::forEachBlock (buffer, blockSize, [&] (const auto& context, int start)
                                {
                                    change (stage, start);
                                    stage.process (context); });
    return buffer;
}

juce::AudioBuffer<float> run (OutputStage& stage, juce::AudioBuffer<float> buffer, int blockSize = 512)
{
    return StageHarness::processed (stage, std::move (buffer), blockSize);
}

float decibels (double db) { return static_cast<float> (std::pow (10.0, db / 20.0)); }
} // namespace

TEST (OutputStage, LimiterKeepsEverySampleUnderTheCeiling)
{
    // The bounds to four decimals; 5e-5 above each covers that rounding (10^(-3/20) = 0.707946).
    const std::vector<std::pair<float, float>> ceilingToBound { { -1.0f, 0.8913f }, { -3.0f, 0.7079f }, { 0.0f, 1.0f } };

    for (const auto& [ceilingDb, bound] : ceilingToBound)
    {
        // Loud noise, then a loud low sine, both 12 dB up before the limiter.
        auto input = TestSignals::noise (2, 24000, 2.0f);
        const auto sine = TestSignals::sine (2, 24000, 48000.0, 90.0, 3.0f);
        input.setSize (2, 48000, true);
        for (int ch = 0; ch < 2; ++ch)
            input.copyFrom (ch, 24000, sine, ch, 0, 24000);

        auto stage = preparedStage ({ 12.0f, true, ceilingDb });
        const auto output = run (*stage, input);

        EXPECT_LE (TestSignals::peak (output), bound + 5.0e-5f) << "ceiling " << ceilingDb;
        EXPECT_GT (TestSignals::peak (output), 0.95f * bound) << "the signal must actually reach the ceiling";
    }
}

TEST (OutputStage, WithTheLimiterOffOnlyTheGainActs)
{
    const auto input = TestSignals::noise (2, 8192, 1.5f);
    auto stage = preparedStage ({ 12.0f, false, -3.0f });
    const auto output = run (*stage, input, 300);
    const auto gain = decibels (12.0);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_FLOAT_EQ (output.getSample (ch, i), input.getSample (ch, i) * gain) << "channel " << ch << ", sample " << i;

    EXPECT_GT (TestSignals::peak (output), 4.0f); // far above full scale, untouched
}

TEST (OutputStage, SwitchingTheLimiterOffFadesToTheUnlimitedSignalIn384Samples)
{
    constexpr int offAt = 4096, fade = 384; // 8 ms at 48 kHz
    const auto input = TestSignals::noise (1, 8192, 2.0f);
    const OutputSettings limited { 0.0f, true, -1.0f };

    // The limited signal comes from a twin that stays on; the unlimited one is the input, as the
    // gain is unity.
    const auto stayingOn = run (*preparedStage (limited, 48000.0, 128, 1), input, 128);
    auto stage = preparedStage (limited, 48000.0, 128, 1);
    const auto output = run (*stage, input, 128, [] (OutputStage& s, int position)
                             {
                                 if (position == offAt)
                                     s.setParameters (0.0f, false, -1.0f); });

    EXPECT_LE (stayingOn.getMagnitude (0, 0, offAt), 0.8913f);
    EXPECT_GT (input.getMagnitude (0, offAt, fade), 1.5f) << "the two states must differ clearly";
    EXPECT_TRUE (StageHarness::identicalOver (output, stayingOn, 0, offAt));
    EXPECT_TRUE (StageHarness::crossfades (output, stayingOn, input, false, offAt, fade));
}

TEST (OutputStage, GainStepRampsInEqualStepsOverTwentyMilliseconds)
{
    for (const double fs : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        const auto steps = static_cast<int> (std::floor (0.02 * fs)); // 441, 882, 960, 1920
        const auto target = decibels (6.0);
        constexpr int changeAt = 512;

        auto stage = preparedStage ({ 0.0f, false, -1.0f }, fs, 256, 1);
        const auto output = run (*stage, TestSignals::dc (1, changeAt + steps + 600, 1.0f), 256, [] (OutputStage& s, int position)
                                 {
                                                if (position == changeAt)
                                                    s.setParameters (6.0f, false, -1.0f); });

        EXPECT_EQ (output.getSample (0, changeAt - 1), 1.0f);

        // Equal steps: each sample differs from the one before by (target - 1) / steps, up to the
        // rounding of one float addition; the running value may drift by the sum of those.
        const auto step = (target - 1.0) / steps;

        for (int k = 0; k < steps; ++k)
        {
            const auto value = output.getSample (0, changeAt + k);
            if (k < steps - 1) // the last step lands on the target itself
            {
                ASSERT_NEAR (value - output.getSample (0, changeAt + k - 1), step, 3.0e-7) << "fs " << fs << ", step " << k;
            }
            ASSERT_NEAR (value, 1.0 + step * (k + 1), 1.0e-4) << "fs " << fs << ", step " << k;
        }

        // Reached on the last step, not a sample earlier.
        EXPECT_LT (output.getSample (0, changeAt + steps - 2), target - 1.0e-4f);
        for (int k = steps - 1; k < steps + 600; ++k)
            ASSERT_FLOAT_EQ (output.getSample (0, changeAt + k), target) << "fs " << fs << ", sample " << k;
    }
}

TEST (OutputStage, FirstCallbackFadesInFromSilenceButALaterPreparationDoesNot)
{
    // Through the processor, as a host would meet it: every other switch off, so the output is
    // the input delayed by the saturation stage's latency, times the gain.
    VelunoraAudioProcessor processor;
    for (const auto* id : { ParamIDs::preOn, ParamIDs::compOn, ParamIDs::toneOn, ParamIDs::satOn, ParamIDs::outLimiter })
        TestSignals::setParameter (processor, id, 0.0f);

    const auto latency = StageHarness::frameworkOversamplerLatency (2);
    const auto input = TestSignals::dc (2, 2048, 1.0f);

    processor.prepareToPlay (48000.0, 512);
    auto first = input;
    TestSignals::processInBlocks (processor, first, 512);

    // Every stage starts switched on and fades out over the first 8 ms (384 samples), so the
    // gain's straight line from 0 is checked after that.
    for (int k = 400; k < 2048; ++k)
    {
        const auto ramp = std::min (1.0, (k + 1) / 960.0); // from 0 to 0 dB over 20 ms at 48 kHz
        ASSERT_NEAR (first.getSample (0, k), ramp * StageHarness::delayedSample (input, 0, k, latency), 1.0e-5) << "sample " << k;
    }

    processor.prepareToPlay (48000.0, 512);
    auto again = input;
    TestSignals::processInBlocks (processor, again, 512);

    for (int k = 0; k < 16; ++k)
        ASSERT_NEAR (again.getSample (0, k), StageHarness::delayedSample (input, 0, k, latency), 1.0e-6) << "sample " << k;
}

TEST (OutputStage, SilenceStaysSilent)
{
    for (const bool limiter : { false, true })
    {
        auto stage = preparedStage ({ 12.0f, limiter, -3.0f });
        EXPECT_EQ (TestSignals::peak (run (*stage, TestSignals::silence (2, 4096))), 0.0f);
    }
}
