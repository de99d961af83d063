#include "PluginProcessor.h"
#include "StageHarness.h"
#include "TestSignals.h"
#include "dsp/stages/TubeSaturation.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace
{
// The five switches, bit s of a switch mask standing for switches[s].
const char* const switches[] { ParamIDs::preOn, ParamIDs::compOn, ParamIDs::toneOn, ParamIDs::satOn, ParamIDs::outLimiter };
constexpr int allSwitchSettings = 32;

const double sampleRates[] { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

void useChannels (VelunoraAudioProcessor& processor, int channels)
{
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    ASSERT_TRUE (processor.setBusesLayout ({ { layout }, { layout } }));
}

void prepareAsHostsDo (juce::AudioProcessor& processor, double rate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}

/** One setting of everything the latency could depend on: the rate, layout and block size of a
    preparation, the switches and the saturation curve, and a second preparation at another rate
    and block size after some audio. */
struct LatencyCase
{
    double rate;
    int channels, blockSize;
    int switchMask;
    int satType;
    double againRate;
    int againBlockSize;
};

std::vector<LatencyCase> latencyCases()
{
    std::vector<LatencyCase> cases;

    // Every switch setting, prepared again identically.
    for (int mask = 0; mask < allSwitchSettings; ++mask)
        cases.push_back ({ 48000.0, 2, 512, mask, 0, 48000.0, 512 });

    // Every layout, rate and switch setting, prepared again at another rate and block size, as
    // hosts do when the session changes.
    for (const auto channels : { 1, 2 })
        for (const auto rate : sampleRates)
            for (int mask = 0; mask < allSwitchSettings; ++mask)
                cases.push_back ({ rate, channels, 512, mask, 0, sampleRates[static_cast<size_t> (mask) % std::size (sampleRates)], 1 + mask * 37 });

    // The saturation on and off with either curve, short blocks, at a low, a usual and a high rate.
    for (const auto satOn : { false, true })
        for (const auto type : { 0, 1 })
            for (const auto channels : { 1, 2 })
                for (const auto rate : { 22050.0, 48000.0, 192000.0 })
                    cases.push_back ({ rate, channels, 128, satOn ? allSwitchSettings - 1 : allSwitchSettings - 1 - 8, type, rate, 128 });

    cases.push_back ({ 48000.0, 2, 256, allSwitchSettings - 1 - 1, 0, 48000.0, 256 });
    return cases;
}
} // namespace

// The chain's only delay is the saturation stage's oversampler, and its dry path is delayed by
// the same amount whether the stage is on or off, so the figure reported to the host is the
// framework oversampler's latency rounded to whole samples, whatever the switches, the curve,
// the rate, the layout or the block size, before and after any number of preparations. The
// stage on its own states the same figure, and delays its dry path by the exact fraction.
TEST (Latency, ReportedLatencyIsTheOversamplersWhateverTheSettings)
{
    // The figure this framework version gives, for the record.
    EXPECT_EQ (StageHarness::frameworkOversamplerLatencySamples (1), 4);

    for (const auto& c : latencyCases())
    {
        SCOPED_TRACE (testing::Message() << c.channels << " ch, " << c.rate << " Hz, block " << c.blockSize << ", switches " << c.switchMask << ", type " << c.satType);
        const auto expected = StageHarness::frameworkOversamplerLatencySamples (c.channels);

        VelunoraAudioProcessor processor;
        useChannels (processor, c.channels);

        for (size_t s = 0; s < std::size (switches); ++s)
            TestSignals::setParameter (processor, switches[s], (c.switchMask >> s) & 1 ? 1.0f : 0.0f);

        TestSignals::setParameter (processor, ParamIDs::satType, static_cast<float> (c.satType));

        prepareAsHostsDo (processor, c.rate, c.blockSize);
        ASSERT_EQ (processor.getLatencySamples(), expected);

        auto audio = TestSignals::noise (c.channels, 2048, 0.5f);
        TestSignals::processInBlocks (processor, audio, c.blockSize);
        prepareAsHostsDo (processor, c.againRate, c.againBlockSize);
        ASSERT_EQ (processor.getLatencySamples(), expected);
        prepareAsHostsDo (processor, c.rate, c.blockSize);
        ASSERT_EQ (processor.getLatencySamples(), expected);

        velunora::dsp::TubeSaturation stage;
        stage.setParameters (((c.switchMask >> 3) & 1) != 0, 70.0f, c.satType);
        stage.prepare (StageHarness::spec (c.rate, c.channels, c.blockSize));
        ASSERT_EQ (stage.getLatencySamples(), expected);
        ASSERT_FLOAT_EQ (stage.getLatency(), static_cast<float> (StageHarness::frameworkOversamplerLatency (c.channels)));
        stage.prepare (StageHarness::spec (c.againRate, c.channels, c.againBlockSize));
        ASSERT_EQ (stage.getLatencySamples(), expected);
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

    // The oversampler's figure is the same for one channel or two.
    const auto expected = StageHarness::frameworkOversamplerLatencySamples (2);

    VelunoraAudioProcessor processor;
    EXPECT_EQ (processor.getLatencySamples(), expected) << "before any preparation";

    LatencyEar ear;
    processor.addListener (&ear);

    for (const auto& preparation : preparations)
    {
        useChannels (processor, preparation.channels);
        prepareAsHostsDo (processor, preparation.fs, preparation.blockSize);
        EXPECT_EQ (processor.getLatencySamples(), expected) << preparation.fs << " Hz, " << preparation.blockSize << " samples";
        processor.releaseResources();
        EXPECT_EQ (processor.getLatencySamples(), expected);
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
        TestSignals::setParameter (processor, ParamIDs::outGain, c.gainDb);
        processor.prepareToPlay (c.fs, c.blockSize);

        // Silence first, longer than the 20 ms fade-in of the first callbacks.
        const auto lead = static_cast<int> (0.025 * c.fs);
        auto input = TestSignals::silence (c.channels, lead + 8192);
        const auto noise = TestSignals::noise (c.channels, 8192, 0.9f);
        for (int ch = 0; ch < c.channels; ++ch)
            input.copyFrom (ch, lead, noise, ch, 0, 8192);

        auto output = input;
        TestSignals::processInBlocks (processor, output, c.blockSize);

        const auto gain = std::pow (10.0, TestSignals::getParameter (processor, ParamIDs::outGain) / 20.0);
        const auto latency = StageHarness::frameworkOversamplerLatency (c.channels);

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_NEAR (output.getSample (ch, i), gain * StageHarness::delayedSample (input, ch, i, latency), 2.0e-6) // float interpolation and gain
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
    EXPECT_TRUE (messages.contains ("latency " + juce::String (StageHarness::frameworkOversamplerLatencySamples (2)) + " samples compensated")) << messages;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (outputFile.getFile()));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, input.getNumSamples());
    juce::AudioBuffer<float> output (1, input.getNumSamples());
    reader->read (&output, 0, output.getNumSamples(), 0, true, false);

    // Only the part of the latency below one whole sample remains, as interpolation (up to the
    // output's last 10 ms, which fade out).
    const auto residual = StageHarness::frameworkOversamplerLatency (1) - StageHarness::frameworkOversamplerLatencySamples (1);
    const auto beforeEndFade = output.getNumSamples() - static_cast<int> (0.01 * fs);

    for (int i = 0; i < beforeEndFade; ++i)
        ASSERT_NEAR (output.getSample (0, i), StageHarness::delayedSample (input, 0, i, residual), 1.0e-6) << "sample " << i;
}
