#include "AllocationCounter.h"
#include "PluginProcessor.h"
#include "StageHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using velunora::dsp::Context;
using velunora::dsp::VoiceChain;

/** What a case runs on the audio thread: the whole processor, or one stage of a prepared chain. */
class Subject
{
public:
    virtual ~Subject() = default;

    /** Moves the parameters before a callback. */
    virtual void moveParameters (int callback, juce::Random& random) = 0;

    /** True when moving the parameters is audio-thread work that the count must include. */
    virtual bool movesParametersOnTheAudioThread() const = 0;

    virtual void process (juce::AudioBuffer<float>& buffer) = 0;
};

/** The processor as a host drives it. Host automation goes through the parameter state, which
    may allocate on the message side; only the audio callback is counted, and it contains the
    chain's parameter step. */
class ProcessorSubject : public Subject
{
public:
    ProcessorSubject (double rate, int channels, int blockSize)
    {
        const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        EXPECT_TRUE (processor.setBusesLayout ({ { layout }, { layout } }));
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    void moveParameters (int, juce::Random& random) override
    {
        // A random point of each normalised range: every switch and choice flips about every
        // other callback, and every number jumps across its range.
        for (const auto* id : ParamIDs::all)
            processor.apvts.getParameter (id)->setValueNotifyingHost (random.nextFloat());
    }

    bool movesParametersOnTheAudioThread() const override { return false; }

    void process (juce::AudioBuffer<float>& buffer) override { processor.processBlock (buffer, midi); }

private:
    VelunoraAudioProcessor processor;
    juce::MidiBuffer midi;
};

/** One stage of a chain prepared at the defaults, with its own parameter calls. */
class StageSubject : public Subject
{
public:
    using Move = void (*) (VoiceChain&, int callback, juce::Random&);
    using Run = void (*) (VoiceChain&, const Context&);

    StageSubject (double rate, int channels, int blockSize, Move moveToUse, Run runToUse)
        : move (moveToUse)
        , run (runToUse)
    {
        chain->setParameters ({});
        chain->prepare (StageHarness::spec (rate, channels, blockSize));
    }

    void moveParameters (int callback, juce::Random& random) override { move (*chain, callback, random); }

    bool movesParametersOnTheAudioThread() const override { return true; }

    void process (juce::AudioBuffer<float>& buffer) override
    {
        juce::dsp::AudioBlock<float> block (buffer);
        run (*chain, Context (block));
    }

private:
    std::unique_ptr<VoiceChain> chain = std::make_unique<VoiceChain>();
    Move move;
    Run run;
};

enum class Target
{
    processor,
    inputConditioner,
    busCompressor,
    toneTilt,
    tubeSaturation,
    outputStage
};

const char* nameOf (Target target)
{
    switch (target)
    {
        case Target::processor:
            return "processor";
        case Target::inputConditioner:
            return "input conditioner";
        case Target::busCompressor:
            return "compressor";
        case Target::toneTilt:
            return "tone tilt";
        case Target::tubeSaturation:
            return "saturation";
        case Target::outputStage:
            return "output stage";
    }

    return "";
}

struct RealtimeCase
{
    Target target;
    double rate;
    int channels, preparedBlock;
    int callbackBlock; // 0: random lengths from 0 to twice the prepared size
    int callbacks;
};

// Switches flip every few dozen callbacks, so every crossfade starts, runs and settles.
std::unique_ptr<Subject> makeSubject (const RealtimeCase& c)
{
    const auto stage = [&c] (StageSubject::Move move, StageSubject::Run run)
    { return std::make_unique<StageSubject> (c.rate, c.channels, c.preparedBlock, move, run); };

    switch (c.target)
    {
        case Target::processor:
            return std::make_unique<ProcessorSubject> (c.rate, c.channels, c.preparedBlock);

        case Target::inputConditioner:
            return stage ([] (VoiceChain& chain, int i, juce::Random&)
                          { chain.inputConditioner.setEnabled ((i / 70) % 2 == 0); },
                          [] (VoiceChain& chain, const Context& context)
                          { chain.inputConditioner.process (context); });

        case Target::busCompressor:
            // Every parameter moves every block, and the side-chain corner crosses its off point.
            return stage ([] (VoiceChain& chain, int i, juce::Random&)
                          {
                              const auto f = static_cast<float> (i);
                              chain.busCompressor.setEnabled ((i / 50) % 2 == 0);
                              chain.busCompressor.setParameters (std::fmod (f * 0.7f, 100.0f), std::fmod (f * 1.3f, 100.0f), i % 3, std::fmod (f * 3.0f, 150.0f), 100.0f - std::fmod (f, 100.0f)); },
                          [] (VoiceChain& chain, const Context& context)
                          { chain.busCompressor.process (context); });

        case Target::toneTilt:
            return stage ([] (VoiceChain& chain, int i, juce::Random& random)
                          {
                              chain.toneTilt.setTilt (100.0f * random.nextFloat());
                              chain.toneTilt.setEnabled ((i / 50) % 2 == 0); },
                          [] (VoiceChain& chain, const Context& context)
                          { chain.toneTilt.process (context); });

        case Target::tubeSaturation:
            return stage ([] (VoiceChain& chain, int i, juce::Random& random)
                          { chain.tubeSaturation.setParameters ((i / 50) % 2 == 0, 100.0f * random.nextFloat(), (i / 30) % 2); },
                          [] (VoiceChain& chain, const Context& context)
                          { chain.tubeSaturation.process (context); });

        case Target::outputStage:
            return stage ([] (VoiceChain& chain, int i, juce::Random& random)
                          { chain.outputStage.setParameters (-24.0f + 36.0f * random.nextFloat(), (i / 50) % 2 == 0, -3.0f * random.nextFloat()); },
                          [] (VoiceChain& chain, const Context& context)
                          { chain.outputStage.process (context); });
    }

    return {};
}
} // namespace

// The audio thread never allocates and never locks: not in the processor's callback (guard,
// parameter step and chain), not in any stage while its parameters move, at any rate, layout,
// prepared size or callback length, including callbacks longer than the prepared size (cut
// into sub-blocks) and of zero samples. The input changes character every 40 callbacks, so
// the adaptive filters redesign as they go.
TEST (RealtimeSafety, NothingAllocatesOrLocksOnTheAudioThreadWhileEverythingMoves)
{
    if (! AllocationCounter::isActive())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";

    const RealtimeCase cases[] {
        { Target::processor, 22050.0, 2, 1, 1, 2205 },
        { Target::processor, 22050.0, 2, 4096, 4096, 40 },
        { Target::processor, 44100.0, 1, 64, 64, 200 },
        { Target::processor, 48000.0, 2, 512, 512, 200 },
        { Target::processor, 48000.0, 2, 256, 1000, 200 },
        { Target::processor, 96000.0, 1, 4096, 4096, 40 },
        { Target::processor, 192000.0, 2, 1, 1, 19200 },
        { Target::processor, 192000.0, 2, 4096, 4096, 40 },
        { Target::processor, 48000.0, 1, 512, 0, 200 },
        { Target::processor, 48000.0, 2, 512, 0, 200 },
        { Target::inputConditioner, 48000.0, 2, 512, 512, 400 },
        { Target::busCompressor, 48000.0, 2, 512, 512, 400 },
        { Target::toneTilt, 48000.0, 2, 512, 512, 400 },
        { Target::tubeSaturation, 48000.0, 2, 512, 512, 400 },
        { Target::outputStage, 48000.0, 2, 512, 512, 400 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << nameOf (c.target) << ", " << c.rate << " Hz, " << c.channels << " ch, prepared " << c.preparedBlock << ", callbacks of " << c.callbackBlock);

        auto subject = makeSubject (c);
        const auto longest = std::max (c.callbackBlock, 2 * c.preparedBlock);
        const juce::AudioBuffer<float> sources[] { TestSignals::sine (c.channels, longest, c.rate, 1000.0, 0.14f),
                                                   TestSignals::noise (c.channels, longest, 0.55f, 3),
                                                   TestSignals::sine (c.channels, longest, c.rate, 80.0, 0.7f) };
        juce::AudioBuffer<float> work (c.channels, longest);
        juce::Random random (static_cast<juce::int64> (c.rate) + c.callbackBlock + static_cast<int> (c.target));
        AllocationCounter::Counts total;
        bool finite = true;

        for (int n = 0; n < c.callbacks; ++n)
        {
            const auto length = c.callbackBlock > 0 ? c.callbackBlock : random.nextInt (longest + 1);
            juce::AudioBuffer<float> callback (work.getArrayOfWritePointers(), c.channels, 0, length);
            const auto& source = sources[(n / 40) % 3];

            for (int ch = 0; ch < c.channels; ++ch)
                callback.copyFrom (ch, 0, source, ch, 0, length);

            if (! subject->movesParametersOnTheAudioThread())
                subject->moveParameters (n, random);

            AllocationCounter::Scope scope;

            if (subject->movesParametersOnTheAudioThread())
                subject->moveParameters (n, random);

            subject->process (callback);
            const auto counts = scope.counts();
            total.allocations += counts.allocations;
            total.locks += counts.locks;

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < length; ++i)
                    finite = finite && std::isfinite (callback.getSample (ch, i));
        }

        EXPECT_EQ (total.allocations, 0u);
        EXPECT_EQ (total.locks, 0u);
        EXPECT_TRUE (finite);
    }
}

TEST (RealtimeSafety, AllocationCounterSeesAllocationsAndLocks)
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
