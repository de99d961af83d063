#include "PluginProcessor.h"
#include "StageRunner.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
const char* const switches[] { "pre_on", "comp_on", "tone_on", "sat_on", "out_limiter" };

void useChannels (VelunoraAudioProcessor& processor, int channels)
{
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    ASSERT_TRUE (processor.setBusesLayout ({ { layout }, { layout } }));
}

int expectedLatency() { return static_cast<int> (std::lround (StageRunner::frameworkOversamplerLatency (2))); }
} // namespace

TEST (Latency, ReportedLatencyIsTheSameForEverySwitchSettingAndPreparation)
{
    for (int mask = 0; mask < 32; ++mask)
    {
        VelunoraAudioProcessor processor;

        for (int s = 0; s < 5; ++s)
            TestSignals::setParameter (processor, switches[s], (mask >> s) & 1 ? 1.0f : 0.0f);

        processor.prepareToPlay (48000.0, 512);
        EXPECT_EQ (processor.getLatencySamples(), expectedLatency()) << "switches " << mask;

        // A second, identical preparation after some audio reports the same figure.
        auto buffer = TestSignals::noise (2, 2048, 0.5f);
        TestSignals::processInBlocks (processor, buffer, 512);
        processor.prepareToPlay (48000.0, 512);
        EXPECT_EQ (processor.getLatencySamples(), expectedLatency()) << "switches " << mask;
    }
}

TEST (Latency, IsKnownFromConstructionAndNeverAnnouncedAsAChange)
{
    // The framework's VST3 wrapper notes the latency when it wraps the processor and asks the
    // host to restart the component, from its own thread, whenever a later figure differs. A
    // processor that said 0 until its first preparation would trigger that on every load.
    struct LatencyEar : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                changes.push_back (processor->getLatencySamples());
        }

        std::vector<int> changes;
    };

    struct Preparation
    {
        double fs;
        int blockSize, channels;
    };

    const Preparation preparations[] { { 44100.0, 512, 2 }, { 96000.0, 64, 2 }, { 48000.0, 4096, 1 }, { 22050.0, 1, 2 }, { 0.0, 0, 2 } };

    VelunoraAudioProcessor processor;
    EXPECT_EQ (processor.getLatencySamples(), expectedLatency()) << "before any preparation";

    LatencyEar ear;
    processor.addListener (&ear);

    for (const auto& preparation : preparations)
    {
        useChannels (processor, preparation.channels);
        processor.prepareToPlay (preparation.fs, preparation.blockSize);
        EXPECT_EQ (processor.getLatencySamples(), expectedLatency()) << preparation.fs << " Hz, " << preparation.blockSize << " samples";
        processor.releaseResources();
        EXPECT_EQ (processor.getLatencySamples(), expectedLatency());
    }

    EXPECT_TRUE (ear.changes.empty()) << "first announced change: " << (ear.changes.empty() ? 0 : ear.changes.front());
    processor.removeListener (&ear);
}

TEST (Latency, WithEverySwitchOffTheOutputIsTheDelayedInputTimesTheGain)
{
    struct Case
    {
        double fs;
        int channels, blockSize;
        float gainDb;
    };
    const Case cases[] { { 44100.0, 2, 512, -6.0f }, { 48000.0, 1, 100, 3.5f }, { 96000.0, 2, 4096, 0.0f }, { 22050.0, 2, 1, -12.0f } };

    for (const auto& c : cases)
    {
        VelunoraAudioProcessor processor;
        useChannels (processor, c.channels);

        for (const auto* id : switches)
            TestSignals::setParameter (processor, id, 0.0f);
        TestSignals::setParameter (processor, "out_gain", c.gainDb);
        processor.prepareToPlay (c.fs, c.blockSize);

        // Silence first, longer than the 20 ms fade-in of the first callbacks.
        const auto lead = static_cast<int> (0.025 * c.fs);
        auto input = TestSignals::silence (c.channels, lead + 8192);
        const auto noise = TestSignals::noise (c.channels, 8192, 0.9f);
        for (int ch = 0; ch < c.channels; ++ch)
            input.copyFrom (ch, lead, noise, ch, 0, 8192);

        auto output = input;
        TestSignals::processInBlocks (processor, output, c.blockSize);

        const auto gain = std::pow (10.0, TestSignals::getParameter (processor, "out_gain") / 20.0);
        const auto latency = StageRunner::frameworkOversamplerLatency (c.channels);

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_NEAR (output.getSample (ch, i), gain * StageRunner::delayedSample (input, ch, i, latency), 2.0e-6) // float interpolation and gain
                    << "fs " << c.fs << ", channel " << ch << ", sample " << i;
    }
}

TEST (Latency, RendererCompensatesTheReportedLatency)
{
    const juce::TemporaryFile inputFile (".wav"), outputFile (".wav");
    constexpr double fs = 48000.0;
    const auto lead = static_cast<int> (0.025 * fs); // past the fade-in of the first callbacks
    auto input = TestSignals::silence (1, lead + 4000);
    const auto noise = TestSignals::noise (1, 4000, 0.5f);
    input.copyFrom (0, lead, noise, 0, 0, 4000);

    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (inputFile.getFile()), fs, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (input, 0, input.getNumSamples()));
    }

    juce::StringArray command { VELUNORA_RENDER_PATH, "--float" };
    for (const auto* id : switches)
        command.addArray ({ "--set", juce::String (id) + "=0" });
    command.addArray ({ inputFile.getFile().getFullPathName(), outputFile.getFile().getFullPathName() });

    juce::ChildProcess renderer;
    ASSERT_TRUE (renderer.start (command));
    const auto messages = renderer.readAllProcessOutput();
    ASSERT_EQ (renderer.getExitCode(), 0u) << messages;
    EXPECT_TRUE (messages.contains ("latency " + juce::String (expectedLatency()) + " samples compensated")) << messages;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (outputFile.getFile()));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, input.getNumSamples());
    juce::AudioBuffer<float> output (1, input.getNumSamples());
    reader->read (&output, 0, output.getNumSamples(), 0, true, false);

    // Only the part of the latency below one whole sample remains, as interpolation.
    const auto residual = StageRunner::frameworkOversamplerLatency (1) - expectedLatency();

    for (int i = 0; i < output.getNumSamples(); ++i)
        ASSERT_NEAR (output.getSample (0, i), StageRunner::delayedSample (input, 0, i, residual), 1.0e-6) << "sample " << i;
}
