#include "AllocationCounter.h"
#include "PluginProcessor.h"
#include "StageHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// What the plug-in wrappers call to create the processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
const double sampleRates[] { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
const int preparedBlockSizes[] { 1, 7, 32, 512, 4096 };
const char* const switches[] { ParamIDs::preOn, ParamIDs::compOn, ParamIDs::toneOn, ParamIDs::satOn, ParamIDs::outLimiter };

// The limiter's on/off crossfade.
constexpr double limiterCrossfadeSeconds = 0.008;

std::unique_ptr<VelunoraAudioProcessor> createAsHostsDo (int channels)
{
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto* velunora = dynamic_cast<VelunoraAudioProcessor*> (created.get());

    if (velunora == nullptr)
        return {};

    created.release();
    std::unique_ptr<VelunoraAudioProcessor> processor (velunora);
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    if (! processor->setBusesLayout ({ { layout }, { layout } }))
        return {};

    return processor;
}

void prepareAsHostsDo (juce::AudioProcessor& processor, double rate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}

enum class Input
{
    silence,
    noise,
    burstThenSilence,
    dc,
    impulse,
    square
};
const Input inputs[] { Input::silence, Input::noise, Input::burstThenSilence, Input::dc, Input::impulse, Input::square };

/** One input kind over a segment; the square runs at 100 Hz whatever the rate. */
void fillSegment (juce::AudioBuffer<float>& buffer, int start, int length, Input kind, double rate, juce::Random& random)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* samples = buffer.getWritePointer (ch, start);

        for (int i = 0; i < length; ++i)
        {
            float value = 0.0f;

            switch (kind)
            {
                case Input::silence:
                    break;
                case Input::noise:
                    value = 0.5f * (2.0f * random.nextFloat() - 1.0f);
                    break;
                case Input::burstThenSilence: // +12 dB over full scale for the first quarter
                    value = i < length / 4 ? 4.0f * (2.0f * random.nextFloat() - 1.0f) : 0.0f;
                    break;
                case Input::dc:
                    value = 0.9f;
                    break;
                case Input::impulse:
                    value = i == 0 ? 1.0f : 0.0f;
                    break;
                case Input::square:
                    value = std::fmod (static_cast<double> (i) * 100.0 / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
                    break;
            }

            samples[i] = value;
        }
    }
}

/** Moves one parameter to a random value of its range (switches and choices included). */
void randomise (VelunoraAudioProcessor& processor, const char* id, juce::Random& random)
{
    auto* parameter = processor.apvts.getParameter (id);
    const auto steps = parameter->getNumSteps();

    if (steps > 1 && steps < 16)
        parameter->setValueNotifyingHost (static_cast<float> (random.nextInt (steps)) / static_cast<float> (steps - 1));
    else
        parameter->setValueNotifyingHost (random.nextFloat());
}

double decibelsToGain (double db) { return std::pow (10.0, db / 20.0); }
} // namespace

//==============================================================================
TEST (Battery, EveryRateBlockSizeLayoutAndInputStaysFiniteBoundedAndRealtimeSafe)
{
    const auto counting = AllocationCounter::isActive();

    for (const auto channels : { 1, 2 })
    {
        for (const auto prepared : preparedBlockSizes)
        {
            // One processor per layout and block size, prepared again at every rate without
            // releaseResources in between, as hosts do when the session rate changes.
            auto processor = createAsHostsDo (channels);
            ASSERT_NE (processor, nullptr);
            juce::Random random (channels * 10007 + prepared);

            for (const auto rate : sampleRates)
            {
                SCOPED_TRACE (testing::Message() << channels << " ch, prepared " << prepared << ", " << rate << " Hz");
                prepareAsHostsDo (*processor, rate, prepared);

                // 50 ms of each input at least, and enough callbacks of the largest sizes.
                const auto segment = std::max (static_cast<int> (0.05 * rate), 4 * prepared);
                const auto total = segment * static_cast<int> (std::size (inputs));
                juce::AudioBuffer<float> signal (channels, total);
                for (size_t k = 0; k < std::size (inputs); ++k)
                    fillSegment (signal, static_cast<int> (k) * segment, segment, inputs[k], rate, random);

                juce::AudioBuffer<float> scratch (channels, 2 * prepared);
                juce::MidiBuffer midi;
                AllocationCounter::Counts counts;

                // Each parameter moves at its own random moments, a few ms to a few tens of ms
                // apart; the limiter switch more rarely, so it also spends long stretches on
                // and settled.
                std::vector<int> nextChange (std::size (ParamIDs::all), 0);
                const auto interval = [&] (const char* id)
                {
                    const auto longest = juce::String (id) == ParamIDs::outLimiter ? 0.1 : 0.02;
                    return static_cast<int> (random.nextDouble() * longest * rate);
                };

                int limiterChangedAt = 0;
                bool limiterOn = TestSignals::getParameter (*processor, ParamIDs::outLimiter) > 0.5f;
                const auto settleSamples = static_cast<int> (std::ceil (limiterCrossfadeSeconds * rate)) + 1;
                int position = 0;

                while (position < total)
                {
                    for (size_t p = 0; p < std::size (ParamIDs::all); ++p)
                    {
                        if (position < nextChange[p])
                            continue;
                        randomise (*processor, ParamIDs::all[p], random);
                        nextChange[p] = position + interval (ParamIDs::all[p]);
                    }

                    const auto nowOn = TestSignals::getParameter (*processor, ParamIDs::outLimiter) > 0.5f;
                    if (nowOn != limiterOn)
                    {
                        limiterOn = nowOn;
                        limiterChangedAt = position;
                    }

                    // The clip uses the ceiling as it stands when the callback starts.
                    const auto ceilingGain = decibelsToGain (TestSignals::getParameter (*processor, ParamIDs::outCeiling));

                    const auto pick = random.nextInt (3);
                    const auto wanted = pick == 0 ? 0 : (pick == 1 ? 1 + random.nextInt (prepared) : 2 * prepared);
                    const auto length = std::min (wanted, total - position);

                    juce::AudioBuffer<float> callback (scratch.getArrayOfWritePointers(), channels, 0, length);
                    for (int ch = 0; ch < channels; ++ch)
                        callback.copyFrom (ch, 0, signal, ch, position, length);

                    {
                        AllocationCounter::Scope scope;
                        processor->processBlock (callback, midi);
                        const auto c = scope.counts();
                        counts.allocations += c.allocations;
                        counts.locks += c.locks;
                    }

                    for (int ch = 0; ch < channels; ++ch)
                    {
                        const auto* out = callback.getReadPointer (ch);

                        for (int i = 0; i < length; ++i)
                        {
                            const auto x = out[i];
                            ASSERT_TRUE (std::isfinite (x)) << "sample " << position + i << ", channel " << ch;
                            ASSERT_NE (std::fpclassify (x), FP_SUBNORMAL) << "sample " << position + i << ", channel " << ch;

                            const auto settled = limiterOn && position + i - limiterChangedAt >= settleSamples;
                            // One float rounding of the dB-to-gain conversion above the double figure.
                            if (settled)
                            {
                                ASSERT_LE (std::abs (static_cast<double> (x)), ceilingGain * (1.0 + 1.0e-6))
                                    << "sample " << position + i << ", channel " << ch;
                            }
                        }
                    }

                    position += length;
                }

                if (counting)
                {
                    EXPECT_EQ (counts.allocations, 0u);
                    EXPECT_EQ (counts.locks, 0u);
                }
            }
        }
    }
}

//==============================================================================
TEST (Battery, AnImpulseComesOutAtTheReportedLatencyAtEveryRate)
{
    for (const auto channels : { 1, 2 })
    {
        for (const auto rate : sampleRates)
        {
            SCOPED_TRACE (testing::Message() << channels << " ch, " << rate << " Hz");
            auto processor = createAsHostsDo (channels);
            ASSERT_NE (processor, nullptr);

            for (const auto* id : switches)
                TestSignals::setParameter (*processor, id, 0.0f);
            TestSignals::setParameter (*processor, ParamIDs::outGain, 0.0f);
            prepareAsHostsDo (*processor, rate, 512);

            const auto latency = processor->getLatencySamples();

            // The dry path is delayed like the oversampler, by a whole part and a fraction;
            // the fraction is linear interpolation, so the impulse lands on two neighbouring
            // samples weighted (1 - fraction) and fraction. The larger of the two sits at the
            // rounded delay, which is the figure reported to the host.
            const auto fractional = StageHarness::frameworkOversamplerLatency (channels);
            EXPECT_EQ (latency, static_cast<int> (std::lround (fractional)));

            // Past the fade-in of the first callbacks, 20 ms.
            const auto at = static_cast<int> (0.025 * rate);
            auto buffer = TestSignals::impulse (channels, at + 4096, at);
            TestSignals::processInBlocks (*processor, buffer, 512);

            for (int ch = 0; ch < channels; ++ch)
            {
                int loudest = 0;
                for (int i = 1; i < buffer.getNumSamples(); ++i)
                    if (std::abs (buffer.getSample (ch, i)) > std::abs (buffer.getSample (ch, loudest)))
                        loudest = i;

                EXPECT_EQ (loudest - at, latency) << "channel " << ch;
            }
        }
    }
}

//==============================================================================
namespace
{
/** Largest sample-to-sample step over a range, as a part of the signal's local peak (the
    largest magnitude within about a period either side). A sine of frequency f steps by at
    most 2 sin (pi f / rate) of its peak whatever its level, so level changes, such as a gain
    moving or a compressor letting go, do not count; a discontinuity does. */
double largestRelativeStep (const juce::AudioBuffer<float>& buffer, int start, int end, int period)
{
    const auto* y = buffer.getReadPointer (0);
    const auto chunks = (buffer.getNumSamples() + period - 1) / period;
    std::vector<float> chunkPeak (static_cast<size_t> (chunks), 0.0f);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        chunkPeak[static_cast<size_t> (i / period)] = std::max (chunkPeak[static_cast<size_t> (i / period)], std::abs (y[i]));

    double largest = 0.0;
    for (int i = std::max (1, start); i < end; ++i)
    {
        const auto c = i / period;
        const auto local = std::max ({ chunkPeak[static_cast<size_t> (c)], chunkPeak[static_cast<size_t> (std::max (0, c - 1))], chunkPeak[static_cast<size_t> (std::min (chunks - 1, c + 1))] });
        if (local > 0.0f)
            largest = std::max (largest, static_cast<double> (std::abs (y[i] - y[i - 1])) / local);
    }
    return largest;
}
} // namespace

TEST (Battery, SteppingAnyParameterOnASteadySineMakesNoClick)
{
    struct Change
    {
        const char* id;
        float a, b;
        double sweepSeconds = 0.0; // 0: one jump between two callbacks
        const char* settingId = nullptr; // another parameter set for the whole run
        float settingValue = 0.0f;
    };
    // Each change is made both ways: full-range jumps for every number, each switch and choice
    // flipped. The compression amount and the tilt are by design applied without a ramp (the
    // tilt's filters are redesigned, the amount's threshold, attack and drive take effect from
    // the next sub-block), so a full-range jump of either between two callbacks does step the
    // waveform; they are checked as a host or the editor moves a continuous control, in small
    // steps every callback, across their whole range in half a second.
    const Change changes[] {
        { ParamIDs::compAmount, 0.0f, 100.0f, 0.5 },
        { ParamIDs::compMake, 0.0f, 100.0f },
        { ParamIDs::compScHpf, 0.0f, 150.0f },
        { ParamIDs::compMix, 0.0f, 100.0f },
        { ParamIDs::toneTilt, 0.0f, 100.0f, 0.5 },
        { ParamIDs::satWarmth, 0.0f, 100.0f },
        { ParamIDs::outGain, -24.0f, 12.0f },
        { ParamIDs::outCeiling, 0.0f, -3.0f },
        { ParamIDs::preOn, 0.0f, 1.0f },
        { ParamIDs::compOn, 0.0f, 1.0f },
        // At the darkest tilt, so the stage differs clearly from its input at 220 Hz.
        { ParamIDs::toneOn, 0.0f, 1.0f, 0.0, ParamIDs::toneTilt, 0.0f },
        { ParamIDs::satOn, 0.0f, 1.0f },
        { ParamIDs::outLimiter, 0.0f, 1.0f },
        { ParamIDs::compRatio, 0.0f, 2.0f },
        { ParamIDs::satType, 0.0f, 1.0f },
    };

    struct Step
    {
        const Change& change;
        float from, to;
    };
    std::vector<Step> steps;

    for (const auto& change : changes)
    {
        steps.push_back ({ change, change.a, change.b });
        steps.push_back ({ change, change.b, change.a });
    }

    constexpr int callbackSize = 256;

    for (const auto rate : { 44100.0, 96000.0 })
    {
        for (const auto& step : steps)
        {
            SCOPED_TRACE (testing::Message() << step.change.id << " " << step.from << " -> " << step.to << " at " << rate << " Hz");
            auto processor = createAsHostsDo (1);
            ASSERT_NE (processor, nullptr);
            TestSignals::setParameter (*processor, step.change.id, step.from);
            if (step.change.settingId != nullptr)
                TestSignals::setParameter (*processor, step.change.settingId, step.change.settingValue);
            prepareAsHostsDo (*processor, rate, callbackSize);

            // A voice-range sine at -12 dBFS: loud enough to reach the compressor, the
            // saturation and, with the gain up, the limiter.
            const auto before = static_cast<int> (0.5 * rate), after = static_cast<int> ((step.change.sweepSeconds + 0.5) * rate);
            auto buffer = TestSignals::sine (1, before + after, rate, 220.0, 0.25f);
            const auto sweepSamples = step.change.sweepSeconds * rate;
            juce::MidiBuffer midi;

            for (int position = 0; position < before + after; position += callbackSize)
            {
                if (position >= before)
                {
                    const auto progress = sweepSamples > 0.0 ? std::min (1.0, (position - before + callbackSize) / sweepSamples) : 1.0;
                    TestSignals::setParameter (*processor, step.change.id, step.from + static_cast<float> (progress) * (step.to - step.from));
                }

                juce::AudioBuffer<float> callback (buffer.getArrayOfWritePointers(), 1, position, std::min (callbackSize, before + after - position));
                processor->processBlock (callback, midi);
            }

            // Steady states: the last 100 ms before the step, and the last 100 ms of the run,
            // long after every ramp (8 to 20 ms) and every level detector has settled.
            const auto window = static_cast<int> (0.1 * rate);
            const auto period = static_cast<int> (std::ceil (rate / 220.0));
            const auto steadyBefore = largestRelativeStep (buffer, before - window, before, period);
            const auto steadyAfter = largestRelativeStep (buffer, before + after - window, before + after, period);
            const auto transition = largestRelativeStep (buffer, before, before + after - window, period);

            // While a ramp runs the output moves between the two steady shapes; a crossfade or
            // a gain ramp over N samples adds at most the difference between the two shapes
            // divided by N per sample, a small part of the sine's own step. Twice the larger
            // steady step leaves room for that, while an unramped change, which jumps by the
            // whole difference in one sample, lands far above it.
            const auto bound = 2.0 * std::max (steadyBefore, steadyAfter);
            EXPECT_LE (transition, bound) << "steady " << steadyBefore << " / " << steadyAfter;
        }
    }
}
