#include "dsp/blocks/ProtectionLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using velunora::dsp::ProtectionLimiter;

namespace
{
using Context = juce::dsp::ProcessContextReplacing<float>;

struct Signal
{
    const char* name;
    float level; // noise amplitude, and the peak of the voiced part
    float impulseOdds; // chance of an impulse of 4 x level per sample
    bool voiced; // a 140 Hz tone under a 3 Hz syllable envelope, so envelopes rise and fall
};

struct Case
{
    Signal signal;
    float thresholdDb;
    float releaseMs;
    size_t channels;
    double sampleRate;
    size_t maxBlock;
};

/** Runs the framework's limiter and ours on the same blocks of random length (1 to maxBlock),
    with the threshold moved a quarter of the way in and the release half way (so the make-up ramp runs
    and both stages' settings change mid-stream), a reset three quarters of the way in, and compares every output
    sample bit for bit. Counts the samples that differ (printing the first) and, so a case cannot
    pass with both limiters idle, the samples the framework's limiter pulled down by more than 1 dB
    against the input times its make-up gain. */
struct Outcome
{
    size_t differing = 0, limited = 0;
};

Outcome compareWithFramework (const Case& c, unsigned seed)
{
    const juce::dsp::ProcessSpec spec { c.sampleRate, static_cast<juce::uint32> (c.maxBlock), static_cast<juce::uint32> (c.channels) };
    juce::dsp::Limiter<float> framework;
    ProtectionLimiter ours;

    // Settings before preparation too, as the chain's parameter step may make them.
    framework.setThreshold (c.thresholdDb);
    ours.setThreshold (c.thresholdDb);
    framework.prepare (spec);
    ours.prepare (spec);
    framework.setRelease (c.releaseMs);
    ours.setRelease (c.releaseMs);

    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-c.signal.level, c.signal.level);
    std::uniform_real_distribution<float> chance (0.0f, 1.0f);
    std::uniform_int_distribution<size_t> blockLength (1, c.maxBlock);

    juce::AudioBuffer<float> a (static_cast<int> (c.channels), static_cast<int> (c.maxBlock));
    juce::AudioBuffer<float> b (static_cast<int> (c.channels), static_cast<int> (c.maxBlock));
    const auto total = static_cast<size_t> (0.3 * c.sampleRate);
    // The framework's make-up: 10^(0.1875) / threshold as a gain; 0.9 of it is taken as "pulled down".
    const auto makeup = std::pow (10.0f, 0.1875f) * std::pow (10.0f, -c.thresholdDb / 20.0f);
    juce::AudioBuffer<float> inputs (static_cast<int> (c.channels), static_cast<int> (c.maxBlock));
    size_t position = 0;
    Outcome outcome;

    bool moved = false, released = false, wasReset = false;

    while (position < total)
    {
        if (! moved && position >= total / 4)
        {
            framework.setThreshold (c.thresholdDb - 2.5f);
            ours.setThreshold (c.thresholdDb - 2.5f);
            moved = true;
        }

        if (! released && position >= total / 2)
        {
            framework.setRelease (0.5f * c.releaseMs);
            ours.setRelease (0.5f * c.releaseMs);
            released = true;
        }

        if (! wasReset && position >= 3 * total / 4)
        {
            framework.reset();
            ours.reset();
            wasReset = true;
        }

        const auto length = blockLength (random);

        for (size_t ch = 0; ch < c.channels; ++ch)
        {
            for (size_t i = 0; i < length; ++i)
            {
                const auto t = static_cast<double> (position + i) / c.sampleRate;
                auto x = noise (random);

                if (c.signal.voiced)
                    x = static_cast<float> (c.signal.level * (0.5 + 0.5 * std::sin (6.0 * juce::MathConstants<double>::pi * t))
                                            * std::sin (280.0 * juce::MathConstants<double>::pi * t + 0.3 * static_cast<double> (ch)))
                        + 0.05f * x;

                if (chance (random) < c.signal.impulseOdds)
                    x = 4.0f * c.signal.level * (chance (random) < 0.5f ? -1.0f : 1.0f);

                inputs.setSample (static_cast<int> (ch), static_cast<int> (i), x);
                a.setSample (static_cast<int> (ch), static_cast<int> (i), x);
                b.setSample (static_cast<int> (ch), static_cast<int> (i), x);
            }
        }

        auto blockA = juce::dsp::AudioBlock<float> (a).getSubBlock (0, length);
        auto blockB = juce::dsp::AudioBlock<float> (b).getSubBlock (0, length);
        framework.process (Context (blockA));
        ours.process (Context (blockB));

        for (size_t ch = 0; ch < c.channels; ++ch)
        {
            for (size_t i = 0; i < length; ++i)
            {
                const auto x = blockA.getSample (static_cast<int> (ch), static_cast<int> (i));
                const auto y = blockB.getSample (static_cast<int> (ch), static_cast<int> (i));

                if (std::memcmp (&x, &y, sizeof (float)) != 0 && outcome.differing++ == 0)
                    ADD_FAILURE() << c.signal.name << ": first difference at sample " << position + i << ", channel " << ch << ": framework "
                                  << x << ", ours " << y;

                if (std::abs (x) < 0.9f * makeup * std::abs (inputs.getSample (static_cast<int> (ch), static_cast<int> (i))))
                    ++outcome.limited;
            }
        }

        position += length;
    }

    return outcome;
}
} // namespace

// The table crosses signals that stay under, cross and far exceed both stages' thresholds with
// thresholds from 0 to -12 dB, three releases, mono, stereo and an odd third channel (a pair and
// a lone channel), rates whose second-stage attack coefficient is 0 in float (44.1 and 48 kHz)
// and one where it is not (192 kHz), and blocks of 1 to 512 samples.
TEST (ProtectionLimiter, MatchesTheFrameworksLimiterBitForBit)
{
    const Signal signals[] = {
        { "quiet noise, under both stages", 0.05f, 0.0f, false },
        { "voice-like, around the first stage's threshold", 0.5f, 0.0005f, true },
        { "loud voice-like with impulses", 2.0f, 0.002f, true },
        { "loud noise, far over both stages", 8.0f, 0.01f, false },
    };
    const float thresholds[] = { 0.0f, -1.0f, -3.0f, -12.0f };
    const float releases[] = { 100.0f, 5.0f, 700.0f };
    const size_t channelCounts[] = { 1, 2, 3 };
    const double rates[] = { 44100.0, 48000.0, 192000.0 };
    const size_t blocks[] = { 1, 37, 512 };
    unsigned seed = 1;
    size_t cases = 0;

    for (const auto& signal : signals)
        for (const auto threshold : thresholds)
            for (const auto channels : channelCounts)
                for (const auto rate : rates)
                    for (const auto maxBlock : blocks)
                    {
                        // Releases rotate through the cases rather than multiplying them.
                        const Case c { signal, threshold, releases[seed % 3], channels, rate, maxBlock };
                        const auto outcome = compareWithFramework (c, seed++);
                        EXPECT_EQ (outcome.differing, 0u)
                            << signal.name << ", threshold " << threshold << " dB, release " << c.releaseMs << " ms, " << channels
                            << " channels, " << rate << " Hz, blocks up to " << maxBlock;

                        if (signal.level >= 2.0f)
                        {
                            EXPECT_GT (outcome.limited, 1000u) << signal.name << ", threshold " << threshold << " dB";
                        }

                        ++cases;
                    }

    EXPECT_EQ (cases, 432u);
}
