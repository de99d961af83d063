#include "AllocationCounter.h"
#include "PluginProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

TEST (RealtimeSafety, ProcessBlockNeverAllocatesOrLocksWhileEveryParameterMoves)
{
    if (! AllocationCounter::isActive())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";

    struct Case
    {
        double fs;
        int channels, preparedBlock, callbackBlock;
    };
    // Callbacks longer than the prepared size exercise the chain's sub-blocks.
    const Case cases[] { { 22050.0, 2, 1, 1 }, { 22050.0, 2, 4096, 4096 }, { 44100.0, 1, 64, 64 }, { 48000.0, 2, 512, 512 }, { 48000.0, 2, 256, 1000 }, { 96000.0, 1, 4096, 4096 }, { 192000.0, 2, 1, 1 }, { 192000.0, 2, 4096, 4096 } };

    for (const auto& c : cases)
    {
        VelunoraAudioProcessor processor;
        const auto layout = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (processor.setBusesLayout ({ { layout }, { layout } }));
        processor.prepareToPlay (c.fs, c.preparedBlock);

        // Enough callbacks to cross every 8 to 20 ms ramp many times.
        const auto callbacks = std::max (40, static_cast<int> (0.1 * c.fs) / c.callbackBlock);
        const auto source = TestSignals::noise (c.channels, c.callbackBlock, 0.7f);
        juce::AudioBuffer<float> buffer (c.channels, c.callbackBlock);
        juce::MidiBuffer midi;
        juce::Random random (static_cast<juce::int64> (c.fs) + c.callbackBlock);
        AllocationCounter::Counts total;

        for (int n = 0; n < callbacks; ++n)
        {
            // Parameter changes go through the parameter state, which may allocate on the
            // message side; only the audio callback is counted.
            const auto flip = [&] (const char* id)
            { TestSignals::setParameter (processor, id, random.nextBool() ? 1.0f : 0.0f); };
            flip ("pre_on");
            flip ("comp_on");
            flip ("tone_on");
            flip ("sat_on");
            flip ("sat_type");
            flip ("out_limiter");
            TestSignals::setParameter (processor, "tone_tilt", 100.0f * random.nextFloat());
            TestSignals::setParameter (processor, "sat_warmth", 100.0f * random.nextFloat());
            TestSignals::setParameter (processor, "out_gain", -24.0f + 36.0f * random.nextFloat());
            TestSignals::setParameter (processor, "out_ceiling", -3.0f * random.nextFloat());
            TestSignals::setParameter (processor, "comp_amount", 100.0f * random.nextFloat());
            TestSignals::setParameter (processor, "comp_make", 100.0f * random.nextFloat());
            TestSignals::setParameter (processor, "comp_ratio", static_cast<float> (random.nextInt (3)));
            TestSignals::setParameter (processor, "comp_sc_hpf", 150.0f * random.nextFloat());
            TestSignals::setParameter (processor, "comp_mix", 100.0f * random.nextFloat());

            buffer.makeCopyOf (source, true);
            AllocationCounter::Scope scope;
            processor.processBlock (buffer, midi);
            const auto counts = scope.counts();
            total.allocations += counts.allocations;
            total.locks += counts.locks;
        }

        EXPECT_EQ (total.allocations, 0u) << "fs " << c.fs << ", block " << c.callbackBlock;
        EXPECT_EQ (total.locks, 0u) << "fs " << c.fs << ", block " << c.callbackBlock;
        EXPECT_TRUE (std::isfinite (TestSignals::peak (buffer)));
    }
}
