#pragma once

#include "dsp/ChainParameters.h"
#include "dsp/stages/BusCompressor.h"
#include "dsp/stages/InputConditioner.h"
#include "dsp/stages/OutputStage.h"
#include "dsp/stages/ToneTilt.h"
#include "dsp/stages/TubeSaturation.h"

namespace velunora::dsp
{
/** The whole voice path: five stages in a fixed order, run in place on sub-blocks no longer
    than the prepared block size, so every stage can keep fixed-size scratch buffers. */
class VoiceChain
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        maxBlockSize = std::max (1, static_cast<int> (spec.maximumBlockSize));
        numChannels = std::max (1, static_cast<int> (spec.numChannels));

        const juce::dsp::ProcessSpec stageSpec { spec.sampleRate, static_cast<juce::uint32> (maxBlockSize), static_cast<juce::uint32> (numChannels) };

        inputConditioner.prepare (stageSpec);
        busCompressor.prepare (stageSpec);
        toneTilt.prepare (stageSpec);
        tubeSaturation.prepare (stageSpec);
        outputStage.prepare (stageSpec);

        // One block of silence through the freshly prepared chain, then back to rest: the first
        // real callback then finds the code paged in, every buffer touched and every filter
        // designed, instead of paying for all of it at once.
        juce::AudioBuffer<float> silence (numChannels, maxBlockSize);
        silence.clear();
        process (silence);

        reset();
    }

    void reset()
    {
        inputConditioner.reset();
        busCompressor.reset();
        toneTilt.reset();
        tubeSaturation.reset();
        outputStage.reset();
    }

    /** Sets every stage's targets for the next sub-blocks; touches no audio. */
    void setParameters (const ChainParameters& values) noexcept
    {
        inputConditioner.setEnabled (isOn (values.preOn));
        busCompressor.setEnabled (isOn (values.compOn));
        busCompressor.setParameters (values.compAmount, values.compMake, toChoice (values.compRatio), values.compScHpf, values.compMix);
        toneTilt.setTilt (values.toneTilt);
        toneTilt.setEnabled (isOn (values.toneOn));
        tubeSaturation.setParameters (isOn (values.satOn), values.satWarmth, toChoice (values.satType));
        outputStage.setParameters (values.outGain, isOn (values.outLimiter), values.outCeiling);
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept
    {
        // Never hand a stage more channels than it was prepared for: its per-channel filters
        // and scratch buffers stop there.
        const auto channels = std::min (buffer.getNumChannels(), numChannels);
        const auto numSamples = buffer.getNumSamples();

        if (channels <= 0 || maxBlockSize <= 0)
            return;

        juce::dsp::AudioBlock<float> whole (buffer.getArrayOfWritePointers(), static_cast<size_t> (channels), static_cast<size_t> (numSamples));

        for (int start = 0; start < numSamples; start += maxBlockSize)
        {
            const auto length = std::min (numSamples - start, maxBlockSize);
            auto subBlock = whole.getSubBlock (static_cast<size_t> (start), static_cast<size_t> (length));
            const Context context (subBlock);

            inputConditioner.process (context);
            busCompressor.process (context);
            toneTilt.process (context);
            tubeSaturation.process (context);
            outputStage.process (context);
        }
    }

    int getLatencySamples() const noexcept { return tubeSaturation.getLatencySamples(); }

    float getGainReductionDb() const noexcept { return busCompressor.gainReductionDb.load(); }

    int getMaxBlockSize() const noexcept { return maxBlockSize; }

    // The stages, in processing order. They are public so tests and benchmarks can drive one
    // stage of a prepared chain.
    InputConditioner inputConditioner;
    BusCompressor busCompressor;
    ToneTilt toneTilt;
    TubeSaturation tubeSaturation;
    OutputStage outputStage;

private:
    static bool isOn (float switchValue) noexcept { return switchValue > 0.5f; }

    // Choices arrive as float indices and are truncated towards zero; a non-finite value
    // (which the state loader never lets through) would be undefined to convert, so it picks 0.
    static int toChoice (float choiceValue) noexcept
    {
        return std::isfinite (choiceValue) ? static_cast<int> (juce::jlimit (-1.0e6f, 1.0e6f, choiceValue)) : 0;
    }

    int maxBlockSize = 0;
    int numChannels = 0;
};

} // namespace velunora::dsp
