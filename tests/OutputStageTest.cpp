#include "PluginProcessor.h"
#include "StageRunner.h"
#include "TestSignals.h"
#include "dsp/VoiceChain.h"

#include <gtest/gtest.h>

using velunora::dsp::VoiceChain;

namespace
{
struct OutputSettings
{
    float gainDb = 0.0f;
    bool limiter = true;
    float ceilingDb = -1.0f;
};

/** A chain whose output stage got its settings before preparation, so the gain starts settled. */
std::unique_ptr<VoiceChain> preparedChain (OutputSettings settings, double fs = 48000.0, int blockSize = 512, int channels = 2)
{
    auto chain = std::make_unique<VoiceChain>();
    chain->setOutputParameters (settings.gainDb, settings.limiter, settings.ceilingDb);
    chain->prepare (StageRunner::spec (fs, blockSize, channels));
    return chain;
}

/** Runs the output stage alone; `change` may set new parameters at the start of any block. */
template <typename Change>
juce::AudioBuffer<float> runOutputStage (VoiceChain& chain, juce::AudioBuffer<float> buffer, int blockSize, Change&& change)
{
    int position = 0;
    StageRunner::inBlocks (buffer, blockSize, [&] (const auto& context)
                           {
                               change (chain, position);
                               chain.processOutputStage (context);
                               position += static_cast<int> (context.getOutputBlock().getNumSamples()); });
    return buffer;
}

juce::AudioBuffer<float> runOutputStage (VoiceChain& chain, juce::AudioBuffer<float> buffer, int blockSize = 512)
{
    return runOutputStage (chain, std::move (buffer), blockSize, [] (VoiceChain&, int) {});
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

        auto chain = preparedChain ({ 12.0f, true, ceilingDb });
        const auto output = runOutputStage (*chain, input);

        EXPECT_LE (TestSignals::peak (output), bound + 5.0e-5f) << "ceiling " << ceilingDb;
        EXPECT_GT (TestSignals::peak (output), 0.95f * bound) << "the signal must actually reach the ceiling";
    }
}

TEST (OutputStage, WithTheLimiterOffOnlyTheGainActs)
{
    const auto input = TestSignals::noise (2, 8192, 1.5f);
    auto chain = preparedChain ({ 12.0f, false, -3.0f });
    const auto output = runOutputStage (*chain, input, 300);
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
    auto chain = preparedChain ({ 0.0f, true, -1.0f }, 48000.0, 128, 1);
    const auto output = runOutputStage (*chain, input, 128, [] (VoiceChain& c, int position)
                                        {
                                            if (position == offAt)
                                                c.setOutputParameters (0.0f, false, -1.0f); });

    EXPECT_LE (output.getMagnitude (0, 0, offAt), 0.8913f);
    bool mixed = false;

    for (int i = offAt; i < offAt + fade; ++i)
        mixed = mixed || std::abs (output.getSample (0, i)) > 0.8913f;

    EXPECT_TRUE (mixed) << "the unlimited signal fades in during the crossfade";

    for (int i = offAt + fade - 1; i < input.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (0, i), input.getSample (0, i)) << "sample " << i;
}

TEST (OutputStage, GainStepRampsInEqualStepsOverTwentyMilliseconds)
{
    for (const double fs : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        const auto steps = static_cast<int> (std::floor (0.02 * fs)); // 441, 882, 960, 1920
        const auto target = decibels (6.0);
        constexpr int changeAt = 512;

        auto chain = preparedChain ({ 0.0f, false, -1.0f }, fs, 256, 1);
        const auto output = runOutputStage (*chain, TestSignals::dc (1, changeAt + steps + 600, 1.0f), 256, [] (VoiceChain& c, int position)
                                            {
                                                if (position == changeAt)
                                                    c.setOutputParameters (6.0f, false, -1.0f); });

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
    for (const auto* id : { "pre_on", "comp_on", "tone_on", "sat_on", "out_limiter" })
        TestSignals::setParameter (processor, id, 0.0f);

    const auto latency = StageRunner::frameworkOversamplerLatency (2);
    const auto input = TestSignals::dc (2, 2048, 1.0f);

    processor.prepareToPlay (48000.0, 512);
    auto first = input;
    TestSignals::processInBlocks (processor, first, 512);

    // Every stage starts switched on and fades out over the first 8 ms (384 samples), so the
    // gain's straight line from 0 is checked after that.
    for (int k = 400; k < 2048; ++k)
    {
        const auto ramp = std::min (1.0, (k + 1) / 960.0); // from 0 to 0 dB over 20 ms at 48 kHz
        ASSERT_NEAR (first.getSample (0, k), ramp * StageRunner::delayedSample (input, 0, k, latency), 1.0e-5) << "sample " << k;
    }

    processor.prepareToPlay (48000.0, 512);
    auto again = input;
    TestSignals::processInBlocks (processor, again, 512);

    for (int k = 0; k < 16; ++k)
        ASSERT_NEAR (again.getSample (0, k), StageRunner::delayedSample (input, 0, k, latency), 1.0e-6) << "sample " << k;
}

TEST (OutputStage, SilenceStaysSilent)
{
    for (const bool limiter : { false, true })
    {
        auto chain = preparedChain ({ 12.0f, limiter, -3.0f });
        EXPECT_EQ (TestSignals::peak (runOutputStage (*chain, TestSignals::silence (2, 4096))), 0.0f);
    }
}
