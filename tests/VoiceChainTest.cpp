#include "dsp/VoiceChain.h"
#include "StageHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

using velunora::dsp::ChainParameters;
using velunora::dsp::VoiceChain;

TEST (VoiceChain, PreparationLeavesNoTraceOfItsWarmUp)
{
    // prepare runs a block through the chain so the first callback finds everything warm; none
    // of it may be audible. Reference: the same stages prepared one by one, never through the
    // chain's prepare, run in the chain's order. Loud bursts, the conditioner on and a moving
    // curve make every state and ramp matter.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256, channels = 2;
    const auto spec = StageHarness::spec (rate, channels, blockSize);

    ChainParameters parameters;
    parameters.preOn = 1.0f;

    VoiceChain chain, reference;
    chain.setParameters (parameters);
    reference.setParameters (parameters);
    chain.prepare (spec);
    reference.inputConditioner.prepare (spec);
    reference.busCompressor.prepare (spec);
    reference.toneTilt.prepare (spec);
    reference.tubeSaturation.prepare (spec);
    reference.outputStage.prepare (spec);

    auto input = TestSignals::noise (channels, 200 * blockSize, 0.05f, 3);
    const auto burst = TestSignals::noise (channels, 4800, 1.5f, 4);

    for (int ch = 0; ch < channels; ++ch)
        input.copyFrom (ch, 12000, burst, ch, 0, burst.getNumSamples());

    auto fromChain = input;
    auto fromStages = input;
    juce::AudioBuffer<float> block (channels, blockSize);

    for (int start = 0, index = 0; start < input.getNumSamples(); start += blockSize, ++index)
    {
        parameters.satType = index == 40 ? 1.0f : parameters.satType;
        chain.setParameters (parameters);
        reference.setParameters (parameters);

        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, fromChain, ch, start, blockSize);

        chain.process (block);

        for (int ch = 0; ch < channels; ++ch)
            fromChain.copyFrom (ch, start, block, ch, 0, blockSize);

        auto stages = juce::dsp::AudioBlock<float> (fromStages).getSubBlock (static_cast<size_t> (start), blockSize);
        const juce::dsp::ProcessContextReplacing<float> context (stages);
        reference.inputConditioner.process (context);
        reference.busCompressor.process (context);
        reference.toneTilt.process (context);
        reference.tubeSaturation.process (context);
        reference.outputStage.process (context);
    }

    EXPECT_GT (TestSignals::peak (fromChain), 0.1f);
    EXPECT_TRUE (TestSignals::bitIdentical (fromChain, fromStages)) << "largest difference " << TestSignals::maxDifference (fromChain, fromStages);
}

TEST (VoiceChain, ChannelsBeyondThePreparedCountAreLeftUntouched)
{
    // The chain never hands a stage more channels than it was prepared for: with a block wider
    // than that, the prepared channels come out as a chain of that width gives them, and the
    // rest exactly as they went in.
    struct Case
    {
        int prepared, given;
    };

    for (const auto& c : { Case { 1, 2 }, Case { 2, 3 }, Case { 1, 4 } })
    {
        SCOPED_TRACE (testing::Message() << "prepared for " << c.prepared << ", given " << c.given);
        constexpr double rate = 48000.0;
        constexpr int blockSize = 256;

        ChainParameters parameters;
        parameters.preOn = 1.0f;
        VoiceChain wide, exact;

        for (auto* chain : { &wide, &exact })
        {
            chain->setParameters (parameters);
            chain->prepare (StageHarness::spec (rate, c.prepared, blockSize));
        }

        const auto input = TestSignals::noise (c.given, 20 * blockSize, 0.8f, 9);
        auto fromWide = input;
        juce::AudioBuffer<float> fromExact (c.prepared, input.getNumSamples());

        for (int ch = 0; ch < c.prepared; ++ch)
            fromExact.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> wideBlock (fromWide.getArrayOfWritePointers(), c.given, start, blockSize);
            juce::AudioBuffer<float> exactBlock (fromExact.getArrayOfWritePointers(), c.prepared, start, blockSize);
            wide.setParameters (parameters);
            exact.setParameters (parameters);
            wide.process (wideBlock);
            exact.process (exactBlock);
        }

        for (int ch = 0; ch < c.given; ++ch)
        {
            const auto& expected = ch < c.prepared ? fromExact : input;
            EXPECT_EQ (std::memcmp (fromWide.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * static_cast<size_t> (input.getNumSamples())), 0) << "channel " << ch;
        }

        EXPECT_GT (fromWide.getMagnitude (0, 0, fromWide.getNumSamples()), 0.1f);
        EXPECT_FALSE (StageHarness::sameBits (fromWide.getSample (0, 5000), input.getSample (0, 5000))) << "the prepared channels are processed";
    }
}
