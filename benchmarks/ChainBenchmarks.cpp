#include "AllocationCounter.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <vector>

namespace
{
using velunora::dsp::Context;
using velunora::dsp::VoiceChain;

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

/** Audio seconds processed per CPU second, as a rate counter. */
void reportRealtimeFactor (benchmark::State& state, int blockSize, double sampleRate)
{
    const auto audioSeconds = static_cast<double> (state.iterations()) * blockSize / sampleRate;
    state.counters["realtime_x"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

/** The case grid shared by every benchmark below: channels, sample rate, block size. */
void grid (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "ch", "rate", "block" });

    for (const auto channels : { 1, 2 })
        for (const auto rate : { 44100, 48000, 96000 })
            for (const auto block : { 32, 512 })
                b->Args ({ channels, rate, block });

    b->Unit (benchmark::kMicrosecond)->MeasureProcessCPUTime()->MinTime (0.1);
}

/** The whole processor at its defaults: range(0) channels, range(1) sample rate, range(2) block
    size. Reports the real-time factor: seconds of audio processed per second of CPU. */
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

    reportRealtimeFactor (state, blockSize, sampleRate);
}

/** One stage of a chain prepared at the defaults, run alone and switched on, fed the voice-like
    signal in place block by block: range(0) channels, range(1) sample rate, range(2) block size.
    `step` makes the stage's per-callback parameter call, then processes one block. */
template <typename Step>
void runStage (benchmark::State& state, Step&& step)
{
    const auto channels = static_cast<int> (state.range (0));
    const auto sampleRate = static_cast<double> (state.range (1));
    const auto blockSize = static_cast<int> (state.range (2));

    auto chain = std::make_unique<VoiceChain>();
    chain->setParameters ({});
    chain->prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels) });

    juce::AudioBuffer<float> source (channels, static_cast<int> (sampleRate));
    fillVoiceLike (source, sampleRate);
    juce::AudioBuffer<float> block (channels, blockSize);
    int position = 0;

    // The processor runs the chain with denormals flushed; so does this.
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, source, ch, position, blockSize);

        juce::dsp::AudioBlock<float> audio (block);
        step (*chain, Context (audio));
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % (source.getNumSamples() - blockSize);
    }

    reportRealtimeFactor (state, blockSize, sampleRate);
}

/** The input conditioner, adapting (it is off by default in the plug-in, on here). */
void inputConditioner (benchmark::State& state)
{
    runStage (state, [] (VoiceChain& chain, const Context& context)
              {
                  chain.inputConditioner.setEnabled (true);
                  chain.inputConditioner.process (context); });
}

void busCompressor (benchmark::State& state)
{
    runStage (state, [] (VoiceChain& chain, const Context& context)
              {
                  chain.busCompressor.setEnabled (true);
                  chain.busCompressor.setParameters (35.0f, 25.0f, 0, 80.0f, 100.0f);
                  chain.busCompressor.process (context); });
}

void toneTilt (benchmark::State& state)
{
    runStage (state, [] (VoiceChain& chain, const Context& context)
              {
                  chain.toneTilt.setTilt (50.0f);
                  chain.toneTilt.setEnabled (true);
                  chain.toneTilt.process (context); });
}

void tubeSaturation (benchmark::State& state)
{
    runStage (state, [] (VoiceChain& chain, const Context& context)
              {
                  chain.tubeSaturation.setParameters (true, 30.0f, 0);
                  chain.tubeSaturation.process (context); });
}

void outputStage (benchmark::State& state)
{
    runStage (state, [] (VoiceChain& chain, const Context& context)
              {
                  chain.outputStage.setParameters (0.0f, true, -1.0f);
                  chain.outputStage.process (context); });
}

/** Heap use of one processor, stereo at 48 kHz in 512-sample blocks: bytes and calls the
    malloc family saw during construction and preparation (gross), what is still held after both
    (net, from the allocator's own statistics), and the object itself. */
void processorFootprint (benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto before = mallinfo2();
        std::unique_ptr<VelunoraAudioProcessor> processor;
        AllocationCounter::Counts counts;
        {
            const AllocationCounter::Scope scope;
            processor = std::make_unique<VelunoraAudioProcessor>();
            processor->prepareToPlay (48000.0, 512);
            counts = scope.counts();
        }
        const auto after = mallinfo2();

        state.counters["object_bytes"] = static_cast<double> (sizeof (VelunoraAudioProcessor));
        state.counters["heap_allocated_bytes"] = static_cast<double> (counts.bytes);
        state.counters["heap_allocations"] = static_cast<double> (counts.allocations);
        state.counters["heap_held_bytes"] = static_cast<double> (after.uordblks) - static_cast<double> (before.uordblks);
    }
}

double threadCpuSeconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}

/** The source of callbackSpread: 60 s of stereo 48 kHz audio, from the file named by
    VELUNORA_BENCH_VOICE if set, else the voice-like signal. */
juce::AudioBuffer<float> spreadSource (int channels, double sampleRate)
{
    juce::AudioBuffer<float> source (channels, static_cast<int> (60.0 * sampleRate));
    fillVoiceLike (source, sampleRate);

    if (const auto* path = std::getenv ("VELUNORA_BENCH_VOICE"))
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (juce::File (path)) })
        {
            const auto length = static_cast<int> (std::min<juce::int64> (reader->lengthInSamples, source.getNumSamples()));
            source.clear();
            reader->read (&source, 0, length, 0, true, true);
        }
    }

    return source;
}

/** One pass over the source in 512-sample callbacks through a fresh processor: the CPU time of
    each callback. With `moving`, eight continuous parameters sweep their ranges, each on a slow
    sine of its own period, changing every callback. Every pass does the same work. */
std::vector<double> timeCallbacks (const juce::AudioBuffer<float>& source, int blockSize, double sampleRate, bool moving)
{
    const auto channels = source.getNumChannels();
    VelunoraAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> costs;
    costs.reserve (static_cast<size_t> (source.getNumSamples() / blockSize));

    const char* movingIds[] = { ParamIDs::compAmount, ParamIDs::compMake, ParamIDs::compScHpf, ParamIDs::compMix, ParamIDs::toneTilt, ParamIDs::satWarmth, ParamIDs::outGain, ParamIDs::outCeiling };

    for (int start = 0, index = 0; start + blockSize <= source.getNumSamples(); start += blockSize, ++index)
    {
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, source, ch, start, blockSize);

        if (moving)
        {
            auto period = 37.0;

            for (const auto* id : movingIds)
            {
                const auto phase = juce::MathConstants<double>::twoPi * index / period;
                processor.apvts.getParameter (id)->setValue (static_cast<float> (0.5 + 0.5 * std::sin (phase)));
                period *= 1.37;
            }
        }

        const auto t0 = threadCpuSeconds();
        processor.processBlock (block, midi);
        costs.push_back (threadCpuSeconds() - t0);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    return costs;
}

/** A fixed chain of dependent multiply-adds, `steps` long: the same work every time it runs. */
float fixedWork (int steps) noexcept
{
    auto x = 0.5f;

    for (int i = 0; i < steps; ++i)
    {
        x = x * 0.999f + 0.001f;
        benchmark::DoNotOptimize (x);
    }

    return x;
}

/** `count` runs of fixed work about `seconds` long each, timed as a callback is. Whatever
    spread they show comes from the machine (interrupts, other tasks, the hypervisor). */
std::vector<double> timeFixedWork (size_t count, double seconds)
{
    constexpr int probeSteps = 100000;
    std::vector<double> probes;

    for (int i = 0; i < 9; ++i)
    {
        const auto t0 = threadCpuSeconds();
        fixedWork (probeSteps);
        probes.push_back (threadCpuSeconds() - t0);
    }

    std::sort (probes.begin(), probes.end());
    const auto steps = std::max (1, static_cast<int> (probeSteps * seconds / probes[probes.size() / 2]));
    std::vector<double> costs;
    costs.reserve (count);

    for (size_t i = 0; i < count; ++i)
    {
        const auto t0 = threadCpuSeconds();
        fixedWork (steps);
        costs.push_back (threadCpuSeconds() - t0);
    }

    return costs;
}

/** Median, 99.9th percentile and largest of a set of costs. */
struct Spread
{
    double median, p999, largest;
};

Spread spreadOf (std::vector<double> costs)
{
    std::sort (costs.begin(), costs.end());
    return { costs[costs.size() / 2], costs[costs.size() * 999 / 1000], costs.back() };
}

/** Each 512-sample callback's CPU time over 60 s of stereo 48 kHz audio: range(0) = 0 at the
    defaults, 1 with every continuous parameter moving every callback.

    A single pass mixes two things: what the plug-in does in a callback, and what the machine
    does to the thread meanwhile. On a shared machine an interrupt or the hypervisor can add
    a hundred microseconds to any callback; a fixed loop of the same length shows the same
    outliers. So the pass runs five times, each on a fresh processor doing the same work:
    - raw: every callback of every pass (median, 99.9th percentile, slowest, slowest over the
      median), what one run of the plug-in met on this machine;
    - own: each callback's least cost over the passes, the plug-in's own cost of that
      callback; its slowest over its median is the spread the plug-in causes;
    - machine: a fixed loop timed the same way, as many times, at the raw median's length; its
      slowest over its median is the spread the machine adds to anything. */
void callbackSpread (benchmark::State& state)
{
    constexpr int blockSize = 512, channels = 2, passes = 5;
    constexpr double sampleRate = 48000.0;
    const auto moving = state.range (0) != 0;
    const auto source = spreadSource (channels, sampleRate);

    for (auto _ : state)
    {
        std::vector<std::vector<double>> runs;

        for (int pass = 0; pass < passes; ++pass)
            runs.push_back (timeCallbacks (source, blockSize, sampleRate, moving));

        std::vector<double> pooled, own (runs.front());

        for (const auto& run : runs)
        {
            pooled.insert (pooled.end(), run.begin(), run.end());

            for (size_t i = 0; i < own.size(); ++i)
                own[i] = std::min (own[i], run[i]);
        }

        const auto raw = spreadOf (pooled);
        const auto ownSpread = spreadOf (own);
        const auto machine = spreadOf (timeFixedWork (pooled.size(), raw.median));

        state.counters["median_us"] = 1.0e6 * raw.median;
        state.counters["p999_us"] = 1.0e6 * raw.p999;
        state.counters["max_us"] = 1.0e6 * raw.largest;
        state.counters["max_over_median"] = raw.largest / raw.median;
        state.counters["own_median_us"] = 1.0e6 * ownSpread.median;
        state.counters["own_max_over_median"] = ownSpread.largest / ownSpread.median;
        // Where the plug-in's own slowest callback falls, in callbacks from the start.
        state.counters["own_slowest_at"] = static_cast<double> (std::max_element (own.begin(), own.end()) - own.begin());
        state.counters["machine_max_over_median"] = machine.largest / machine.median;
    }
}
} // namespace

BENCHMARK (inputConditioner)->Apply (grid);
BENCHMARK (busCompressor)->Apply (grid);
BENCHMARK (toneTilt)->Apply (grid);
BENCHMARK (tubeSaturation)->Apply (grid);
BENCHMARK (outputStage)->Apply (grid);
BENCHMARK (wholeProcessor)->Apply (grid);
BENCHMARK (processorFootprint)->Iterations (1);
BENCHMARK (callbackSpread)->ArgName ("moving")->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);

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
