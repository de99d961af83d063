#pragma once

#include "BusCompressor.h"
#include "InputConditioner.h"
#include "ProtectionLimiter.h"
#include "StageHelpers.h"
#include "ToneTilt.h"
#include "TubeSaturation.h"

namespace velunora::dsp
{
/** The fifteen parameter values of one callback, each in the parameter's own units
    (switches 0 or 1, choices as the index, numbers as their value). */
struct ChainParameters
{
    float preOn = 0.0f;
    float compOn = 1.0f;
    float compAmount = 35.0f;
    float compMake = 25.0f;
    float compRatio = 0.0f;
    float compScHpf = 80.0f;
    float compMix = 100.0f;
    float toneOn = 1.0f;
    float toneTilt = 50.0f;
    float satOn = 1.0f;
    float satWarmth = 30.0f;
    float satType = 0.0f;
    float outGain = 0.0f;
    float outLimiter = 1.0f;
    float outCeiling = -1.0f;
};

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
        prepareOutputStage (stageSpec);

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
        resetOutputStage();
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
        setOutputParameters (values.outGain, isOn (values.outLimiter), values.outCeiling);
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
            processOutputStage (context);
        }
    }

    int getLatencySamples() const noexcept { return tubeSaturation.getLatencySamples(); }

    float getGainReductionDb() const noexcept { return busCompressor.gainReductionDb.load(); }

    int getMaxBlockSize() const noexcept { return maxBlockSize; }

    // The stages are public so tests and benchmarks can drive one stage of a prepared chain.
    InputConditioner inputConditioner;
    BusCompressor busCompressor;
    ToneTilt toneTilt;
    TubeSaturation tubeSaturation;

    // Output stage: gain, then a protection limiter whose result is clipped at the ceiling. It
    // is part of the chain rather than a class of its own; its steps are public, like the
    // stages, so tests and benchmarks can drive it alone on a prepared chain.
    void prepareOutputStage (const juce::dsp::ProcessSpec& spec)
    {
        outputGain.prepare (spec);
        outputGain.setRampDurationSeconds (0.02);
        limiter.prepare (spec);
        limiter.setRelease (100.0f);
        limiterDryBuffer.setSize (static_cast<int> (spec.numChannels), std::max (1, static_cast<int> (spec.maximumBlockSize)));
        prepareRamp (limiterRamp, rampSteps (0.008, spec.sampleRate), limiterEnabled ? 1.0f : 0.0f);
        resetOutputStage();
    }

    /** The gain keeps its target, so a later preparation or reset causes no fade. */
    void resetOutputStage() noexcept
    {
        outputGain.reset();
        limiter.reset();
        limiterRamp.setCurrentAndTargetValue (limiterEnabled ? 1.0f : 0.0f);
    }

    void setOutputParameters (float gainDb, bool limiterOn, float ceilingDb) noexcept
    {
        // The framework's gain restarts its ramp on any new target; an unchanged one must not.
        const auto gain = decibelsToGain (gainDb);

        if (! juce::approximatelyEqual (outputGain.getGainLinear(), gain))
            outputGain.setGainLinear (gain);

        limiterEnabled = limiterOn;
        ceilingGain = decibelsToGain (ceilingDb);
        limiter.setThreshold (ceilingDb);
        setRampTarget (limiterRamp, limiterOn ? 1.0f : 0.0f);
    }

    void processOutputStage (const Context& context) noexcept
    {
        outputGain.process (context);

        if (! limiterEnabled && ! limiterRamp.isSmoothing())
            return;

        auto block = context.getOutputBlock();
        const auto numSamples = static_cast<int> (block.getNumSamples());
        const auto channels = usableChannels (limiterDryBuffer, block);
        // Only a crossfade reads the dry copy.
        if (limiterRamp.isSmoothing())
            copyToScratch (block, limiterDryBuffer, channels);

        limiter.process (context);

        // The limiter normalises its output towards full scale, so it can overshoot the
        // ceiling; the clip is what bounds the stage.
        for (size_t ch = 0; ch < channels; ++ch)
        {
            auto* samples = block.getChannelPointer (ch);
            juce::FloatVectorOperations::clip (samples, samples, -ceilingGain, ceilingGain, numSamples);
        }

        if (limiterRamp.isSmoothing())
            crossfadeWithDry (block, limiterDryBuffer, channels, limiterRamp);
    }

    juce::dsp::Gain<float> outputGain;
    ProtectionLimiter limiter;
    bool limiterEnabled = true;
    float ceilingGain = 0.891f;
    LinearRamp limiterRamp { 1.0f };
    juce::AudioBuffer<float> limiterDryBuffer;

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
