#include "dsp/stages/BusCompressor.h"
#include "PluginProcessor.h"
#include "StageHarness.h"
#include "TestSignals.h"
#include "TextbookBiquads.h"
#include "dsp/stages/PlainBusCompressor.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>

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
    compressor.prepare (StageHarness::spec (rate));
    apply (compressor, s);
}

/** DC whose detector level is exactly the given dB (with the side-chain filter off, the
    detector's mean square of a constant is its square). */
juce::AudioBuffer<float> dcAtLevel (float levelDb, double seconds)
{
    return TestSignals::dc (2, static_cast<int> (seconds * kRate), juce::Decibels::decibelsToGain (levelDb));
}

/** Amplitude of the component at `frequency` in the last `length` samples of channel 0, by a
    single-bin DFT in double; exact for components with a whole number of cycles in the window. */
double amplitudeAt (const juce::AudioBuffer<float>& buffer, double frequency, int length)
{
    const auto start = buffer.getNumSamples() - length;
    std::complex<double> sum;

    for (int i = 0; i < length; ++i)
        sum += static_cast<double> (buffer.getSample (0, start + i)) * std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency * i / kRate);

    return 2.0 * std::abs (sum) / length;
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
        StageHarness::process (compressor, buffer, kBlock);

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

    auto buffer = TestSignals::sine (2, static_cast<int> (3.0 * kRate), kRate, 1000.0, StageHarness::sineAmplitudeForRms (-10.5f));
    StageHarness::process (compressor, buffer, kBlock);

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
    StageHarness::process (compressor, loud, kBlock);
    ASSERT_GT (compressor.getReductionDb(), 25.0f);

    // Then silence, one millisecond per sub-block, recording the reduction after each.
    constexpr int msBlock = 48;
    std::vector<float> reduction;
    auto silence = TestSignals::silence (2, static_cast<int> (3.0 * kRate));
    StageHarness::process (compressor, silence, msBlock, [&] (int)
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

// comp_amount sets the attack time, 8 + 0.22 x amount ms. On a steady DC level (side-chain filter
// off), moving the amount up lowers the threshold at once while the detector stays where it was,
// so the reduction rises from 0 towards its new value as a pure one-pole: after n samples it has
// covered 1 - exp(-n / (tau x rate)) of the way. The level, -16 dB, is below the knee at amount
// 0 (threshold -10 dB) and above the threshold at every amount tried. Tolerance 5e-4 of the
// way: the envelope's float steps, summed over up to a hundred milliseconds.
TEST (BusCompressor, AttackTimeFollowsTheAmount)
{
    const struct
    {
        float amount;
        double attackMs;
    } cases[] = { { 20.0f, 12.4 }, { 35.0f, 15.7 }, { 50.0f, 19.0 }, { 100.0f, 30.0 } };

    constexpr int step = 16, changeAt = 48000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "amount " << c.amount);

        BusCompressor compressor;
        prepareWith (compressor, { 0.0f, 25.0f, 0, 0.0f, 100.0f });

        auto buffer = dcAtLevel (-16.0f, 3.0);
        std::vector<std::pair<int, float>> rising; // samples since the change, reduction

        StageHarness::forEachBlock (buffer, step, [&] (const auto& context, int start)
                                    {
                                        if (start == changeAt)
                                        {
                                            ASSERT_FLOAT_EQ (compressor.getReductionDb(), 0.0f);
                                            apply (compressor, { c.amount, 25.0f, 0, 0.0f, 100.0f });
                                        }

                                        compressor.process (context);

                                        if (start >= changeAt)
                                            rising.emplace_back (start + step - changeAt, compressor.getReductionDb()); });

        const auto settled = rising.back().second;
        ASSERT_GT (settled, 0.3f);
        const auto samplesPerTau = c.attackMs * 0.001 * kRate;

        for (const auto& [n, reduction] : rising)
        {
            if (n > 5 * samplesPerTau)
                break;

            ASSERT_NEAR (reduction / settled, 1.0 - std::exp (-n / samplesPerTau), 5.0e-4) << n << " samples after the change";
        }
    }
}

// The saturation acts above a one-pole split at 150 Hz, so a low tone passes nearly clean while
// a voice-range tone gets the curve's second harmonic; comp_amount a sets its share k = 0.1 +
// 0.009 a, drive d = 1 + 0.6 k and bias b = 0.15 k. For a small high band h (the input through
// the split's complement, 1 - c / (1 - (1 - c) z^-1) with c = 1 - exp(-2 pi 150 / rate)), the
// Taylor series of (tanh (d h + b) - tanh b) / d gives a second harmonic of k tanh b (1 - tanh^2 b)
// d |h|^2 / 2 on top of a fundamental of |x - k tanh^2 b h|; the DC blocker,
// (1 - z^-1) / (1 - 0.999 z^-1), weighs both. The levels keep the detector between the expander
// (-55 dB) and the knee, so no gain but unity reaches the split. Tolerance 2 %: the series'
// next terms, (d |h|)^2 of the result at most.
TEST (BusCompressor, SaturatesAboveTheBandSplitOnly)
{
    const struct
    {
        float amount;
        float amplitude;
        double frequency;
    } cases[] = { { 100.0f, 0.007f, 3000.0 }, { 100.0f, 0.007f, 40.0 }, { 50.0f, 0.04f, 3000.0 }, { 50.0f, 0.04f, 40.0 } };

    const auto response = [] (double hz, auto&& transfer)
    { return transfer (std::polar (1.0, -juce::MathConstants<double>::twoPi * hz / kRate)); };
    const auto c1 = 1.0 - std::exp (-juce::MathConstants<double>::twoPi * 150.0 / kRate);
    const auto highBand = [c1] (std::complex<double> z1)
    { return 1.0 - c1 / (1.0 - (1.0 - c1) * z1); };
    const auto dcBlocker = [] (std::complex<double> z1)
    { return (1.0 - z1) / (1.0 - 0.999 * z1); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "amount " << c.amount << ", " << c.frequency << " Hz");

        BusCompressor compressor;
        prepareWith (compressor, { c.amount, 0.0f, 0, 0.0f, 100.0f });
        auto buffer = TestSignals::sine (2, static_cast<int> (2.0 * kRate), kRate, c.frequency, c.amplitude);
        StageHarness::process (compressor, buffer, kBlock);
        ASSERT_FLOAT_EQ (compressor.getReductionDb(), 0.0f);
        // The expander only acts at the onset, while the detector rises; it has long let go.
        ASSERT_LT (compressor.getExpanderDb(), 1.0e-6f);

        const auto second = static_cast<int> (kRate);
        const auto ratio = amplitudeAt (buffer, 2.0 * c.frequency, second) / amplitudeAt (buffer, c.frequency, second);

        const auto k = 0.1 + 0.009 * c.amount;
        const auto drive = 1.0 + 0.6 * k;
        const auto t0 = std::tanh (0.15 * k);
        const auto h = response (c.frequency, highBand);
        const auto expected = k * t0 * (1.0 - t0 * t0) * drive * c.amplitude * std::norm (h) / 2.0 * std::abs (response (2.0 * c.frequency, dcBlocker))
                              / (std::abs (1.0 - k * t0 * t0 * h) * std::abs (response (c.frequency, dcBlocker)));

        EXPECT_NEAR (ratio, expected, 0.02 * expected);
    }
}

// comp_make m raises the level by 0.06 m dB across the band, as a gain after the saturation;
// its low shelf at 140 Hz and peak at 350 Hz leave only their skirts at 8 kHz, which the
// textbook designs give. So the 8 kHz tone at make-up m over the same tone at make-up 0 (where
// both filters are flat) is 10^(0.06 m / 20) x |shelf x peak| (8 kHz). The tone stays below the
// knee, so nothing else differs. Tolerance 2e-4: float filter coefficients.
TEST (BusCompressor, ManualMakeUpIsABroadbandGain)
{
    constexpr double frequency = 8000.0;
    const auto input = TestSignals::sine (2, static_cast<int> (kRate), kRate, frequency, 0.05f);
    const auto levelAt = [&] (float makeup)
    {
        BusCompressor compressor;
        prepareWith (compressor, { 35.0f, makeup, 0, 80.0f, 100.0f });
        auto output = StageHarness::copyOf (input);
        StageHarness::process (compressor, output, kBlock);
        EXPECT_FLOAT_EQ (compressor.getReductionDb(), 0.0f);
        return amplitudeAt (output, frequency, static_cast<int> (kRate / 2));
    };

    const auto flat = levelAt (0.0f);

    for (const auto makeup : { 25.0f, 50.0f, 100.0f })
    {
        SCOPED_TRACE (testing::Message() << "make-up " << makeup);
        const auto db = 0.06 * makeup; // 1.5, 3 and 6 dB
        const auto skirts = std::abs (TextbookBiquads::shelf (kRate, 140.0, 0.707, db, false).at (frequency, kRate)
                                      * TextbookBiquads::peak (kRate, 350.0, 0.9, 0.45 * db).at (frequency, kRate));

        EXPECT_NEAR (levelAt (makeup) / flat, std::pow (10.0, db / 20.0) * skirts, 2.0e-4);
    }
}

// The expander's reduction rises with a 50 ms time constant and falls with 5 ms (DC levels, the
// side-chain filter off). Rising: the level steps from -60 dB to -100 dB; once the detector has
// passed -79 dB (after about 22 ms) the target is the full 12 dB and stays there, so the way
// left to 12 dB shrinks by exp(-1) every 50 ms. Falling: from the full 12 dB the level steps to
// -40 dB, above -55 dB within a fraction of a millisecond, after which the target is 0 and the
// reduction shrinks by exp(-1) every 5 ms. Tolerance 1e-3: float envelope steps.
TEST (BusCompressor, ExpanderRisesInFiftyMillisecondsAndFallsInFive)
{
    constexpr int step = 48; // one millisecond
    const auto run = [] (float fromDb, float toDb)
    {
        BusCompressor compressor;
        prepareWith (compressor, { 35.0f, 25.0f, 0, 0.0f, 100.0f });
        auto buffer = dcAtLevel (fromDb, 1.5);
        const auto after = dcAtLevel (toDb, 1.5);

        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, static_cast<int> (kRate), after, ch, 0, static_cast<int> (kRate / 2));

        std::vector<float> perMs;
        StageHarness::process (compressor, buffer, step, [&] (int)
                               { perMs.push_back (compressor.getExpanderDb()); });
        return perMs; // entry 1000 + j: j + 1 ms after the step
    };

    const auto rising = run (-60.0f, -100.0f);
    const auto leftAt = [&] (int ms)
    { return 12.0f - rising[static_cast<size_t> (1000 + ms - 1)]; };

    ASSERT_NEAR (rising[999], 2.5f, 2.0e-3f);
    for (const auto k : { 1, 2 })
        EXPECT_NEAR (leftAt (30 + 50 * k) / leftAt (30), std::exp (-k), 1.0e-3) << k << " time constants";

    const auto falling = run (-100.0f, -40.0f);
    const auto at = [&] (int ms)
    { return falling[static_cast<size_t> (1000 + ms - 1)]; };

    ASSERT_NEAR (falling[999], 12.0f, 2.0e-3f);
    for (const auto k : { 1, 2, 3 })
        EXPECT_NEAR (at (1 + 5 * k) / at (1), std::exp (-k), 1.0e-3) << k << " time constants";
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
        StageHarness::process (compressor, buffer, kBlock);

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

    const auto input = TestSignals::sine (2, static_cast<int> (kRate), kRate, 1000.0, StageHarness::sineAmplitudeForRms (-10.5f));
    const auto settled = 2 * kBlock;

    BusCompressor reference;
    prepareWith (reference, {});
    auto processed = StageHarness::copyOf (input);
    StageHarness::process (reference, processed, kBlock);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mix " << c.mix);

        BusCompressor compressor;
        Settings settings;
        settings.mix = c.mix;
        prepareWith (compressor, settings);

        auto output = StageHarness::copyOf (input);
        StageHarness::process (compressor, output, kBlock);

        // The reduction is measured and published whatever the mix.
        EXPECT_FLOAT_EQ (compressor.gainReductionDb.load(), reference.gainReductionDb.load());

        if (c.exact)
        {
            EXPECT_TRUE (StageHarness::identicalFrom (output, c.wetShare > 0.5f ? processed : input, settled));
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
        StageHarness::process (compressor, buffer, kBlock);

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

        auto processed = StageHarness::copyOf (input);
        auto fadedIn = StageHarness::copyOf (input);
        StageHarness::process (alwaysOn, processed, kBlock);
        StageHarness::process (switchedOn, fadedIn, kBlock);

        EXPECT_TRUE (StageHarness::crossfades (fadedIn, processed, input, true, 0, c.fadeSamples));

        // Switching off: from what a twin that stays on gives to the dry input, then untouched
        // blocks and 0 published.
        BusCompressor stayingOn;
        prepareWith (stayingOn, {}, true, c.rate);
        auto stayingOnFirst = StageHarness::copyOf (input);
        StageHarness::process (stayingOn, stayingOnFirst, kBlock);
        auto stillProcessed = StageHarness::copyOf (input);
        StageHarness::process (stayingOn, stillProcessed, kBlock);

        ASSERT_GT (alwaysOn.gainReductionDb.load(), 0.0f);
        alwaysOn.setEnabled (false);
        auto fadedOut = StageHarness::copyOf (input);
        StageHarness::process (alwaysOn, fadedOut, kBlock);
        EXPECT_TRUE (StageHarness::crossfades (fadedOut, stillProcessed, input, false, 0, c.fadeSamples));

        auto untouched = StageHarness::copyOf (input);
        StageHarness::process (alwaysOn, untouched, kBlock);
        EXPECT_TRUE (StageHarness::identicalFrom (untouched, input));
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
    wholeBlocks.prepare (StageHarness::spec (kRate, 2, longBlock));
    const Settings noSideChainFilter { 35.0f, 25.0f, 0, 0.0f, 100.0f };
    apply (wholeBlocks, noSideChainFilter);
    prepareWith (singleSamples, noSideChainFilter);

    // Loud for a block and a half, then silent to the end of the second block.
    auto signal = dcAtLevel (-6.0f, 0.2);
    signal.clear (0, 7200, 2400);
    signal.clear (1, 7200, 2400);

    auto a = StageHarness::copyOf (signal);
    auto b = StageHarness::copyOf (signal);
    StageHarness::process (wholeBlocks, a, longBlock);

    float largestInLastBlock = 0.0f;
    const auto trackLastBlock = [&] (int processed)
    {
        if (processed > longBlock)
            largestInLastBlock = std::max (largestInLastBlock, singleSamples.getReductionDb());
    };

    StageHarness::process (singleSamples, b, 1, trackLastBlock);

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
        StageHarness::process (compressor, buffer, kBlock);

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
    StageHarness::process (compressor, block, kBlock);
    ASSERT_FLOAT_EQ (compressor.getAppliedScHpfHz(), 80.0f);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << "sc hpf " << step.scHpf);

        apply (compressor, { 35.0f, 25.0f, 0, step.scHpf, 100.0f });
        StageHarness::process (compressor, block, kBlock);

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
    StageHarness::process (compressor, block, kBlock);
    ASSERT_FLOAT_EQ (compressor.getAppliedEqDb(), 1.5f);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << "make-up " << step.makeup);

        apply (compressor, { 35.0f, step.makeup, 0, 80.0f, 100.0f });
        StageHarness::process (compressor, block, kBlock);

        EXPECT_NEAR (compressor.getAppliedEqDb(), step.appliedDb, 1.0e-5f);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (compressor.getMakeupShelfCoefficients().getMagnitudeForFrequency (0.0, kRate)), step.appliedDb, 0.01);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (compressor.getMakeupPeakCoefficients().getMagnitudeForFrequency (350.0, kRate)), 0.45 * step.appliedDb, 0.01);
    }
}

TEST (BusCompressor, SilenceGivesSilenceAndNoReduction)
{
    BusCompressor compressor;
    prepareWith (compressor, {});

    auto buffer = TestSignals::silence (2, static_cast<int> (kRate));
    StageHarness::process (compressor, buffer, kBlock);

    EXPECT_FLOAT_EQ (TestSignals::peak (buffer), 0.0f);
    EXPECT_FLOAT_EQ (compressor.gainReductionDb.load(), 0.0f);
}

// Through the whole processor at its defaults the compressor is the first stage that acts, so
// a sine 10 dB over its threshold shows about 5 dB on the meter, and 0 once it is switched off.
TEST (BusCompressor, ProcessorPublishesTheCompressorsReduction)
{
    VelunoraAudioProcessor processor;
    processor.prepareToPlay (kRate, kBlock);

    auto buffer = TestSignals::sine (2, static_cast<int> (2.0 * kRate), kRate, 1000.0, StageHarness::sineAmplitudeForRms (-10.5f));
    TestSignals::processInBlocks (processor, buffer, kBlock);
    EXPECT_NEAR (processor.getGainReductionDb(), 5.0f, 0.05f);

    TestSignals::setParameter (processor, ParamIDs::compOn, 0.0f);
    auto more = TestSignals::sine (2, 2 * kBlock, kRate, 1000.0, StageHarness::sineAmplitudeForRms (-10.5f));
    TestSignals::processInBlocks (processor, more, kBlock);
    EXPECT_FLOAT_EQ (processor.getGainReductionDb(), 0.0f);
}

namespace
{
/** The plain form and the fast stage on the same input, in blocks of one size, walking through a
    script of settings: every parameter set in turn, the switch off (long enough to settle) and on
    again, a parameter change while off, a reset. */
struct PlainFormCase
{
    double rate;
    int channels;
    int blockSize;
    int preparedMaximum;
};

void PrintTo (const PlainFormCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, " << c.channels << " channels, blocks of " << c.blockSize << " (prepared for " << c.preparedMaximum << ")";
}

// Every ratio, the amount and make-up from their ends to the defaults, the side-chain filter off
// (below 20 Hz and at 0), at the defaults and past its 300 Hz limit, the mix fully wet, just
// below 99.9 %, part way and fully dry, and moves smaller than the redesign thresholds.
const Settings plainFormScript[] = {
    { 35.0f, 25.0f, 0, 80.0f, 100.0f },
    { 70.0f, 60.0f, 1, 150.0f, 100.0f },
    { 100.0f, 100.0f, 2, 0.0f, 60.0f },
    { 0.0f, 0.0f, 0, 400.0f, 99.8f },
    { 50.0f, 10.0f, 1, 19.9f, 0.0f },
    { 50.2f, 10.4f, 1, 20.0f, 99.95f },
    { 50.2f, 10.5f, 2, 20.3f, 100.0f },
};

/** Speech-like material in sections: loud syllables (the knee, the attack, fast release), a
    quiet stretch in the expander's range, silence, and a DC offset on the second channel that the
    DC blocker removes from the processed share only. */
juce::AudioBuffer<float> plainFormInput (int channels, double rate, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    juce::Random random (17);

    for (int i = 0; i < samples; ++i)
    {
        const auto t = i / rate;
        const auto section = static_cast<int> (8.0 * i / samples);
        const auto level = section == 3 ? 0.0003 : (section == 6 ? 0.0 : (section % 2 == 0 ? 0.7 : 0.15));
        const auto syllables = 0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 4.0 * t);

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto voiced = std::sin (juce::MathConstants<double>::twoPi * (140.0 + 20.0 * ch) * t)
                                + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 2300.0 * t + ch);
            const auto hiss = 0.05 * (random.nextDouble() - 0.5);
            buffer.setSample (ch, i, static_cast<float> (level * (syllables * voiced + hiss) + (ch == 1 ? 0.002 : 0.0)));
        }
    }

    return buffer;
}

class BusCompressorMatchesItsPlainForm : public ::testing::TestWithParam<PlainFormCase>
{
};
} // namespace

// The plain form is the definition; the fast stage must give every output bit and every
// published reduction of it, whatever the rate, channel count and block size.
TEST_P (BusCompressorMatchesItsPlainForm, BitForBit)
{
    const auto& c = GetParam();
    const auto spec = StageHarness::spec (c.rate, c.channels, c.preparedMaximum);
    const auto total = static_cast<int> (0.8 * c.rate);
    const auto input = plainFormInput (c.channels, c.rate, total);

    BusCompressor fast;
    velunora::dsp::PlainBusCompressor plain;
    const auto setEnabled = [&] (bool on)
    {
        fast.setEnabled (on);
        plain.setEnabled (on);
    };
    const auto setParameters = [&] (const Settings& s)
    {
        apply (fast, s);
        plain.setParameters (s.amount, s.makeup, s.ratioIndex, s.scHpf, s.mix);
    };

    // Settings before preparation, as the chain's first callback may bring them.
    setEnabled (true);
    setParameters (plainFormScript[0]);
    fast.prepare (spec);
    plain.prepare (spec);

    auto a = StageHarness::copyOf (input);
    auto b = StageHarness::copyOf (input);
    juce::dsp::AudioBlock<float> wholeA (a), wholeB (b);
    const auto step = total / 16;
    size_t differing = 0;
    float largestReduction = 0.0f, largestExpander = 0.0f;

    for (int start = 0; start < total; start += c.blockSize)
    {
        // The script, by sixteenths of the run counted from 0: the next parameter set at 1, 3,
        // 5 and so on, handed over before every block as the chain does; the switch off at 4 and
        // 8 and on again at 5 and 10 (so the set that arrives at 9 waits while the stage is off
        // and settled); a reset at 15, after the silent stretch.
        const auto sixteenth = start / step;
        const auto entering = [&] (int which)
        { return sixteenth == which && (start - c.blockSize) / step != which; };

        if (entering (4) || entering (8))
            setEnabled (false);

        if (entering (5) || entering (10))
            setEnabled (true);

        if (entering (15))
        {
            fast.reset();
            plain.reset();
        }

        setParameters (plainFormScript[std::min ((sixteenth + 1) / 2, static_cast<int> (std::size (plainFormScript)) - 1)]);

        const auto length = static_cast<size_t> (std::min (c.blockSize, total - start));
        auto blockA = wholeA.getSubBlock (static_cast<size_t> (start), length);
        auto blockB = wholeB.getSubBlock (static_cast<size_t> (start), length);
        fast.process (velunora::dsp::Context (blockA));
        plain.process (velunora::dsp::Context (blockB));

        const auto reductionA = fast.gainReductionDb.load(), reductionB = plain.gainReductionDb.load();

        if (std::memcmp (&reductionA, &reductionB, sizeof (float)) != 0 && differing++ == 0)
            ADD_FAILURE() << "published reduction differs after the block at " << start << ": fast " << reductionA << ", plain " << reductionB;

        for (size_t ch = 0; ch < static_cast<size_t> (c.channels); ++ch)
            for (size_t i = 0; i < length; ++i)
            {
                const auto x = blockA.getSample (static_cast<int> (ch), static_cast<int> (i));
                const auto y = blockB.getSample (static_cast<int> (ch), static_cast<int> (i));

                if (std::memcmp (&x, &y, sizeof (float)) != 0 && differing++ == 0)
                    ADD_FAILURE() << "first difference at sample " << start + static_cast<int> (i) << ", channel " << ch << ": fast " << x << ", plain " << y;
            }

        largestReduction = std::max (largestReduction, reductionA);
        largestExpander = std::max (largestExpander, fast.getExpanderDb());
    }

    EXPECT_EQ (differing, 0u);
    // The script must reach the knee and the expander, or they were never compared.
    EXPECT_GT (largestReduction, 6.0f);
    EXPECT_GT (largestExpander, 3.0f);
}

INSTANTIATE_TEST_SUITE_P (BusCompressor,
                          BusCompressorMatchesItsPlainForm,
                          ::testing::ValuesIn ([]
                                               {
                                                   std::vector<PlainFormCase> cases;

                                                   for (const auto rate : { 44100.0, 48000.0, 96000.0, 37800.0 })
                                                       for (const auto channels : { 1, 2 })
                                                           for (const auto blockSize : { 1, 7, 33, 512, 1000 })
                                                               cases.push_back ({ rate, channels, blockSize, 1000 });

                                                   return cases; }()),
                          [] (const ::testing::TestParamInfo<PlainFormCase>& param)
                          {
                              const auto& c = param.param;
                              return std::to_string (static_cast<int> (c.rate)) + "Hz_" + std::to_string (c.channels) + "ch_block" + std::to_string (c.blockSize);
                          });
