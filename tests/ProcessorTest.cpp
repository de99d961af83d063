#include "PluginProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

juce::AudioProcessor::BusesLayout layoutOf (const Set& input, const Set& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

std::unique_ptr<VelunoraAudioProcessor> preparedProcessor (double sampleRate, int blockSize, int channels = 2)
{
    auto processor = std::make_unique<VelunoraAudioProcessor>();
    const auto set = channels == 1 ? Set::mono() : Set::stereo();
    EXPECT_TRUE (processor->setBusesLayout (layoutOf (set, set)));
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}
} // namespace

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    VelunoraAudioProcessor processor;

    struct Case
    {
        Set input, output;
        bool accepted;
    };

    const Case cases[] { { Set::mono(), Set::mono(), true },
                         { Set::stereo(), Set::stereo(), true },
                         { Set::mono(), Set::stereo(), false },
                         { Set::stereo(), Set::mono(), false },
                         { Set::disabled(), Set::disabled(), false },
                         { Set::disabled(), Set::stereo(), false },
                         { Set::create5point1(), Set::create5point1(), false } };

    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (layoutOf (c.input, c.output)), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();

    // No buses at all counts as disabled on both sides.
    EXPECT_FALSE (processor.checkBusesLayoutSupported ({}));
}

TEST (Processor, DeclaresItsBusesAndCapabilities)
{
    VelunoraAudioProcessor processor;

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    const auto* input = processor.getBus (true, 0);
    const auto* output = processor.getBus (false, 0);
    ASSERT_NE (input, nullptr);
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (input->getName(), "Input");
    EXPECT_EQ (output->getName(), "Output");
    EXPECT_EQ (input->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (output->isEnabledByDefault());

    EXPECT_EQ (processor.getName(), "Velunora");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    EXPECT_EQ (processor.getNumPrograms(), 1);
    processor.setCurrentProgram (5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    EXPECT_TRUE (processor.getProgramName (7).isEmpty());
}

// The chain's latency is covered with every other setting in LatencyTest.
TEST (Processor, APreparationWithoutAUsableRateRunsAtTheFallbackRate)
{
    // A host that prepares with no rate and no block size gets the rate the standalone
    // application starts with, 44.1 kHz, and sub-blocks of one sample: the same output as a
    // processor prepared that way, finite, and audible once the first fade-in is over.
    auto processor = preparedProcessor (48000.0, 256);
    processor->prepareToPlay (0.0, 0);
    auto reference = preparedProcessor (44100.0, 1);

    auto buffer = TestSignals::noise (2, 4096, 0.5f);
    auto expected = buffer;
    TestSignals::processInBlocks (*processor, buffer, 64);
    TestSignals::processInBlocks (*reference, expected, 64);

    EXPECT_TRUE (TestSignals::bitIdentical (buffer, expected));
    EXPECT_TRUE (TestSignals::allFinite (buffer));
    EXPECT_GT (TestSignals::peak (buffer), 0.05f);
}

TEST (Processor, NonFiniteInputIsZeroedAndTheChainRestarts)
{
    struct Case
    {
        const char* name;
        float badValue;
    };

    const Case cases[] { { "NaN", std::numeric_limits<float>::quiet_NaN() },
                         { "+inf", std::numeric_limits<float>::infinity() },
                         { "-inf", -std::numeric_limits<float>::infinity() } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Reference: the same processor history, then a reset chain fed the cleaned block.
        auto reference = preparedProcessor (48000.0, 512);
        auto tested = preparedProcessor (48000.0, 512);

        auto warmUp = TestSignals::noise (2, 2048, 0.3f, 11);
        auto warmUpCopy = warmUp;
        TestSignals::processInBlocks (*tested, warmUp, 512);
        TestSignals::processInBlocks (*reference, warmUpCopy, 512);

        auto block = TestSignals::noise (2, 512, 0.3f, 12);
        auto cleaned = block;
        block.setSample (1, 100, c.badValue);
        cleaned.setSample (1, 100, 0.0f);

        // What the guard must do before processing: zero the bad sample only, reset, process.
        reference->prepareToPlay (48000.0, 512);

        juce::MidiBuffer midi;
        tested->processBlock (block, midi);
        reference->processBlock (cleaned, midi);

        EXPECT_TRUE (TestSignals::bitIdentical (block, cleaned));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));
    }
}

TEST (Processor, OverflowingSumOfFiniteSamplesResetsWithoutTouchingSamples)
{
    // Finite samples whose float sum overflows: the chain restarts, but no sample changes.
    auto block = TestSignals::noise (2, 512, 0.3f, 21);
    block.setSample (0, 10, 3.0e38f);
    block.setSample (1, 20, 3.0e38f);
    auto referenceBlock = block;

    auto tested = preparedProcessor (48000.0, 512);
    auto reference = preparedProcessor (48000.0, 512);

    auto warmUp = TestSignals::noise (2, 4096, 0.5f, 22);
    auto warmUpCopy = warmUp;
    TestSignals::processInBlocks (*tested, warmUp, 512);
    TestSignals::processInBlocks (*reference, warmUpCopy, 512);

    // The reference restarts from rest by preparing again, then gets the untouched block.
    reference->prepareToPlay (48000.0, 512);

    juce::MidiBuffer midi;
    tested->processBlock (block, midi);
    reference->processBlock (referenceBlock, midi);

    EXPECT_TRUE (TestSignals::bitIdentical (block, referenceBlock));
}

TEST (Processor, ZeroSampleBlocksChangeNoState)
{
    // Two processors with the same history, one of which also gets callbacks of zero samples:
    // no stage runs, no ramp moves, and the published gain reduction stays where it was, so the
    // next real callback comes out bit for bit the same.
    auto processor = preparedProcessor (44100.0, 128);
    auto twin = preparedProcessor (44100.0, 128);

    auto warmUp = TestSignals::sine (2, 4096, 44100.0, 440.0, 0.9f);
    auto warmUpCopy = warmUp;
    TestSignals::processInBlocks (*processor, warmUp, 128);
    TestSignals::processInBlocks (*twin, warmUpCopy, 128);
    const auto reduction = processor->getGainReductionDb();
    ASSERT_GT (reduction, 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;

    for (int i = 0; i < 10; ++i)
        processor->processBlock (empty, midi);

    EXPECT_EQ (processor->getGainReductionDb(), reduction);

    auto buffer = TestSignals::sine (2, 128, 44100.0, 440.0, 0.5f);
    auto expected = buffer;
    processor->processBlock (buffer, midi);
    twin->processBlock (expected, midi);

    EXPECT_TRUE (TestSignals::bitIdentical (buffer, expected));
    EXPECT_TRUE (TestSignals::allFinite (buffer));
}

TEST (Processor, LongCallbacksAreCutIntoPreparedSubBlocks)
{
    // Prepared for 512: one 1200-sample callback must equal callbacks of 512, 512 and 176.
    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto whole = preparedProcessor (48000.0, 512, channels);
        auto pieces = preparedProcessor (48000.0, 512, channels);

        auto input = TestSignals::noise (channels, 1200, 0.4f, 5);
        auto pieceInput = input;

        juce::MidiBuffer midi;
        whole->processBlock (input, midi);

        int start = 0;

        for (const auto length : { 512, 512, 176 })
        {
            juce::AudioBuffer<float> view (pieceInput.getArrayOfWritePointers(), channels, start, length);
            pieces->processBlock (view, midi);
            start += length;
        }

        EXPECT_TRUE (TestSignals::bitIdentical (input, pieceInput));
    }
}
