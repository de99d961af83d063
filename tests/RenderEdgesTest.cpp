// The renderer at the edges of a file and of a run: what the first and last milliseconds of an
// output hold, and what a render killed on the spot leaves behind.
#include "Parameters.h"
#include "PluginProcessor.h"
#include "RenderTestSupport.h"
#include "TestSignals.h"

#include <chrono>
#include <csignal>
#include <thread>

using namespace RenderTest;

namespace
{
using RenderEdges = RenderFolder;

double peakDb (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    float largest = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = std::max (0, start); i < std::min (buffer.getNumSamples(), start + length); ++i)
            largest = std::max (largest, std::abs (buffer.getSample (ch, i)));

    return 20.0 * std::log10 (largest + 1.0e-30);
}

/** A loud word that starts abruptly, as a gate or an edit leaves it: speech from the middle of a
    syllable on. */
juce::AudioBuffer<float> loudWords (double rate, double seconds, int seed)
{
    const auto speech = speechLike (2, rate, seconds + 0.1, -14.0, seed);
    const auto skip = static_cast<int> (0.05 * rate);
    juce::AudioBuffer<float> result (2, static_cast<int> (seconds * rate));

    for (int ch = 0; ch < 2; ++ch)
        result.copyFrom (ch, 0, speech, ch, skip, result.getNumSamples());

    return result;
}

juce::AudioBuffer<float> withSilence (const juce::AudioBuffer<float>& audio, int before, int after)
{
    juce::AudioBuffer<float> result (audio.getNumChannels(), before + audio.getNumSamples() + after);
    result.clear();

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        result.copyFrom (ch, before, audio, ch, 0, audio.getNumSamples());

    return result;
}

const juce::StringArray heavySettings { "--set", assignment (ParamIDs::compAmount, "80"), "--set", assignment (ParamIDs::compRatio, "10:1") };

int renderLatency()
{
    VelunoraAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    return processor.getLatencySamples();
}
} // namespace

TEST_F (RenderEdges, DigitalSilenceAtTheStartStaysSilent)
{
    // A take that opens on a few milliseconds of digital silence before a loud word: those
    // milliseconds come out silent, as from a processor that has heard nothing, whatever the warm
    // start played to it before. (The last `latency` samples before the word carry the word's
    // own onset through the oversampler, so they are not part of the silence.)
    const auto latency = renderLatency();

    struct Case
    {
        const char* name;
        double silenceMs;
        juce::StringArray options;
    };

    const Case cases[] { { "5 ms, defaults", 5.0, {} }, { "4 ms, heavy compression", 4.0, heavySettings }, { "150 ms, defaults", 150.0, {} } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto silence = static_cast<int> (c.silenceMs * 0.001 * 48000.0);
        writeWav (file ("take.wav"), withSilence (loudWords (48000.0, 2.0, 51), silence, 0), 48000.0);

        auto arguments = c.options;
        arguments.addArray ({ "--float", path ("take.wav"), path ("out.wav") });
        const auto result = runRenderer (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.all();

        const auto output = readAudio (file ("out.wav")).buffer;
        EXPECT_LT (peakDb (output, 0, silence - latency), -90.0);
        EXPECT_GT (peakDb (output, silence, 4800), -30.0) << "the word itself is there";
    }
}

TEST_F (RenderEdges, OutputEndsWithoutAStep)
{
    // The chain rings on after the last word, and the output keeps the input's length, so the
    // ring is cut where the file ends. The last milliseconds fade to zero instead: where the input
    // ends on silence the output's last millisecond is below -60 dBFS, every output ends on zero,
    // and the fade is smoother than what came before it.
    struct Case
    {
        const char* name;
        double silenceAfterMs;
        juce::StringArray options;
    };

    const Case cases[] { { "12 ms after a word", 12.0, {} }, { "12 ms after a word, heavy compression", 12.0, heavySettings }, { "cut in a word", 0.0, {} } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto after = static_cast<int> (c.silenceAfterMs * 0.001 * 48000.0);
        const auto input = withSilence (loudWords (48000.0, 1.5, 52), 0, after);
        writeWav (file ("take.wav"), input, 48000.0);

        auto arguments = c.options;
        arguments.addArray ({ "--float", path ("take.wav"), path ("out.wav") });
        const auto result = runRenderer (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.all();

        const auto output = readAudio (file ("out.wav")).buffer;
        const auto length = output.getNumSamples();
        ASSERT_EQ (length, input.getNumSamples()) << "the input's length is kept";
        EXPECT_LT (peakDb (output, length - 1, 1), -60.0) << "the last sample";

        if (after > 0)
        {
            EXPECT_LT (peakDb (output, length - 48, 48), -60.0) << "the last millisecond";
        }

        // No sample-to-sample jump in the last 10 ms larger than the signal's own before them.
        auto largestJump = [&] (int start, int count)
        {
            float jump = 0.0f;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = start + 1; i < start + count; ++i)
                    jump = std::max (jump, std::abs (output.getSample (ch, i) - output.getSample (ch, i - 1)));

            return jump;
        };

        EXPECT_LE (largestJump (length - 480, 480), largestJump (length - 1440, 960) + 1.0e-6f);
    }
}

TEST_F (RenderEdges, KeepTailAddsTheRingOutInsteadOfTheFade)
{
    // --keep-tail: the output runs on past the input's end until the chain's ring has died away,
    // and is otherwise the same render, sample for sample, from the same start.
    writeWav (file ("take.wav"), withSilence (loudWords (48000.0, 1.0, 53), 0, 240), 48000.0);
    ASSERT_EQ (runRenderer ({ "--float", path ("take.wav"), path ("cut.wav") }).exitCode, 0);
    const auto result = runRenderer ({ "--float", "--keep-tail", path ("take.wav"), path ("tail.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.all();

    const auto cut = readAudio (file ("cut.wav")).buffer;
    const auto tail = readAudio (file ("tail.wav")).buffer;
    const auto length = cut.getNumSamples();
    ASSERT_GT (tail.getNumSamples(), length);
    EXPECT_LT (tail.getNumSamples(), length + 48000) << "no more than the ring needs";
    EXPECT_LT (peakDb (tail, tail.getNumSamples() - 480, 480), -90.0) << "it ends once the ring has died away";

    // Equal up to where the cut render's end fade begins.
    const auto fadeStart = length - 480;
    juce::AudioBuffer<float> a (2, fadeStart), b (2, fadeStart);

    for (int ch = 0; ch < 2; ++ch)
    {
        a.copyFrom (ch, 0, cut, ch, 0, fadeStart);
        b.copyFrom (ch, 0, tail, ch, 0, fadeStart);
    }

    EXPECT_TRUE (TestSignals::bitIdentical (a, b));
}
