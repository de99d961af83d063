#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
/** Fills a buffer with a voice-like test signal: a few harmonics under a slow syllable envelope. */
void fillVoiceLike (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    juce::Random random (7);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto t = i / sampleRate;
        const auto envelope = 0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 3.0 * t);
        const auto voiced = 0.3 * std::sin (juce::MathConstants<double>::twoPi * 140.0 * t) + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 420.0 * t);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, static_cast<float> (envelope * voiced + 0.01 * (random.nextDouble() - 0.5)));
    }
}

/** The whole processor at its defaults: range(0) channels, range(1) sample rate, range(2) block size.
    Reports the real-time factor: seconds of audio processed per second of CPU. */
void wholeProcessor (benchmark::State& state)
{
    const auto channels = static_cast<int> (state.range (0));
    const auto sampleRate = static_cast<double> (state.range (1));
    const auto blockSize = static_cast<int> (state.range (2));

    VelunoraAudioProcessor processor;
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout ({ { layout }, { layout } });
    processor.prepareToPlay (sampleRate, blockSize);

    // One second of source material, processed block after block in a loop.
    juce::AudioBuffer<float> source (channels, static_cast<int> (sampleRate));
    fillVoiceLike (source, sampleRate);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, source, ch, position, blockSize);

        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % (source.getNumSamples() - blockSize);
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * blockSize / sampleRate;
    state.counters["realtime_x"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

/** One stage on its own, switched on, fed the voice-like signal in place sub-block by sub-block
    as the chain feeds it: range(0) channels, range(1) sample rate, range(2) block size.
    `configure` applies the stage's parameters once. Reports the real-time factor. */
template <typename Stage, typename Configure>
void runStage (benchmark::State& state, Configure&& configure)
{
    const auto channels = static_cast<int> (state.range (0));
    const auto sampleRate = static_cast<double> (state.range (1));
    const auto blockSize = static_cast<int> (state.range (2));

    Stage stage;
    stage.setEnabled (true);
    stage.prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels) });
    configure (stage);

    juce::AudioBuffer<float> source (channels, static_cast<int> (sampleRate));
    fillVoiceLike (source, sampleRate);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::dsp::AudioBlock<float> audioBlock (block);
    int position = 0;

    // The processor runs the chain with denormals flushed; so does this.
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, source, ch, position, blockSize);

        stage.process (velunora::dsp::Context (audioBlock));
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % (source.getNumSamples() - blockSize);
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * blockSize / sampleRate;
    state.counters["realtime_x"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

/** The input conditioner, adapting (it is off by default in the plug-in, on here). */
void inputConditioner (benchmark::State& state)
{
    runStage<velunora::dsp::InputConditioner> (state, [] (auto&) {});
}

/** The bus compressor at the plug-in's defaults. */
void busCompressor (benchmark::State& state)
{
    runStage<velunora::dsp::BusCompressor> (state, [] (auto& compressor)
                                            { compressor.setParameters (35.0f, 25.0f, 0, 80.0f, 100.0f); });
}
} // namespace

BENCHMARK (inputConditioner)->ArgNames ({ "ch", "rate", "block" })->Args ({ 2, 48000, 512 })->Unit (benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK (busCompressor)->ArgNames ({ "ch", "rate", "block" })->Args ({ 2, 48000, 512 })->Unit (benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK (wholeProcessor)->ArgNames ({ "ch", "rate", "block" })->Args ({ 2, 48000, 512 })->Unit (benchmark::kMicrosecond)->MeasureProcessCPUTime();

namespace
{
/** One stage of a chain prepared at the defaults, run alone on stereo 512-sample blocks at 48 kHz.
    `step` makes the stage's per-callback parameter call, then processes one block. Reports the
    real-time factor like wholeProcessor. */
template <typename Step>
void runColourStage (benchmark::State& state, Step&& step)
{
    constexpr int channels = 2, blockSize = 512;
    constexpr double sampleRate = 48000.0;

    auto chain = std::make_unique<velunora::dsp::VoiceChain>();
    chain->setParameters ({});
    chain->prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels) });

    juce::AudioBuffer<float> source (channels, static_cast<int> (sampleRate));
    fillVoiceLike (source, sampleRate);
    juce::AudioBuffer<float> block (channels, blockSize);
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, source, ch, position, blockSize);

        juce::dsp::AudioBlock<float> audio (block);
        step (*chain, velunora::dsp::Context (audio));
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % (source.getNumSamples() - blockSize);
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * blockSize / sampleRate;
    state.counters["realtime_x"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

void toneTiltStage (benchmark::State& state)
{
    runColourStage (state, [] (velunora::dsp::VoiceChain& chain, const velunora::dsp::Context& context)
                    {
                        chain.toneTilt.setTilt (50.0f);
                        chain.toneTilt.setEnabled (true);
                        chain.toneTilt.process (context); });
}

void tubeSaturationStage (benchmark::State& state)
{
    runColourStage (state, [] (velunora::dsp::VoiceChain& chain, const velunora::dsp::Context& context)
                    {
                        chain.tubeSaturation.setParameters (true, 30.0f, 0);
                        chain.tubeSaturation.process (context); });
}

void outputStage (benchmark::State& state)
{
    runColourStage (state, [] (velunora::dsp::VoiceChain& chain, const velunora::dsp::Context& context)
                    {
                        chain.setOutputParameters (0.0f, true, -1.0f);
                        chain.processOutputStage (context); });
}
} // namespace

BENCHMARK (toneTiltStage)->Unit (benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK (tubeSaturationStage)->Unit (benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK (outputStage)->Unit (benchmark::kMicrosecond)->MeasureProcessCPUTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
