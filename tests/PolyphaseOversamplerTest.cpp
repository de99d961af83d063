#include "dsp/blocks/PolyphaseOversampler.h"
#include "dsp/blocks/DcBlocker.h"
#include "dsp/blocks/PlainPolyphaseOversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using velunora::dsp::PlainPolyphaseOversampler;
using velunora::dsp::PolyphaseOversampler;

namespace
{
using FrameworkOversampler = juce::dsp::Oversampling<float>;

/** Any change of arithmetic, order or state handling shows up as a differing bit somewhere. */
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

struct Signal
{
    const char* name;
    float level; // noise amplitude
    float impulseOdds; // chance of a full-scale impulse per sample
};

/** Index of the first sample of a channel whose bits differ between two blocks, or -1. */
int firstDifference (const juce::dsp::AudioBlock<float>& a, const juce::dsp::AudioBlock<float>& b, size_t ch, size_t numSamples)
{
    for (size_t i = 0; i < numSamples; ++i)
        if (! sameBits (a.getSample (static_cast<int> (ch), static_cast<int> (i)), b.getSample (static_cast<int> (ch), static_cast<int> (i))))
            return static_cast<int> (i);

    return -1;
}

/** Feeds the framework's oversampler, the plain form and the fast one the same blocks of random
    length, shapes the oversampled signal the same way in all three (a curve, so the way down sees
    content above the base band), resets them part way, and compares every sample bit for bit, up
    and down: the plain form with the framework's, the fast form with the plain one. */
void expectIdenticalToFramework (size_t channels, size_t maxBlock, const Signal& signal, unsigned seed)
{
    FrameworkOversampler framework (channels, 2, FrameworkOversampler::filterHalfBandPolyphaseIIR, true, false);
    framework.initProcessing (maxBlock);
    PlainPolyphaseOversampler plain;
    plain.prepare (channels, maxBlock);
    PolyphaseOversampler paired;
    paired.prepare (channels, maxBlock);

    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-signal.level, signal.level);
    std::uniform_real_distribution<float> chance (0.0f, 1.0f);
    // The framework's oversampler asserts on empty blocks, so lengths start at 1.
    std::uniform_int_distribution<size_t> blockLength (1, maxBlock);

    juce::AudioBuffer<float> input (static_cast<int> (channels), static_cast<int> (maxBlock));
    juce::AudioBuffer<float> plainCopy (static_cast<int> (channels), static_cast<int> (maxBlock));
    juce::AudioBuffer<float> ours (static_cast<int> (channels), static_cast<int> (maxBlock));
    const auto shape = [] (juce::dsp::AudioBlock<float> block)
    {
        for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
            for (size_t i = 0; i < block.getNumSamples(); ++i)
                block.getChannelPointer (ch)[i] = std::tanh (2.5f * block.getChannelPointer (ch)[i] + 0.2f) - 0.19737533f;
    };

    size_t compared = 0;

    for (int blockIndex = 0; blockIndex < 400; ++blockIndex)
    {
        if (blockIndex == 250)
        {
            framework.reset();
            plain.reset();
            paired.reset();
        }

        // After a loud stretch, a long quiet one lets the states decay into the snapping range.
        const auto quiet = blockIndex > 150 && blockIndex < 250;
        const auto numSamples = blockLength (random);

        for (size_t ch = 0; ch < channels; ++ch)
            for (size_t i = 0; i < numSamples; ++i)
            {
                auto x = quiet ? 1.0e-9f * noise (random) : noise (random);

                if (! quiet && chance (random) < signal.impulseOdds)
                    x = chance (random) < 0.5f ? 1.0f : -1.0f;

                input.setSample (static_cast<int> (ch), static_cast<int> (i), x);
            }

        for (size_t ch = 0; ch < channels; ++ch)
        {
            plainCopy.copyFrom (static_cast<int> (ch), 0, input, static_cast<int> (ch), 0, static_cast<int> (numSamples));
            ours.copyFrom (static_cast<int> (ch), 0, input, static_cast<int> (ch), 0, static_cast<int> (numSamples));
        }

        auto frameworkBlock = juce::dsp::AudioBlock<float> (input).getSubBlock (0, numSamples);
        auto plainBlock = juce::dsp::AudioBlock<float> (plainCopy).getSubBlock (0, numSamples);
        auto ourBlock = juce::dsp::AudioBlock<float> (ours).getSubBlock (0, numSamples);

        const auto frameworkUp = framework.processSamplesUp (frameworkBlock);
        const auto plainUp = plain.processSamplesUp (plainBlock);
        const auto ourUp = paired.processSamplesUp (ourBlock);
        ASSERT_EQ (plainUp.getNumSamples(), frameworkUp.getNumSamples());
        ASSERT_EQ (ourUp.getNumSamples(), frameworkUp.getNumSamples());
        ASSERT_EQ (plainUp.getNumChannels(), channels);
        ASSERT_EQ (ourUp.getNumChannels(), channels);

        for (size_t ch = 0; ch < channels; ++ch)
        {
            ASSERT_EQ (firstDifference (plainUp, frameworkUp, ch, frameworkUp.getNumSamples()), -1) << "up, plain form, block " << blockIndex << " channel " << ch;
            ASSERT_EQ (firstDifference (ourUp, plainUp, ch, frameworkUp.getNumSamples()), -1) << "up, fast form, block " << blockIndex << " channel " << ch;
        }

        shape (frameworkUp);
        shape (plainUp);
        shape (ourUp);
        framework.processSamplesDown (frameworkBlock);
        plain.processSamplesDown (plainBlock);
        paired.processSamplesDown (ourBlock);

        for (size_t ch = 0; ch < channels; ++ch)
        {
            ASSERT_EQ (firstDifference (plainBlock, frameworkBlock, ch, numSamples), -1) << "down, plain form, block " << blockIndex << " channel " << ch;
            ASSERT_EQ (firstDifference (ourBlock, plainBlock, ch, numSamples), -1) << "down, fast form, block " << blockIndex << " channel " << ch;
            compared += numSamples;
        }
    }

    EXPECT_GT (compared, 400 * maxBlock * channels / 4);
}
} // namespace

// The plain form is the framework's arithmetic written out; the fast form must give its bits.
TEST (PolyphaseOversampler, PlainFormMatchesTheFrameworksAndFastFormMatchesThePlainBitForBit)
{
    const Signal signals[] { { "noise", 1.0f, 0.0f },
                             { "quiet noise with impulses", 1.0e-3f, 0.01f },
                             { "hot noise", 4.0f, 0.0f } };

    for (size_t channels : { 1u, 2u, 3u })
        for (size_t maxBlock : { 1u, 7u, 512u })
            for (const auto& signal : signals)
            {
                SCOPED_TRACE (testing::Message() << channels << " channels, blocks up to " << maxBlock << ", " << signal.name);
                expectIdenticalToFramework (channels, maxBlock, signal, static_cast<unsigned> (channels * 1000 + maxBlock));
            }
}

namespace
{
/** Runs a decaying tail through both oversamplers, compares every sample bit for bit, and returns
    the first block after the impulse whose output is exact zero (-1 if none is). */
int tailsFirstSilentBlock()
{
    FrameworkOversampler framework (2, 2, FrameworkOversampler::filterHalfBandPolyphaseIIR, true, false);
    framework.initProcessing (64);
    PolyphaseOversampler paired;
    paired.prepare (2, 64);

    juce::AudioBuffer<float> a (2, 64), b (2, 64);
    int firstZeroBlock = -1;

    for (int blockIndex = 0; blockIndex < 400; ++blockIndex)
    {
        a.clear();

        if (blockIndex == 0)
            a.setSample (0, 0, 1.0e-6f), a.setSample (1, 3, -1.0e-6f);

        b.makeCopyOf (a);
        auto blockA = juce::dsp::AudioBlock<float> (a);
        auto blockB = juce::dsp::AudioBlock<float> (b);
        framework.processSamplesUp (blockA);
        framework.processSamplesDown (blockA);
        paired.processSamplesUp (blockB);
        paired.processSamplesDown (blockB);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
            {
                EXPECT_TRUE (sameBits (a.getSample (ch, i), b.getSample (ch, i))) << "block " << blockIndex;
                if (! sameBits (a.getSample (ch, i), b.getSample (ch, i)))
                    return -1;
            }

        const auto silent = ! (a.getMagnitude (0, 64) > 0.0f);

        if (firstZeroBlock < 0 && blockIndex > 0 && silent)
            firstZeroBlock = blockIndex;

        // Once silent, silent for good: no state is left to wake up.
        EXPECT_TRUE (firstZeroBlock < 0 || silent) << "block " << blockIndex << " after silence at block " << firstZeroBlock;
    }

    return firstZeroBlock;
}
} // namespace

TEST (PolyphaseOversampler, DecayingTailMatchesTheFrameworksAndFallsSilent)
{
    // As the processor runs it, with denormals flushed: on every platform the tail reaches exact
    // zero, sample for sample where the framework's does.
    {
        const juce::ScopedNoDenormals flushed;
        const auto silentAt = tailsFirstSilentBlock();
        EXPECT_GT (silentAt, 0) << "with denormals flushed, the tail never fell silent";
    }

    // Without the flush. Where the framework clears tiny filter states after every block (it
    // does so on Intel processors only), ours does too, so the tail reaches exact zero at the
    // same sample; elsewhere both let the states decay through the denormal range alike.
    float probe = 1.0e-9f;
    juce::dsp::util::snapToZero (probe);
    const bool frameworkSnaps = std::fpclassify (probe) == FP_ZERO;

    const auto silentAt = tailsFirstSilentBlock();

    if (frameworkSnaps)
    {
        EXPECT_GT (silentAt, 0) << "the tail never reached exact zero, so snapping was not exercised";
    }
}

// A hook on the way down (the DC blocker's step, as the saturation uses it) must give what the
// way down followed by the blocker over the block gives, whether the fused loops run or the plain
// form (what designs of other section counts get).
TEST (PolyphaseOversampler, HookOnTheWayDownMatchesTheSeparatePass)
{
    for (const bool fused : { true, false })
    {
        SCOPED_TRACE (fused ? "stages fused" : "plain form");
        PolyphaseOversampler hooked, separate;

        for (auto* o : { &hooked, &separate })
        {
            o->setFusedStages (fused);
            o->prepare (2, 64);
        }

        velunora::dsp::DcBlocker hookedBlocker, separateBlocker;
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        juce::AudioBuffer<float> a (2, 64), b (2, 64);

        for (int blockIndex = 0; blockIndex < 50; ++blockIndex)
        {
            const auto numSamples = static_cast<size_t> (1 + blockIndex % 64);

            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < numSamples; ++i)
                    a.setSample (ch, static_cast<int> (i), 0.3f + noise (random));

            b.makeCopyOf (a);
            auto blockA = juce::dsp::AudioBlock<float> (a).getSubBlock (0, numSamples);
            auto blockB = juce::dsp::AudioBlock<float> (b).getSubBlock (0, numSamples);

            hooked.processSamplesUp (blockA);
            auto step = hookedBlocker.beginPair();
            hooked.processSamplesDown (blockA, step);
            hookedBlocker.endPair (step);

            separate.processSamplesUp (blockB);
            separate.processSamplesDown (blockB);
            separateBlocker.process (blockB, 2);

            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < numSamples; ++i)
                    ASSERT_TRUE (sameBits (blockA.getSample (ch, static_cast<int> (i)), blockB.getSample (ch, static_cast<int> (i))))
                        << "block " << blockIndex << " channel " << ch << " sample " << i;
        }
    }
}
