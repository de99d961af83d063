#include "dsp/BusCompressor.h"
#include "AllocationCounter.h"
#include "PluginProcessor.h"
#include "StageDriver.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using velunora::dsp::BusCompressor;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

/** The five compressor parameters in their own units; defaults are the plug-in's. */
struct Settings
{
    float amount = 35.0f;
    float makeup = 25.0f;
    int ratioIndex = 0;
    float scHpf = 80.0f;
    float mix = 100.0f;
};

void apply (BusCompressor& compressor, const Settings& s)
{
    compressor.setParameters (s.amount, s.makeup, s.ratioIndex, s.scHpf, s.mix);
}

/** A compressor prepared at 48 kHz, stereo, switched on, with the given settings applied. */
void prepareWith (BusCompressor& compressor, const Settings& s, bool on = true, double rate = kRate)
{
    compressor.setEnabled (on);
    compressor.prepare (StageDriver::spec (rate));
    apply (compressor, s);
}

/** DC whose detector level is exactly the given dB (with the side-chain filter off, the
    detector's mean square of a constant is its square). */
juce::AudioBuffer<float> dcAtLevel (float levelDb, double seconds)
{
    return TestSignals::dc (2, static_cast<int> (seconds * kRate), juce::Decibels::decibelsToGain (levelDb));
}
} // namespace

// Steady DC with the side-chain filter off puts the detector at an exact level, so the
// settled reduction is the static curve itself. Expected values are worked out by hand from
// the knee (6 dB wide) and the ratio, not read from the code. Tolerance: the level passes a
// float log10 and the attack settles to within exp(-30) after a second; 2e-3 dB covers both.
TEST (BusCompressor, StaticCurveSettlesAtTheExpectedReduction)
{
    struct Case
    {
        float amount;
        int ratioIndex;
        float levelDb;
        float thresholdDb;
        float ratio;
        float reductionDb;
    };

    const Case cases[] = {
        { 35.0f, 0, -20.5f, -20.5f, 2.0f, 0.375f }, // at the threshold: slope x 9 / 12
        { 35.0f, 1, -20.5f, -20.5f, 4.0f, 0.5625f },
        { 35.0f, 2, -20.5f, -20.5f, 10.0f, 0.675f },
        { 35.0f, 0, -23.5f, -20.5f, 2.0f, 0.0f }, // 3 dB under: below the knee
        { 35.0f, 2, -23.5f, -20.5f, 10.0f, 0.0f },
        { 35.0f, 0, -10.5f, -20.5f, 2.0f, 5.0f }, // 10 dB over at 2:1
        { 35.0f, 0, -19.5f, -20.5f, 2.0f, 0.5f * 16.0f / 12.0f }, // inside the knee: 0.5 x (1 + 3)^2 / 12
        { 100.0f, 2, -40.0f, -40.0f, 10.0f, 0.675f },
        { 100.0f, 2, -30.0f, -40.0f, 10.0f, 9.0f }, // slope 0.9 x 10 dB
        { 0.0f, 1, -4.0f, -10.0f, 4.0f, 4.5f }, // slope 0.75 x 6 dB
        { 50.0f, 0, -15.0f, -25.0f, 2.0f, 5.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "amount " << c.amount << ", ratio index " << c.ratioIndex << ", level " << c.levelDb);

        BusCompressor compressor;
        prepareWith (compressor, { c.amount, 25.0f, c.ratioIndex, 0.0f, 100.0f });

        auto buffer = dcAtLevel (c.levelDb, 1.0);
        StageDriver::process (compressor, buffer, kBlock);

        EXPECT_FLOAT_EQ (compressor.getThresholdDb(), c.thresholdDb);
        EXPECT_FLOAT_EQ (compressor.getRatio(), c.ratio);
        EXPECT_NEAR (compressor.getReductionDb(), c.reductionDb, 2.0e-3f);
        EXPECT_NEAR (compressor.gainReductionDb.load(), c.reductionDb, 2.0e-3f);
    }
}

// The plug-in's defaults with a 1 kHz sine 10 dB over the -20.5 dB threshold: 5 dB of reduction
// at 2:1 and an automatic make-up of 0.785 x 5 = 3.925 dB. Tolerance 0.05 dB: the 5 ms RMS
// detector ripples at twice the sine's frequency, and the published value is the sub-block's
// largest reduction, so it sits a little above the mean.
TEST (BusCompressor, DefaultsGiveFiveDecibelsOfReductionAndMakeUp)
{
    BusCompressor compressor;
    prepareWith (compressor, {});

    auto buffer = TestSignals::sine (2, static_cast<int> (3.0 * kRate), kRate, 1000.0, StageDriver::sineAmplitudeForRms (-10.5f));
    StageDriver::process (compressor, buffer, kBlock);

    EXPECT_NEAR (compressor.getReductionDb(), 5.0f, 0.05f);
    EXPECT_NEAR (compressor.gainReductionDb.load(), 5.0f, 0.05f);
    EXPECT_NEAR (compressor.getAutoMakeupDb(), 3.925f, 0.05f);
}

// After a loud passage the reduction decays towards 0 with a 100 ms time constant while it is
// above 4 dB and with 700 ms below. Over one time constant the ratio is exp(-1); 1e-3
// relative covers float rounding of the coefficient and of a few thousand envelope steps.
TEST (BusCompressor, ReleaseIsFastAboveFourDecibelsAndSlowBelow)
{
    BusCompressor compressor;
    prepareWith (compressor, { 100.0f, 0.0f, 2, 0.0f, 100.0f });

    // -9 dB against a -40 dB threshold at 10:1: about 28 dB of reduction.
    auto loud = dcAtLevel (-9.0f, 0.5);
    StageDriver::process (compressor, loud, kBlock);
    ASSERT_GT (compressor.getReductionDb(), 25.0f);

    // Then silence, one millisecond per sub-block, recording the reduction after each.
    constexpr int msBlock = 48;
    std::vector<float> reduction;
    auto silence = TestSignals::silence (2, static_cast<int> (3.0 * kRate));
    StageDriver::process (compressor, silence, msBlock, [&] (int)
                          { reduction.push_back (compressor.getReductionDb()); });

    // From 60 ms on the detector has fallen far below the knee, so the target is 0.
    const auto fastStart = reduction[59];
    const auto fastEnd = reduction[159];
    ASSERT_GT (fastEnd, 4.0f);
    EXPECT_NEAR (fastEnd / fastStart, std::exp (-1.0f), 1.0e-3f);

    const auto below = std::find_if (reduction.begin(), reduction.end(), [] (float r)
                                     { return r <= 4.0f; });
    ASSERT_NE (below, reduction.end());
    const auto slowStart = static_cast<size_t> (std::distance (reduction.begin(), below));
    ASSERT_LT (slowStart + 700, reduction.size());
    EXPECT_NEAR (reduction[slowStart + 700] / reduction[slowStart], std::exp (-1.0f), 1.0e-3f);
}

// Half a dB of expansion per dB below -55 dB, at most 12 dB; it never shows in the published
// reduction. Tolerance 2e-3 dB: in float the envelope stops where (target - x) x coefficient
// drops under half a unit in the last place of x, about 1.1e-3 dB short of 10 or 12 dB.
TEST (BusCompressor, ExpanderActsBelowMinus55Decibels)
{
    const struct
    {
        float levelDb;
        float expanderDb;
    } cases[] = { { -40.0f, 0.0f }, { -54.0f, 0.0f }, { -60.0f, 2.5f }, { -75.0f, 10.0f }, { -79.0f, 12.0f }, { -95.0f, 12.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "level " << c.levelDb);

        BusCompressor compressor;
        prepareWith (compressor, { 35.0f, 25.0f, 0, 0.0f, 100.0f });

        auto buffer = dcAtLevel (c.levelDb, 1.0);
        StageDriver::process (compressor, buffer, kBlock);

        EXPECT_NEAR (compressor.getExpanderDb(), c.expanderDb, 2.0e-3f);
        EXPECT_FLOAT_EQ (compressor.gainReductionDb.load(), 0.0f);
    }
}

// The mix blends the processed signal with the stage input; a twin at 100 % gives the processed
// signal. The mix ramps from 1 to its target over the first 15 ms, and the sub-block in which the
// ramp ends is still blended at the target, so the comparison starts with the next sub-block.
// Tolerance 1e-6: one rounding of a two-term blend of samples below 1.5.
TEST (BusCompressor, MixBlendsProcessedAndDrySignal)
{
    const struct
    {
        float mix;
        float wetShare;
        bool exact;
    } cases[] = { { 0.0f, 0.0f, true }, { 50.0f, 0.5f, false }, { 99.8f, 0.998f, false }, { 99.9f, 1.0f, true } };

    const auto input = TestSignals::sine (2, static_cast<int> (kRate), kRate, 1000.0, StageDriver::sineAmplitudeForRms (-10.5f));
    const auto settled = 2 * kBlock;

    BusCompressor reference;
    prepareWith (reference, {});
    auto processed = StageDriver::copyOf (input);
    StageDriver::process (reference, processed, kBlock);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mix " << c.mix);

        BusCompressor compressor;
        Settings settings;
        settings.mix = c.mix;
        prepareWith (compressor, settings);

        auto output = StageDriver::copyOf (input);
        StageDriver::process (compressor, output, kBlock);

        // The reduction is measured and published whatever the mix.
        EXPECT_FLOAT_EQ (compressor.gainReductionDb.load(), reference.gainReductionDb.load());

        if (c.exact)
        {
            EXPECT_TRUE (StageDriver::identicalFrom (output, c.wetShare > 0.5f ? processed : input, settled));
            continue;
        }

        float worst = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = settled; i < input.getNumSamples(); ++i)
            {
                const auto expected = processed.getSample (ch, i) * c.wetShare + input.getSample (ch, i) * (1.0f - c.wetShare);
                worst = std::max (worst, std::abs (output.getSample (ch, i) - expected));
            }

        EXPECT_LT (worst, 1.0e-6f);
    }
}

// The DC blocker sits before the mix: a constant input vanishes from the processed share and
// stays in the dry share. Tolerance 1e-5: the blocker's 1000-sample time constant has decayed
// by exp(-96) after two seconds, leaving only float rounding.
TEST (BusCompressor, DcIsRemovedFromTheProcessedShareOnly)
{
    const struct
    {
        float mix;
        float expected;
    } cases[] = { { 100.0f, 0.0f }, { 50.0f, 0.05f }, { 0.0f, 0.1f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mix " << c.mix);

        BusCompressor compressor;
        Settings settings;
        settings.mix = c.mix;
        prepareWith (compressor, settings);

        auto buffer = TestSignals::dc (2, static_cast<int> (2.0 * kRate), 0.1f);
        StageDriver::process (compressor, buffer, kBlock);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (buffer.getSample (ch, buffer.getNumSamples() - 1), c.expected, 1.0e-5f);
    }
}

// Switching crossfades over floor(0.008 x rate) samples: the weight of sample i is (i + 1) / N,
// so from sample N - 1 on the output is fully the new state. Switched off and settled, the
// stage leaves the block bit for bit and publishes 0. Tolerance 1e-6: one two-term blend.
TEST (BusCompressor, SwitchingCrossfadesThenOffIsBitExact)
{
    const struct
    {
        double rate;
        int fadeSamples;
    } cases[] = { { 44100.0, 352 }, { 48000.0, 384 }, { 96000.0, 768 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate);

        const auto input = TestSignals::noise (2, 1024, 0.5f, 3);

        // Switching on: a twin that was on from the start gives the processed signal.
        BusCompressor alwaysOn, switchedOn;
        prepareWith (alwaysOn, {}, true, c.rate);
        prepareWith (switchedOn, {}, false, c.rate);
        switchedOn.setEnabled (true);

        auto processed = StageDriver::copyOf (input);
        auto fadedIn = StageDriver::copyOf (input);
        StageDriver::process (alwaysOn, processed, kBlock);
        StageDriver::process (switchedOn, fadedIn, kBlock);

        const auto n = c.fadeSamples;
        EXPECT_TRUE (StageDriver::identicalFrom (fadedIn, processed, n - 1));
        EXPECT_NE (fadedIn.getSample (0, n - 2), processed.getSample (0, n - 2));

        float worst = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n - 1; ++i)
            {
                const auto w = static_cast<float> (i + 1) / static_cast<float> (n);
                const auto expected = processed.getSample (ch, i) * w + input.getSample (ch, i) * (1.0f - w);
                worst = std::max (worst, std::abs (fadedIn.getSample (ch, i) - expected));
            }

        EXPECT_LT (worst, 1.0e-6f);

        // Switching off: the dry input from sample N - 1 on, then untouched blocks and 0 published.
        ASSERT_GT (alwaysOn.gainReductionDb.load(), 0.0f);
        alwaysOn.setEnabled (false);
        auto fadedOut = StageDriver::copyOf (input);
        StageDriver::process (alwaysOn, fadedOut, kBlock);
        EXPECT_TRUE (StageDriver::identicalFrom (fadedOut, input, n - 1));
        EXPECT_NE (fadedOut.getSample (0, n - 2), input.getSample (0, n - 2));

        auto untouched = StageDriver::copyOf (input);
        StageDriver::process (alwaysOn, untouched, kBlock);
        EXPECT_TRUE (StageDriver::identicalFrom (untouched, input));
        EXPECT_FLOAT_EQ (alwaysOn.gainReductionDb.load(), 0.0f);
    }
}

// The published value is the largest reduction within the sub-block, not its last value: a
// loud sub-block that falls silent half-way publishes the peak, which a twin run one sample at
// a time (the same arithmetic) shows.
TEST (BusCompressor, PublishesTheLargestReductionOfTheSubBlock)
{
    constexpr int longBlock = 4800;
    BusCompressor wholeBlocks, singleSamples;
    wholeBlocks.setEnabled (true);
    wholeBlocks.prepare (StageDriver::spec (kRate, 2, longBlock));
    const Settings noSideChainFilter { 35.0f, 25.0f, 0, 0.0f, 100.0f };
    apply (wholeBlocks, noSideChainFilter);
    prepareWith (singleSamples, noSideChainFilter);

    // Loud for a block and a half, then silent to the end of the second block.
    auto signal = dcAtLevel (-6.0f, 0.2);
    signal.clear (0, 7200, 2400);
    signal.clear (1, 7200, 2400);

    auto a = StageDriver::copyOf (signal);
    auto b = StageDriver::copyOf (signal);
    StageDriver::process (wholeBlocks, a, longBlock);

    float largestInLastBlock = 0.0f;
    const auto trackLastBlock = [&] (int processed)
    {
        if (processed > longBlock)
            largestInLastBlock = std::max (largestInLastBlock, singleSamples.getReductionDb());
    };

    StageDriver::process (singleSamples, b, 1, trackLastBlock);

    EXPECT_GT (largestInLastBlock, singleSamples.getReductionDb() + 1.0f);
    EXPECT_EQ (wholeBlocks.gainReductionDb.load(), largestInLastBlock);
}

// Below 20 Hz the side-chain filter is out of the detector path, so DC reaches the detector;
// from 20 Hz on the filter removes it and nothing is compressed.
TEST (BusCompressor, SideChainFilterIsOffBelowTwentyHertz)
{
    const struct
    {
        float scHpf;
        float reductionDb;
    } cases[] = { { 0.0f, 5.0f }, { 19.0f, 5.0f }, { 19.9f, 5.0f }, { 20.0f, 0.0f }, { 80.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "sc hpf " << c.scHpf);

        BusCompressor compressor;
        prepareWith (compressor, { 35.0f, 25.0f, 0, c.scHpf, 100.0f });

        auto buffer = dcAtLevel (-10.5f, 5.0);
        StageDriver::process (compressor, buffer, kBlock);

        // 0.01 dB: the filter's answer to the onset of the DC is a short burst, whose reduction
        // has decayed with the 700 ms release to well under that after five seconds.
        EXPECT_NEAR (compressor.getReductionDb(), c.reductionDb, 0.01f);
    }
}

// The side-chain filter is redesigned only when its corner moved by more than 0.5 Hz from the
// last design, and only while it is on. A second-order high-pass passes Q (0.707) at its
// corner, which tells which corner the live design has. Tolerance: float coefficients.
TEST (BusCompressor, SideChainFilterRedesignsOnlyPastHalfAHertz)
{
    const struct
    {
        float scHpf;
        float appliedHz;
    } steps[] = {
        { 80.4f, 80.0f }, // 0.4 Hz: kept
        { 80.6f, 80.6f }, // 0.6 Hz: redesigned
        { 81.0f, 80.6f },
        { 82.0f, 82.0f },
        { 10.0f, 82.0f }, // off: the design waits
        { 82.0f, 82.0f }, // back on at the same corner: kept
        { 150.0f, 150.0f },
    };

    BusCompressor compressor;
    prepareWith (compressor, {});
    auto block = TestSignals::silence (2, kBlock);
    StageDriver::process (compressor, block, kBlock);
    ASSERT_FLOAT_EQ (compressor.getAppliedScHpfHz(), 80.0f);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << "sc hpf " << step.scHpf);

        apply (compressor, { 35.0f, 25.0f, 0, step.scHpf, 100.0f });
        StageDriver::process (compressor, block, kBlock);

        EXPECT_FLOAT_EQ (compressor.getAppliedScHpfHz(), step.appliedHz);
        EXPECT_NEAR (compressor.getSideChainCoefficients().getMagnitudeForFrequency (step.appliedHz, kRate), 0.707, 1.0e-4);
    }
}

// The make-up shelf and peak are redesigned only when 0.06 x comp_make moved by more than
// 0.05 dB. A low shelf's gain at 0 Hz and a peak's gain at its centre are the design gains:
// makeupDb and 0.45 x makeupDb. Tolerance 0.01 dB: at 140 Hz and 48 kHz, 1 - cos w is 1.7e-4,
// so the float shelf coefficients carry a relative error of a few 1e-4 at 0 Hz; still five times
// finer than the smallest step told apart here.
TEST (BusCompressor, MakeUpFiltersRedesignOnlyPastFiveHundredthsOfADecibel)
{
    const struct
    {
        float makeup;
        float appliedDb;
    } steps[] = {
        { 25.8f, 1.5f }, // 0.048 dB: kept
        { 26.0f, 1.56f }, // 0.06 dB: redesigned
        { 26.5f, 1.56f },
        { 27.0f, 1.62f },
        { 100.0f, 6.0f },
        { 0.0f, 0.0f },
    };

    BusCompressor compressor;
    prepareWith (compressor, {});
    auto block = TestSignals::silence (2, kBlock);
    StageDriver::process (compressor, block, kBlock);
    ASSERT_FLOAT_EQ (compressor.getAppliedEqDb(), 1.5f);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << "make-up " << step.makeup);

        apply (compressor, { 35.0f, step.makeup, 0, 80.0f, 100.0f });
        StageDriver::process (compressor, block, kBlock);

        EXPECT_NEAR (compressor.getAppliedEqDb(), step.appliedDb, 1.0e-5f);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (compressor.getLowShelfCoefficients().getMagnitudeForFrequency (0.0, kRate)), step.appliedDb, 0.01);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (compressor.getPeakCoefficients().getMagnitudeForFrequency (350.0, kRate)), 0.45 * step.appliedDb, 0.01);
    }
}

TEST (BusCompressor, SilenceGivesSilenceAndNoReduction)
{
    BusCompressor compressor;
    prepareWith (compressor, {});

    auto buffer = TestSignals::silence (2, static_cast<int> (kRate));
    StageDriver::process (compressor, buffer, kBlock);

    EXPECT_FLOAT_EQ (TestSignals::peak (buffer), 0.0f);
    EXPECT_FLOAT_EQ (compressor.gainReductionDb.load(), 0.0f);
}

// Every parameter moves every block, the switch flips now and then, and the side-chain
// corner crosses its off point: all of it must run without touching the heap or a lock.
TEST (BusCompressor, ProcessAndParameterChangesNeitherAllocateNorLock)
{
    if (! AllocationCounter::isActive())
        GTEST_SKIP() << "allocation counting is unavailable under a sanitizer";

    BusCompressor compressor;
    prepareWith (compressor, {});
    auto buffer = TestSignals::noise (2, kBlock, 0.5f);
    juce::dsp::AudioBlock<float> block (buffer);

    AllocationCounter::Scope scope;

    for (int i = 0; i < 400; ++i)
    {
        const auto f = static_cast<float> (i);
        compressor.setEnabled ((i / 50) % 2 == 0);
        compressor.setParameters (std::fmod (f * 0.7f, 100.0f), std::fmod (f * 1.3f, 100.0f), i % 3, std::fmod (f * 3.0f, 150.0f), 100.0f - std::fmod (f, 100.0f));
        compressor.process (velunora::dsp::Context (block));
    }

    const auto counts = scope.counts();
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.locks, 0u);
}

// Through the whole processor at its defaults the compressor is the first stage that acts, so
// a sine 10 dB over its threshold shows about 5 dB on the meter, and 0 once it is switched off.
TEST (BusCompressor, ProcessorPublishesTheCompressorsReduction)
{
    VelunoraAudioProcessor processor;
    processor.prepareToPlay (kRate, kBlock);

    auto buffer = TestSignals::sine (2, static_cast<int> (2.0 * kRate), kRate, 1000.0, StageDriver::sineAmplitudeForRms (-10.5f));
    TestSignals::processInBlocks (processor, buffer, kBlock);
    EXPECT_NEAR (processor.getGainReductionDb(), 5.0f, 0.05f);

    TestSignals::setParameter (processor, ParamIDs::compOn, 0.0f);
    auto more = TestSignals::sine (2, 2 * kBlock, kRate, 1000.0, StageDriver::sineAmplitudeForRms (-10.5f));
    TestSignals::processInBlocks (processor, more, kBlock);
    EXPECT_FLOAT_EQ (processor.getGainReductionDb(), 0.0f);
}
