#include "dsp/blocks/CompressorGainComputer.h"
#include "TestSignals.h"
#include "dsp/stages/PlainBusCompressor.h"

#include <gtest/gtest.h>

#include <cstring>

using velunora::dsp::CompressorGainComputer;
using velunora::dsp::PlainCompressorGainComputer;

namespace
{
constexpr double kRate = 48000.0;

float onePole (double seconds)
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * kRate)));
}

/** Settings as the stage makes them at 48 kHz, with the given threshold and ratio. */
CompressorGainComputer::Settings settingsFor (float thresholdDb, float ratio, bool sideChainOn, float detectorCoeff)
{
    CompressorGainComputer::Settings s;
    s.thresholdDb = thresholdDb;
    s.slope = 1.0f - 1.0f / ratio;
    s.attackCoeff = onePole (0.012);
    s.fastReleaseCoeff = onePole (0.1);
    s.slowReleaseCoeff = onePole (0.7);
    s.autoMakeupCoeff = onePole (0.2);
    s.autoMakeupShare = 0.5f;
    s.expanderAttackCoeff = onePole (0.05);
    s.expanderReleaseCoeff = onePole (0.005);
    s.detectorCoeff = detectorCoeff;
    s.sideChainOn = sideChainOn;
    s.sideChain = juce::dsp::IIR::Coefficients<float>::makeHighPass (kRate, 80.0);
    return s;
}

/** What one run leaves behind: the gain of every sample, the largest reduction of every block
    and the three envelope states after every block. */
struct Trace
{
    std::vector<float> gains, largest, states;
};

/** The plain form, sample by sample: the definition the computer must match. */
Trace reference (const juce::AudioBuffer<float>& input, size_t n, const CompressorGainComputer::Settings& s, int blockSize)
{
    Trace trace;
    PlainCompressorGainComputer plain;
    plain.settings = s;
    plain.reset();
    auto samples = input;
    const juce::dsp::AudioBlock<float> whole (samples);
    float largest = 0.0f;

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        trace.gains.push_back (plain.nextGain (PlainCompressorGainComputer::monoMix (whole, n, static_cast<size_t> (i))));
        largest = std::max (largest, plain.reductionDb);

        if ((i + 1) % blockSize == 0 || i + 1 == input.getNumSamples())
        {
            trace.largest.push_back (largest);
            trace.states.insert (trace.states.end(), { plain.reductionDb, plain.slowReductionDb, plain.expanderDb, plain.meanSquare });
            largest = 0.0f;
        }
    }

    return trace;
}

Trace run (const juce::AudioBuffer<float>& input, size_t n, const CompressorGainComputer::Settings& s, int blockSize, bool shortcut)
{
    CompressorGainComputer computer;
    computer.prepare (static_cast<size_t> (blockSize));
    computer.settings = s;
    computer.setDeadBandShortcut (shortcut);
    Trace trace;
    std::vector<float> gains (static_cast<size_t> (blockSize));
    auto samples = input;
    juce::dsp::AudioBlock<float> whole (samples);

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto length = static_cast<size_t> (std::min (blockSize, input.getNumSamples() - start));
        const auto block = whole.getSubBlock (static_cast<size_t> (start), length);
        trace.largest.push_back (computer.process (block, n, [&gains] (size_t i, float gain)
                                                   { gains[i] = gain; }));
        trace.gains.insert (trace.gains.end(), gains.begin(), gains.begin() + static_cast<std::ptrdiff_t> (length));
        trace.states.insert (trace.states.end(), { computer.reductionDb, computer.slowReductionDb, computer.expanderDb, computer.meanSquare });
    }

    return trace;
}

/** Index of the first value whose bits differ, or -1. */
int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;

    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return static_cast<int> (i);

    return -1;
}

/** A constant whose detector level sweeps geometrically from `fromDb` to `toDb`, sample by
    sample: with the side-chain filter off and an instant detector the level follows it, so the
    sweep crosses a band edge in steps of (toDb - fromDb) / samples dB. */
juce::AudioBuffer<float> levelSweep (float fromDb, float toDb, int samples)
{
    juce::AudioBuffer<float> buffer (1, samples);

    for (int i = 0; i < samples; ++i)
        buffer.setSample (0, i, juce::Decibels::decibelsToGain (fromDb + (toDb - fromDb) * static_cast<float> (i) / static_cast<float> (samples - 1)));

    return buffer;
}

/** Noise whose level steps through silence, the expander's range, the knee and far above it. */
juce::AudioBuffer<float> steppedNoise (int channels)
{
    constexpr float levelsDb[] = { -200.0f, -70.0f, -56.0f, -40.0f, -24.0f, -18.0f, -6.0f, 0.0f, -30.0f, -60.0f };
    constexpr int stepSamples = 2400;
    auto buffer = TestSignals::noise (channels, stepSamples * static_cast<int> (std::size (levelsDb)), 1.0f, 3);

    for (int step = 0; step < static_cast<int> (std::size (levelsDb)); ++step)
        buffer.applyGain (step * stepSamples, stepSamples, juce::Decibels::decibelsToGain (levelsDb[step], -300.0f));

    return buffer;
}

struct Case
{
    const char* name;
    juce::AudioBuffer<float> (*signal)();
    size_t channels;
    float thresholdDb, ratio;
    bool sideChainOn;
    float detectorCoeff;
    int blockSize;

    friend void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }
};

const Case cases[] = {
    // Instant detector, one sample per block: every sample's envelope states are compared, so
    // a target the shortcut wrongly zeroed near an edge shows even where it is far below a bit
    // of the gain.
    { "ExpanderEdge", []
      { return levelSweep (-56.0f, -54.0f, 20000); },
      1,
      -20.5f,
      2.0f,
      false,
      1.0f,
      1 },
    { "KneeEdge", []
      { return levelSweep (-24.5f, -22.5f, 20000); },
      1,
      -20.5f,
      2.0f,
      false,
      1.0f,
      1 },
    { "KneeEdgeLowestThreshold", []
      { return levelSweep (-44.0f, -42.0f, 20000); },
      1,
      -40.0f,
      10.0f,
      false,
      1.0f,
      1 },
    { "WholeRangeSlowly", []
      { return levelSweep (-120.0f, 6.0f, 48000); },
      1,
      -10.0f,
      4.0f,
      false,
      1.0f,
      7 },
    // The detector as the stage runs it, over channel counts and block sizes that leave tails.
    { "StereoNoiseSideChain", []
      { return steppedNoise (2); },
      2,
      -20.5f,
      2.0f,
      true,
      onePole (0.005),
      512 },
    { "StereoNoiseOddBlocks", []
      { return steppedNoise (2); },
      2,
      -31.0f,
      4.0f,
      false,
      onePole (0.005),
      33 },
    { "MonoNoise", []
      { return steppedNoise (1); },
      1,
      -40.0f,
      10.0f,
      true,
      onePole (0.005),
      129 },
    { "ThreeChannels", []
      { return steppedNoise (3); },
      3,
      -16.0f,
      2.0f,
      true,
      onePole (0.005),
      64 },
};

class CompressorGainComputerMatchesItsPlainForm : public ::testing::TestWithParam<Case>
{
};
} // namespace

// The computer works row by row, four samples per step, and skips the logarithm inside the
// band where neither curve acts; all of it must leave every bit of the plain per-sample
// computation alone, with the shortcut and without.
TEST_P (CompressorGainComputerMatchesItsPlainForm, BitForBit)
{
    const auto& c = GetParam();
    const auto input = c.signal();
    const auto settings = settingsFor (c.thresholdDb, c.ratio, c.sideChainOn, c.detectorCoeff);
    const auto expected = reference (input, c.channels, settings, c.blockSize);

    for (const bool shortcut : { true, false })
    {
        SCOPED_TRACE (shortcut ? "dead-band shortcut on" : "dead-band shortcut off");
        const auto actual = run (input, c.channels, settings, c.blockSize, shortcut);
        EXPECT_EQ (firstDifference (actual.gains, expected.gains), -1);
        EXPECT_EQ (firstDifference (actual.largest, expected.largest), -1);
        EXPECT_EQ (firstDifference (actual.states, expected.states), -1);
    }

    // The sweeps must reach both curves, or the edges were never tested.
    if (c.blockSize == 1)
    {
        const auto acts = [&] (size_t which)
        {
            for (size_t i = which; i < expected.states.size(); i += 4)
                if (expected.states[i] > 0.0f)
                    return true;
            return false;
        };
        EXPECT_TRUE (acts (0) || acts (2));
    }
}

INSTANTIATE_TEST_SUITE_P (CompressorGainComputer,
                          CompressorGainComputerMatchesItsPlainForm,
                          ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<Case>& param)
                          { return std::string (param.param.name); });
