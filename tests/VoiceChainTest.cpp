#include "dsp/VoiceChain.h"
#include "StageRunner.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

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
    const auto spec = StageRunner::spec (rate, blockSize, channels);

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
    reference.prepareOutputStage (spec);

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
        reference.processOutputStage (context);
    }

    EXPECT_GT (TestSignals::peak (fromChain), 0.1f);
    EXPECT_TRUE (TestSignals::bitIdentical (fromChain, fromStages)) << "largest difference " << TestSignals::maxDifference (fromChain, fromStages);
}
