#pragma once

#include "dsp/blocks/Basics.h"
#include "dsp/blocks/DcBlocker.h"
#include "dsp/blocks/DryWetSwitch.h"
#include "dsp/blocks/FastTanh.h"
#include "dsp/blocks/PolyphaseOversampler.h"
#include "dsp/blocks/Ramps.h"

#include <vector>

namespace velunora::dsp
{
/** Four-times oversampled tube saturation with a biased triode curve and a symmetric pentode
    curve, blended with the unprocessed signal. The dry path is always delayed by the
    oversampler's latency, so the stage delays the signal by the same amount whether it is on,
    off or crossfading, and the latency the host sees never depends on the switch. */
class TubeSaturation
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;
        const auto numChannels = std::max<juce::uint32> (1, spec.numChannels);
        const auto maxBlock = std::max (1, static_cast<int> (spec.maximumBlockSize));

        oversampler.prepare (numChannels, static_cast<size_t> (maxBlock));

        latency = frameworkLatency (numChannels);
        latencySamples = wholeSamples (latency);

        // The dry copy has a channel even for a spec without any, like the oversampler.
        dryWet.prepare ({ sampleRate, static_cast<juce::uint32> (maxBlock), numChannels });

        const auto oversampledBlock = static_cast<size_t> (4 * maxBlock);
        driveValues.assign (oversampledBlock, 0.0f);
        trimValues.assign (oversampledBlock, 0.0f);
        blendValues.assign (oversampledBlock, 0.0f);
        curveScratch.assign (2 * oversampledBlock, 0.0f);

        // The framework's linear-interpolation delay: whole samples by floor, the rest by
        // x[n - whole] + fraction * (x[n - whole - 1] - x[n - whole]).
        delayWhole = static_cast<size_t> (std::floor (latency));
        delayFraction = latency - static_cast<float> (delayWhole);
        delayLine.setSize (static_cast<int> (numChannels), static_cast<int> (delayWhole + 1) + maxBlock);

        const auto oversampledRate = 4.0 * sampleRate;
        drive.reset (rampSteps (0.02, oversampledRate));
        outputTrim.reset (rampSteps (0.02, oversampledRate));
        typeBlend.reset (rampSteps (0.008, oversampledRate));
        wetMix.reset (rampSteps (0.015, sampleRate));

        reset();
    }

    /** Clears every memory and settles every ramp at its target; settings stay. */
    void reset() noexcept
    {
        oversampler.reset();

        for (int ch = 0; ch < delayLine.getNumChannels(); ++ch)
            std::fill_n (delayLine.getWritePointer (ch), delayLine.getNumSamples(), 0.0f);
        dcBlocker.reset();

        for (auto* ramp : { &drive, &outputTrim, &typeBlend, &wetMix })
            ramp->setCurrentAndTargetValue (ramp->getTargetValue());

        dryWet.reset();
    }

    /** One control sets drive, output trim and wet share together, so more warmth drives
        harder without getting louder. */
    void setParameters (bool on, float warmth, int type) noexcept
    {
        dryWet.setEnabled (on);

        const auto amount = 0.75f * warmth;
        const auto driveDb = 0.24f * amount;
        setRampTarget (drive, decibelsToGain (driveDb));
        setRampTarget (outputTrim, decibelsToGain (-0.6f * driveDb));
        setRampTarget (wetMix, juce::jlimit (0.0f, 1.0f, (0.7f * amount + 30.0f) * 0.01f));
        setRampTarget (typeBlend, type == 1 ? 1.0f : 0.0f);
    }

    void process (const Context& context) noexcept
    {
        if (! oversampler.isPrepared())
            return;

        auto block = context.getOutputBlock();
        const auto numSamples = block.getNumSamples();
        const auto numChannels = dryWet.usableChannels (block);
        const auto active = ! dryWet.isSettledOff();

        // The dry path runs through the delay even while the stage is off, so the stage's
        // delay, and the latency reported to the host, never change with the switch.
        dryWet.copyDry (block, numChannels);

        if (active)
        {
            auto oversampled = oversampler.processSamplesUp (block);
            shape (oversampled);

            // A stereo block takes the DC blocker's step inside the downsampling loop, where its
            // recursion runs beside the filters'.
            if (numChannels == 2 && block.getNumChannels() == 2)
            {
                auto dcStep = dcBlocker.beginPair();
                oversampler.processSamplesDown (block, dcStep);
                dcBlocker.endPair (dcStep);
            }
            else
            {
                oversampler.processSamplesDown (block);
                dcBlocker.process (block, numChannels);
            }
        }

        auto& dry = dryWet.getDry();
        delayDry (dry, numSamples, numChannels);

        if (! active)
        {
            for (size_t ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::copy (block.getChannelPointer (ch), dry.getReadPointer (static_cast<int> (ch)), static_cast<int> (numSamples));

            return;
        }

        dryWet.mix (block, numChannels, wetMix);
        dryWet.crossfade (block, numChannels);
    }

    /** The oversampler's latency rounded to the nearest whole sample, for the host. It is the
        same from construction on: the filter design alone fixes it, whatever the rate, block
        size or channel count a preparation brings. */
    int getLatencySamples() const noexcept { return latencySamples; }

    /** The exact, generally fractional latency the dry path is delayed by. */
    float getLatency() const noexcept { return latency; }

private:
    /** The framework's oversampler with these settings (two 2x stages of polyphase IIR
        half-band filters, maximum quality, no integer-latency compensation) is the authority on
        the latency. The stage's own oversampler runs the same filters bit for bit, so the
        framework's one is only built here to be asked. */
    static float frameworkLatency (juce::uint32 numChannels)
    {
        const juce::dsp::Oversampling<float> reference (numChannels, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        return reference.getLatencyInSamples();
    }

    // Halves round away from zero (the framework's roundToInt would round them to even).
    static int wholeSamples (float latencyInSamples) noexcept { return static_cast<int> (std::lround (latencyInSamples)); }

    // tanh(0.2) in float: subtracting it keeps the biased curve at 0 for silence.
    static constexpr float triodeBias = 0.2f;
    static constexpr float triodeOffset = 0.19737533f;

    /** Applies the curve at the oversampled rate. The branch is chosen once per sub-block, so a
        settled curve costs one tanh per sample and only a moving blend costs two. Settled drive
        and trim are one value each; moving ones are read out first, one value per sample as
        always, so the curves then run over whole buffers and vectorise. */
    void shape (juce::dsp::AudioBlock<float>& block) noexcept
    {
        const auto numChannels = block.getNumChannels();
        const auto numSamples = std::min (block.getNumSamples(), driveValues.size());
        auto* d = driveValues.data();
        auto* t = trimValues.data();

        if (! typeBlend.isSmoothing())
        {
            const auto triode = ! (typeBlend.getTargetValue() > 0.5f);

            // Settled, each is the very value the ramp would give every sample.
            if (! drive.isSmoothing() && ! outputTrim.isSmoothing())
            {
                const auto driveGain = drive.getTargetValue(), trimGain = outputTrim.getTargetValue();
                shapeOneCurve (
                    block,
                    numSamples,
                    triode,
                    [driveGain] (size_t)
                    { return driveGain; },
                    [trimGain] (size_t)
                    { return trimGain; });
                return;
            }

            fillFromRamp (drive, d, numSamples);
            fillFromRamp (outputTrim, t, numSamples);
            shapeOneCurve (
                block,
                numSamples,
                triode,
                [d] (size_t i)
                { return d[i]; },
                [t] (size_t i)
                { return t[i]; });
            return;
        }

        auto* b = blendValues.data();
        auto* triodeValues = curveScratch.data();
        auto* pentodeValues = curveScratch.data() + numSamples;

        fillFromRamp (drive, d, numSamples);
        fillFromRamp (outputTrim, t, numSamples);
        fillFromRamp (typeBlend, b, numSamples);

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = block.getChannelPointer (ch);

            for (size_t i = 0; i < numSamples; ++i)
                triodeValues[i] = d[i] * samples[i] + triodeBias;

            fastTanh (triodeValues, triodeValues, numSamples);

            for (size_t i = 0; i < numSamples; ++i)
                pentodeValues[i] = d[i] * samples[i];

            fastTanh (pentodeValues, pentodeValues, numSamples);

            for (size_t i = 0; i < numSamples; ++i)
            {
                const auto tri = triodeValues[i] - triodeOffset;
                samples[i] = t[i] * (tri + b[i] * (pentodeValues[i] - tri));
            }
        }
    }

    /** One curve, triode or pentode, in place on every channel, with the drive and trim of
        sample i from driveAt (i) and trimAt (i). */
    template <typename DriveAt, typename TrimAt>
    static void shapeOneCurve (juce::dsp::AudioBlock<float>& block, size_t numSamples, bool triode, DriveAt driveAt, TrimAt trimAt) noexcept
    {
        for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
        {
            auto* samples = block.getChannelPointer (ch);

            if (triode)
                for (size_t i = 0; i < numSamples; ++i)
                    samples[i] = driveAt (i) * samples[i] + triodeBias;
            else
                for (size_t i = 0; i < numSamples; ++i)
                    samples[i] = driveAt (i) * samples[i];

            fastTanh (samples, samples, numSamples);

            if (triode)
                for (size_t i = 0; i < numSamples; ++i)
                    samples[i] = trimAt (i) * (samples[i] - triodeOffset);
            else
                for (size_t i = 0; i < numSamples; ++i)
                    samples[i] = trimAt (i) * samples[i];
        }
    }

    /** Delays the dry copy in place by the oversampler's latency. Each channel's row of the
        delay line holds the last whole + 1 inputs, then this block's: the oldest sample first. */
    void delayDry (juce::AudioBuffer<float>& dryBuffer, size_t numSamples, size_t numChannels) noexcept
    {
        const auto history = delayWhole + 1;

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            auto* line = delayLine.getWritePointer (static_cast<int> (ch));
            auto* dry = dryBuffer.getWritePointer (static_cast<int> (ch));
            std::copy_n (dry, numSamples, line + history);

            for (size_t i = 0; i < numSamples; ++i)
            {
                const auto value1 = line[history + i - delayWhole];
                const auto value2 = line[history + i - delayWhole - 1];
                dry[i] = value1 + delayFraction * (value2 - value1);
            }

            // Keep the newest inputs for the next block.
            std::copy (line + numSamples, line + numSamples + history, line);
        }
    }

    double sampleRate = 44100.0;
    LinearRamp drive { 1.0f };
    LinearRamp outputTrim { 1.0f };
    LinearRamp typeBlend { 0.0f };
    LinearRamp wetMix { 1.0f };
    PolyphaseOversampler oversampler;
    // Known before the first preparation, so a host that asks early is never told 0 and then,
    // asynchronously, of a change.
    float latency = frameworkLatency (1);
    int latencySamples = wholeSamples (latency);
    // The biased curve adds DC; the fixed high-pass (about 7 Hz at 44.1 kHz) removes it.
    DcBlocker dcBlocker;
    juce::AudioBuffer<float> delayLine;
    size_t delayWhole = 0;
    float delayFraction = 0.0f;
    DryWetSwitch dryWet { true };
    // Per-sample ramp values and curve arguments at the oversampled rate, sized in prepare.
    std::vector<float> driveValues, trimValues, blendValues, curveScratch;
};

} // namespace velunora::dsp
