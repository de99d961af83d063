#include "dsp/stages/InputConditioner.h"
#include "StageHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <complex>

using velunora::dsp::InputConditioner;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void prepareWith (InputConditioner& conditioner, bool on = true, double rate = kRate, int blockSize = kBlock)
{
    conditioner.setEnabled (on);
    conditioner.prepare (StageHarness::spec (rate, 2, blockSize));
}

int samplesFor (double seconds) { return static_cast<int> (seconds * kRate); }

/** White noise (uniform, so RMS = amplitude / sqrt 3) at the given RMS level in dBFS. */
juce::AudioBuffer<float> noiseAtRms (float rmsDb, double seconds, juce::int64 seed = 5)
{
    return TestSignals::noise (2, samplesFor (seconds), std::sqrt (3.0f) * juce::Decibels::decibelsToGain (rmsDb), seed);
}

juce::AudioBuffer<float> sineAtRms (double frequency, float rmsDb, double seconds)
{
    return TestSignals::sine (2, samplesFor (seconds), kRate, frequency, StageHarness::sineAmplitudeForRms (rmsDb));
}

/** Amplitude of the component at `frequency` in the last `length` samples of channel 0, by a
    single-bin DFT; exact for components with a whole number of cycles in the window. */
double amplitudeAt (const juce::AudioBuffer<float>& buffer, double frequency, int length)
{
    const auto start = buffer.getNumSamples() - length;
    std::complex<double> sum;

    for (int i = 0; i < length; ++i)
        sum += static_cast<double> (buffer.getSample (0, start + i)) * std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency * i / kRate);

    return 2.0 * std::abs (sum) / length;
}

struct Snapshot
{
    float full, low, high, shelf, shelfTarget, exciter, exciterTarget;

    explicit Snapshot (const InputConditioner& c)
        : full (c.getFullBandEnergy()), low (c.getLowBandEnergy()), high (c.getHighBandEnergy()), shelf (c.getShelfGainDb()), shelfTarget (c.getShelfTargetDb()), exciter (c.getExciterAmount()), exciterTarget (c.getExciterTarget())
    {
    }

    bool operator== (const Snapshot& o) const
    {
        return std::memcmp (this, &o, sizeof (Snapshot)) == 0;
    }
};
} // namespace

// Band balances at 48 kHz against the ideal second-order Butterworth responses (prewarped as the
// bilinear designs are), worked out by hand: white noise keeps -19.4 dB of its power under the
// 250 Hz low-pass and -1.3 dB over the 6 kHz high-pass; a sine at f keeps 1 / (1 + r^4) and
// r^4 / (1 + r^4) with r the warped ratio of f to the corner. The energies are averaged over
// the last second. Tolerance: 0.5 dB for noise (what is left of a 30 ms estimate's scatter
// after averaging), 0.2 dB for sines (the energies ripple at twice the sine's frequency).
TEST (InputConditioner, TargetsFollowTheBandBalance)
{
    const struct
    {
        const char* name;
        juce::AudioBuffer<float> signal;
        float lowDb, highDb, tolerance, shelfTarget, exciterTarget;
    } cases[] = {
        { "white noise", noiseAtRms (-20.0f, 2.0), -19.4f, -1.3f, 0.5f, 4.0f, 0.0f },
        { "1 kHz sine", sineAtRms (1000.0, -20.0f, 2.0), -24.1f, -32.0f, 0.2f, 4.0f, 0.7f },
        { "100 Hz sine", sineAtRms (100.0, -20.0f, 2.0), -0.1f, -72.1f, 0.2f, 0.0f, 0.7f },
        { "10 kHz sine", sineAtRms (10000.0, -20.0f, 2.0), -66.8f, -0.35f, 0.2f, 4.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        InputConditioner conditioner;
        prepareWith (conditioner);

        double full = 0.0, low = 0.0, high = 0.0;
        auto buffer = StageHarness::copyOf (c.signal);
        const auto accumulate = [&] (int processed)
        {
            if (processed <= samplesFor (1.0))
                return;

            full += conditioner.getFullBandEnergy();
            low += conditioner.getLowBandEnergy();
            high += conditioner.getHighBandEnergy();
        };

        StageHarness::process (conditioner, buffer, kBlock, accumulate);

        EXPECT_NEAR (10.0 * std::log10 (low / full), c.lowDb, c.tolerance);
        EXPECT_NEAR (10.0 * std::log10 (high / full), c.highDb, c.tolerance);
        EXPECT_NEAR (conditioner.getShelfTargetDb(), c.shelfTarget, 1.0e-6f);
        EXPECT_NEAR (conditioner.getExciterTarget(), c.exciterTarget, 1.0e-6f);
    }
}

// A target that stays put is reached linearly in floor(1.2 x rate) samples, the ramp advancing a
// whole sub-block at a time, whatever the sub-block length.
TEST (InputConditioner, CorrectionsRampLinearlyOverOnePointTwoSeconds)
{
    for (const auto blockSize : { 480, 512 })
    {
        SCOPED_TRACE (testing::Message() << "block " << blockSize);

        InputConditioner conditioner;
        prepareWith (conditioner, true, kRate, blockSize);

        const auto rampLength = 57600.0f;
        auto lastApplied = 0.0f;

        const auto check = [&] (int processed)
        {
            const auto progress = std::min (1.0f, static_cast<float> (processed) / rampLength);

            // Tolerance: float steps added up over at most 120 sub-blocks.
            EXPECT_NEAR (conditioner.getShelfGainDb(), 4.0f * progress, 1.0e-4f);
            EXPECT_NEAR (conditioner.getExciterAmount(), 0.7f * progress, 1.0e-4f);

            // The shelf is redesigned only in steps of more than 0.1 dB, so its design trails the
            // ramp by at most that much.
            const auto applied = conditioner.getAppliedShelfDb();
            EXPECT_LE (std::abs (conditioner.getShelfGainDb() - applied), 0.1f);

            if (applied > lastApplied)
            {
                EXPECT_GT (applied - lastApplied, 0.1f);
            }

            lastApplied = applied;
        };

        auto buffer = sineAtRms (1000.0, -20.0f, 1.5);
        StageHarness::process (conditioner, buffer, blockSize, check);
    }
}

// The exciter adds the rectified 2.5 kHz band, kept between 5.5 and 13 kHz. A 2.5 kHz sine of
// amplitude A rectifies into even harmonics; the one at 10 kHz has amplitude 4A / (15 pi), and
// the 5.5 kHz high-pass and 13 kHz low-pass pass 0.9723 and 0.9110 of it (second-order
// Butterworth, prewarped). The input has nothing at 10 kHz, so the output's 10 kHz component is
// e x 0.07518 x A. The amount approaches its target with a 1.2 s time constant, so the signal
// lasts 8 s for e to hold still over the measuring window. Tolerance 1 %: Q 0.707 instead of
// 1/sqrt 2, and e moving by a hair while its target follows the rippling energies.
TEST (InputConditioner, ExciterAddsTheRectifiedBandBetweenItsCorners)
{
    InputConditioner conditioner;
    prepareWith (conditioner);

    const auto amplitude = 0.5f;
    auto buffer = TestSignals::sine (2, samplesFor (8.0), kRate, 2500.0, amplitude);
    StageHarness::process (conditioner, buffer, kBlock);

    const auto e = conditioner.getExciterAmount();
    ASSERT_GT (e, 0.3f);
    EXPECT_NEAR (amplitudeAt (buffer, 10000.0, 9 * kBlock), e * 0.07518 * amplitude, 0.01 * e * 0.07518 * amplitude);
}

// At -45 dB or below the analysis keeps its targets: after noise (targets 4 dB and 0), a quiet
// sine must not pull the exciter towards the 0.7 that the same sine gets when loud, and a fade
// to silence leaves the corrections where they were.
TEST (InputConditioner, QuietInputDoesNotAdapt)
{
    const struct
    {
        float sineDb;
        float exciterTarget;
    } cases[] = { { -20.0f, 0.7f }, { -50.0f, 0.0f }, { -80.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "sine at " << c.sineDb << " dB");

        InputConditioner conditioner;
        prepareWith (conditioner);

        auto noise = noiseAtRms (-20.0f, 2.0);
        StageHarness::process (conditioner, noise, kBlock);
        ASSERT_FLOAT_EQ (conditioner.getShelfTargetDb(), 4.0f);
        ASSERT_FLOAT_EQ (conditioner.getExciterTarget(), 0.0f);

        auto sine = sineAtRms (1000.0, c.sineDb, 2.0);
        StageHarness::process (conditioner, sine, kBlock);
        EXPECT_NEAR (conditioner.getExciterTarget(), c.exciterTarget, 1.0e-6f);
        EXPECT_NEAR (conditioner.getExciterAmount(), c.exciterTarget, 1.0e-6f);
    }

    InputConditioner conditioner;
    prepareWith (conditioner);
    auto sine = sineAtRms (1000.0, -20.0f, 2.0);
    StageHarness::process (conditioner, sine, kBlock);
    const Snapshot adapted (conditioner);

    auto silence = TestSignals::silence (2, samplesFor (2.0));
    StageHarness::process (conditioner, silence, kBlock);
    EXPECT_EQ (conditioner.getShelfGainDb(), adapted.shelf);
    EXPECT_EQ (conditioner.getExciterAmount(), adapted.exciter);
}

// Whatever the input, the shelf stays within 0..4 dB and the exciter within 0..0.7, and so do
// the gains the shelf is actually designed with.
TEST (InputConditioner, CorrectionsStayWithinTheirRanges)
{
    juce::AudioBuffer<float> program (2, samplesFor (12.0));
    const juce::AudioBuffer<float> parts[] = {
        noiseAtRms (0.0f, 2.0, 9),
        sineAtRms (60.0, -3.0f, 2.0),
        sineAtRms (15000.0, -10.0f, 2.0),
        noiseAtRms (-44.0f, 2.0, 11),
        sineAtRms (3000.0, -30.0f, 2.0),
        TestSignals::impulse (2, samplesFor (2.0), 100),
    };

    int position = 0;

    for (const auto& part : parts)
    {
        for (int ch = 0; ch < 2; ++ch)
            program.copyFrom (ch, position, part, ch, 0, part.getNumSamples());

        position += part.getNumSamples();
    }

    InputConditioner conditioner;
    prepareWith (conditioner);
    float lowestShelf = 1.0f, highestShelf = 0.0f, lowestExciter = 1.0f, highestExciter = 0.0f;

    const auto track = [&] (int)
    {
        for (const auto shelf : { conditioner.getShelfGainDb(), conditioner.getShelfTargetDb(), conditioner.getAppliedShelfDb() })
        {
            lowestShelf = std::min (lowestShelf, shelf);
            highestShelf = std::max (highestShelf, shelf);
        }

        for (const auto exciter : { conditioner.getExciterAmount(), conditioner.getExciterTarget() })
        {
            lowestExciter = std::min (lowestExciter, exciter);
            highestExciter = std::max (highestExciter, exciter);
        }
    };

    StageHarness::process (conditioner, program, kBlock, track);

    EXPECT_GE (lowestShelf, 0.0f);
    EXPECT_LE (highestShelf, 4.0f);
    EXPECT_GE (lowestExciter, 0.0f);
    EXPECT_LE (highestExciter, 0.7f);

    // The program reaches both ends of both ranges, so the bounds above were really tested.
    EXPECT_FLOAT_EQ (lowestShelf, 0.0f);
    EXPECT_FLOAT_EQ (highestShelf, 4.0f);
    EXPECT_FLOAT_EQ (lowestExciter, 0.0f);
    EXPECT_FLOAT_EQ (highestExciter, 0.7f);
}

// The exciter's corners, limited to 0.45 x rate: at 16 kHz the 13 kHz low-pass moves to 7200 Hz
// while the others stay. A second-order low- or high-pass passes Q (0.707) at its corner and a
// band-pass passes 1 at its centre; the shelf starts flat (gain 1 at 0 Hz).
TEST (InputConditioner, FilterCornersAreLimitedBelowNyquist)
{
    enum Filter
    {
        exciterLowPass,
        exciterHighPass,
        exciterSource,
        lowEndShelf
    };

    const struct
    {
        double rate;
        Filter filter;
        double frequency;
        double magnitude;
    } cases[] = {
        { 48000.0, exciterLowPass, 13000.0, 0.707 },
        { 44100.0, exciterLowPass, 13000.0, 0.707 },
        { 16000.0, exciterLowPass, 7200.0, 0.707 },
        { 16000.0, exciterHighPass, 5500.0, 0.707 },
        { 48000.0, exciterHighPass, 5500.0, 0.707 },
        { 16000.0, exciterSource, 2500.0, 1.0 },
        { 48000.0, exciterSource, 2500.0, 1.0 },
        { 16000.0, lowEndShelf, 0.0, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << ", filter " << c.filter);

        InputConditioner conditioner;
        prepareWith (conditioner, true, c.rate);

        const auto& coefficients = c.filter == exciterLowPass    ? conditioner.getExciterLowPassCoefficients()
                                   : c.filter == exciterHighPass ? conditioner.getExciterHighPassCoefficients()
                                   : c.filter == exciterSource   ? conditioner.getExciterSourceCoefficients()
                                                                 : conditioner.getLowEndShelfCoefficients();

        // Tolerance: float coefficients.
        EXPECT_NEAR (coefficients.getMagnitudeForFrequency (c.frequency, c.rate), c.magnitude, 1.0e-3);
    }
}

// Off and settled (the default) the stage passes its input bit for bit and its analysis does
// not move. Switching crossfades over floor(0.008 x rate) samples: switching off after adapting,
// sample i carries (1 - (i + 1) / N) of the conditioned signal, which a twin left on provides.
TEST (InputConditioner, OffIsBitExactAndSwitchingCrossfades)
{
    {
        InputConditioner byDefault;
        byDefault.prepare (StageHarness::spec (kRate));
        const auto input = noiseAtRms (-20.0f, 0.5);
        auto output = StageHarness::copyOf (input);
        StageHarness::process (byDefault, output, kBlock);
        EXPECT_TRUE (StageHarness::identicalFrom (output, input));
        EXPECT_EQ (byDefault.getFullBandEnergy(), 1.0e-9f);
    }

    const struct
    {
        double rate;
        int fadeSamples;
    } cases[] = { { 44100.0, 352 }, { 48000.0, 384 }, { 96000.0, 768 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate);

        InputConditioner stayingOn, switchedOff;
        prepareWith (stayingOn, true, c.rate);
        prepareWith (switchedOff, true, c.rate);

        for (auto* conditioner : { &stayingOn, &switchedOff })
        {
            auto adapt = sineAtRms (1000.0, -20.0f, 1.5);
            StageHarness::process (*conditioner, adapt, kBlock);
        }

        const auto input = noiseAtRms (-20.0f, 1024.0 / kRate);
        auto conditioned = StageHarness::copyOf (input);
        auto fadedOut = StageHarness::copyOf (input);
        switchedOff.setEnabled (false);
        StageHarness::process (stayingOn, conditioned, kBlock);
        StageHarness::process (switchedOff, fadedOut, kBlock);

        EXPECT_TRUE (StageHarness::crossfades (fadedOut, conditioned, input, false, 0, c.fadeSamples));

        // Settled off: untouched, analysis frozen.
        const Snapshot frozen (switchedOff);
        auto untouched = StageHarness::copyOf (input);
        StageHarness::process (switchedOff, untouched, kBlock);
        EXPECT_TRUE (StageHarness::identicalFrom (untouched, input));
        EXPECT_TRUE (Snapshot (switchedOff) == frozen);
    }
}

// Switched off after adapting, the stage freezes: a long stretch of other material while off
// changes nothing, and once on again it continues exactly as a twin that never saw that stretch.
TEST (InputConditioner, ResumesFromTheFrozenAnalysis)
{
    InputConditioner interrupted, twin;
    prepareWith (interrupted);
    prepareWith (twin);

    const auto adapt = noiseAtRms (-20.0f, 1.0);
    const auto fadeOut = sineAtRms (440.0, -20.0f, kBlock / kRate);

    for (auto* conditioner : { &interrupted, &twin })
    {
        auto a = StageHarness::copyOf (adapt);
        StageHarness::process (*conditioner, a, kBlock);
        conditioner->setEnabled (false);
        auto f = StageHarness::copyOf (fadeOut);
        StageHarness::process (*conditioner, f, kBlock);
    }

    const Snapshot frozen (interrupted);
    ASSERT_GT (frozen.shelf, 0.0f);

    const auto offMaterial = sineAtRms (5000.0, -6.0f, 2.0);
    auto passed = StageHarness::copyOf (offMaterial);
    StageHarness::process (interrupted, passed, kBlock);
    EXPECT_TRUE (StageHarness::identicalFrom (passed, offMaterial));
    EXPECT_TRUE (Snapshot (interrupted) == frozen);

    const auto resume = noiseAtRms (-20.0f, 0.5, 17);
    auto fromInterrupted = StageHarness::copyOf (resume);
    auto fromTwin = StageHarness::copyOf (resume);

    for (auto* conditioner : { &interrupted, &twin })
        conditioner->setEnabled (true);

    StageHarness::process (interrupted, fromInterrupted, kBlock);
    StageHarness::process (twin, fromTwin, kBlock);
    EXPECT_TRUE (StageHarness::identicalFrom (fromInterrupted, fromTwin));
}

// After a reset the adaptation starts again from flat: the next processed sub-block designs the
// shelf at 0 dB (gain 1 at 0 Hz).
TEST (InputConditioner, ResetReturnsToFlat)
{
    InputConditioner conditioner;
    prepareWith (conditioner);

    auto sine = sineAtRms (1000.0, -20.0f, 1.5);
    StageHarness::process (conditioner, sine, kBlock);
    // The design follows the ramp only in steps of more than 0.1 dB.
    ASSERT_NEAR (conditioner.getAppliedShelfDb(), 4.0f, 0.1f);

    conditioner.reset();
    auto silence = TestSignals::silence (2, kBlock);
    StageHarness::process (conditioner, silence, kBlock);

    EXPECT_FLOAT_EQ (conditioner.getAppliedShelfDb(), 0.0f);
    EXPECT_FLOAT_EQ (conditioner.getExciterAmount(), 0.0f);
    EXPECT_NEAR (conditioner.getLowEndShelfCoefficients().getMagnitudeForFrequency (0.0, kRate), 1.0, 1.0e-4);
}

TEST (InputConditioner, SilenceGivesSilence)
{
    InputConditioner conditioner;
    prepareWith (conditioner);

    auto buffer = TestSignals::silence (2, samplesFor (1.0));
    StageHarness::process (conditioner, buffer, kBlock);

    EXPECT_EQ (TestSignals::peak (buffer), 0.0f);
    EXPECT_EQ (conditioner.getShelfGainDb(), 0.0f);
    EXPECT_EQ (conditioner.getExciterAmount(), 0.0f);
}
