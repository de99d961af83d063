#include "AllocationCounter.h"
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

TEST (Processor, ReportsTheSameLatencyAfterRepeatedPreparation)
{
    auto processor = preparedProcessor (48000.0, 256);
    const auto first = processor->getLatencySamples();
    EXPECT_GE (first, 0);

    processor->prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor->getLatencySamples(), first);

    // A host that prepares without a usable rate still gets a working, finite processor.
    processor->prepareToPlay (0.0, 0);
    auto buffer = TestSignals::noise (2, 64, 0.5f);
    TestSignals::processInBlocks (*processor, buffer, 64);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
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

TEST (Processor, ZeroSampleBlocksAreHarmless)
{
    auto processor = preparedProcessor (44100.0, 128);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;

    for (int i = 0; i < 10; ++i)
        processor->processBlock (empty, midi);

    auto buffer = TestSignals::sine (2, 128, 44100.0, 440.0, 0.5f);
    processor->processBlock (buffer, midi);
    EXPECT_TRUE (std::isfinite (buffer.getSample (0, 127)));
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

TEST (Processor, ProcessBlockNeitherAllocatesNorLocks)
{
    if (! AllocationCounter::isActive())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    juce::Random random (99);

    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto processor = preparedProcessor (48000.0, 512, channels);
        auto buffer = TestSignals::noise (channels, 1024, 0.5f, 3);
        juce::MidiBuffer midi;

        AllocationCounter::Counts total;

        for (int block = 0; block < 200; ++block)
        {
            // Parameters move between callbacks, as host automation does.
            for (const auto* id : ParamIDs::all)
            {
                auto* parameter = processor->apvts.getParameter (id);
                parameter->setValueNotifyingHost (random.nextFloat());
            }

            const auto length = random.nextInt (1025);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, 0, length);

            AllocationCounter::Scope scope;
            processor->processBlock (view, midi);
            const auto counts = scope.counts();
            total.allocations += counts.allocations;
            total.locks += counts.locks;
        }

        EXPECT_EQ (total.allocations, 0u);
        EXPECT_EQ (total.locks, 0u);
    }
}

TEST (Processor, AllocationCounterSeesAllocationsAndLocks)
{
    if (! AllocationCounter::isActive())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    // The counter itself must work, or the zero counts above would prove nothing.
    AllocationCounter::Scope scope;
    auto* memory = std::malloc (16);
    asm volatile(""
                 :
                 : "r"(memory)
                 : "memory"); // keep the compiler from eliding the pair
    std::free (memory);
    auto vector = std::make_unique<std::vector<int>> (100);
    std::mutex mutex;
    {
        const std::lock_guard<std::mutex> lock (mutex);
    }
    EXPECT_GE (scope.counts().allocations, 3u);
    EXPECT_GE (scope.counts().bytes, 100 * sizeof (int));
    EXPECT_GE (scope.counts().locks, 1u);
}
