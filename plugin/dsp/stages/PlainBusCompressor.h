#pragma once

#include "dsp/blocks/Basics.h"
#include "dsp/blocks/CompressorGainComputer.h"
#include "dsp/blocks/FastTanh.h"
#include "dsp/blocks/FilterDesigns.h"
#include "dsp/blocks/Ramps.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>

namespace velunora::dsp
{
/** The plain form of CompressorGainComputer: the compressor's detector and gain computer, one
    sample at a time, every branch an if, with the library's sqrt and log10 and the framework's
    filter and decibel conversion. It is the definition; CompressorGainComputer computes the same
    bits a block at a time, and a test holds the two together. */
class PlainCompressorGainComputer
{
public:
    using Settings = CompressorGainComputer::Settings;

    /** The mono mix of the first n channels at index i: summed in channel order, then scaled. */
    static float monoMix (const juce::dsp::AudioBlock<float>& block, size_t n, size_t i) noexcept
    {
        auto sum = 0.0f;

        for (size_t ch = 0; ch < n; ++ch)
            sum += block.getSample (static_cast<int> (ch), static_cast<int> (i));

        return sum * (1.0f / static_cast<float> (std::max<size_t> (1, n)));
    }

    /** Clears every state and points the side-chain filter at settings.sideChain (which sizes
        its state, so the first call allocates). */
    void reset()
    {
        sideChain.coefficients = settings.sideChain;
        sideChain.reset();
        reductionDb = slowReductionDb = expanderDb = meanSquare = 0.0f;
    }

    /** The linked gain for one sample of the stage input's mono mix. */
    float nextGain (float mono) noexcept
    {
        const auto& s = settings;

        // RMS detector behind the side-chain high-pass; the offset and the floor keep silence
        // finite.
        const auto m = s.sideChainOn ? sideChain.processSample (mono) : mono;
        meanSquare += (m * m - meanSquare) * s.detectorCoeff;
        const auto root = std::sqrt (meanSquare) + 1.0e-9f;
        auto levelDb = -100.0f;

        if (root > 0.0f)
            levelDb = std::max (20.0f * std::log10 (root), -100.0f);

        // Static curve with a 6 dB soft knee around the threshold.
        const auto over = levelDb - s.thresholdDb;
        auto target = 0.0f;

        if (over >= 3.0f)
            target = s.slope * over;
        else if (over > -3.0f)
            target = s.slope * ((over + 3.0f) * (over + 3.0f)) / 12.0f;

        // Attack while the reduction grows; release fast above 4 dB, slowly below.
        auto coefficient = s.slowReleaseCoeff;

        if (target > reductionDb)
            coefficient = s.attackCoeff;
        else if (reductionDb > 4.0f)
            coefficient = s.fastReleaseCoeff;

        reductionDb = std::max (reductionDb + (target - reductionDb) * coefficient, 0.0f);

        // Automatic make-up: a share of the reduction's slow average.
        slowReductionDb += (reductionDb - slowReductionDb) * s.autoMakeupCoeff;
        const auto autoMakeupDb = s.autoMakeupShare * slowReductionDb;

        // Downward expander below -55 dB: 0.5 dB per dB, at most 12 dB.
        const auto below = -55.0f - levelDb;
        auto expanderTarget = 0.0f;

        if (below > 0.0f)
            expanderTarget = std::min (0.5f * below, 12.0f);

        const auto expanderCoefficient = expanderTarget > expanderDb ? s.expanderAttackCoeff : s.expanderReleaseCoeff;
        expanderDb = std::max (expanderDb + (expanderTarget - expanderDb) * expanderCoefficient, 0.0f);

        return decibelsToGain (autoMakeupDb - reductionDb - expanderDb);
    }

    Settings settings;
    float reductionDb = 0.0f;
    float slowReductionDb = 0.0f;
    float expanderDb = 0.0f;
    float meanSquare = 0.0f;

private:
    juce::dsp::IIR::Filter<float> sideChain;
};

/** The plain form of BusCompressor: the whole stage, one sample at a time and one channel loop
    per step (detector and gain, band split and saturation, make-up gain; the make-up's two
    filters; DC blocker; parallel mix; on/off crossfade), with the framework's own filters and
    ramps. It is the readable definition of what the stage computes; BusCompressor
    computes the same bits faster (grouped loops, vectors, a pipelined filter cascade), and a test
    holds the two together bit for bit over a table of settings, rates, channel counts and block
    sizes. It has the stage's interface and is used by tests only. */
class PlainBusCompressor
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;
        dryBuffer.setSize (static_cast<int> (spec.numChannels), std::max (1, static_cast<int> (spec.maximumBlockSize)));

        *detector.settings.sideChain = designs::highPass (sampleRate, sideChainCornerHz(), kButterworthQ);
        appliedScHpfHz = scHpfHz;

        *makeupShelf.state = designs::lowShelf (sampleRate, makeupShelfHz, kButterworthQ, 1.0f);
        *makeupPeak.state = designs::peak (sampleRate, makeupPeakHz, makeupPeakQ, 1.0f);
        appliedEqDb = -1.0f;
        makeupShelf.prepare (spec);
        makeupPeak.prepare (spec);

        prepareRamp (enableRamp, rampSteps (0.008, sampleRate), enabled ? 1.0f : 0.0f);
        makeupGain.reset (rampSteps (0.015, sampleRate));
        wetMix.reset (rampSteps (0.015, sampleRate));

        settingsDirty = true;
        reset();
        updateTimes();
    }

    void reset()
    {
        detector.reset();
        splitLow = {};
        dcLastInput = {};
        dcLastOutput = {};
        makeupShelf.reset();
        makeupPeak.reset();
        makeupGain.setCurrentAndTargetValue (makeupGain.getTargetValue());
        wetMix.setCurrentAndTargetValue (wetMix.getTargetValue());
        enableRamp.setCurrentAndTargetValue (enabled ? 1.0f : 0.0f);
    }

    void setEnabled (bool on) noexcept
    {
        enabled = on;
        setRampTarget (enableRamp, on ? 1.0f : 0.0f);
    }

    void setParameters (float amount, float makeup, int ratioIndex, float scHpf, float mix) noexcept
    {
        const std::equal_to<float> same;

        if (same (amount, lastAmount) && same (makeup, lastMakeup) && ratioIndex == lastRatioIndex && same (scHpf, lastScHpf)
            && same (mix, lastMix))
            return;

        lastAmount = amount;
        lastMakeup = makeup;
        lastRatioIndex = ratioIndex;
        lastScHpf = scHpf;
        lastMix = mix;

        auto& s = detector.settings;
        makeupDb = 0.06f * makeup;
        setRampTarget (makeupGain, decibelsToGain (makeupDb));
        s.thresholdDb = -10.0f - 0.3f * amount;
        attackMs = 8.0f + 0.22f * amount;
        s.autoMakeupShare = 0.4f + 0.011f * amount;
        saturationAmount = 0.1f + 0.009f * amount;

        static constexpr float ratios[] = { 2.0f, 4.0f, 10.0f };
        s.slope = 1.0f - 1.0f / ratios[juce::jlimit (0, 2, ratioIndex)];

        scHpfHz = scHpf;
        s.sideChainOn = scHpf >= 20.0f;
        setRampTarget (wetMix, juce::jlimit (0.0f, 1.0f, 0.01f * mix));
        settingsDirty = true;
    }

    void process (const Context& context) noexcept
    {
        if (! enabled && ! enableRamp.isSmoothing())
        {
            gainReductionDb.store (0.0f);
            return;
        }

        if (settingsDirty)
            updateTimes();

        auto& block = context.getOutputBlock();
        const auto numSamples = block.getNumSamples();
        const auto n = std::min ({ static_cast<size_t> (dryBuffer.getNumChannels()), block.getNumChannels(), splitLow.size() });
        copyToScratch (block, dryBuffer, n);

        const auto k = saturationAmount;
        const auto drive = 1.0f + 0.6f * k;
        const auto bias = 0.15f * k;
        const auto t0 = std::tanh (bias);
        auto largest = 0.0f;

        for (size_t i = 0; i < numSamples; ++i)
        {
            // The detector hears the stage input, before this sample's gain.
            const auto gain = detector.nextGain (PlainCompressorGainComputer::monoMix (block, n, i));
            const auto makeup = makeupGain.getNextValue();
            largest = std::max (largest, detector.reductionDb);

            for (size_t ch = 0; ch < n; ++ch)
            {
                auto& sample = block.getChannelPointer (ch)[i];
                const auto x = sample * gain;

                // Saturate only above a 150 Hz split, so the low end keeps its weight; the bias
                // adds even harmonics and t0 keeps silence at zero. The product's tanh (see
                // FastTanh.h) is the one the stage uses.
                splitLow[ch] += (x - splitLow[ch]) * splitCoeff;
                const auto lo = splitLow[ch];
                const auto hi = x - lo;
                const auto shaped = (fastTanh (drive * hi + bias) - t0) / drive;
                const auto y = (lo + hi) + k * (shaped - hi);
                sample = makeup * y;
            }
        }

        makeupShelf.process (context);
        makeupPeak.process (context);

        for (size_t ch = 0; ch < n; ++ch)
        {
            for (size_t i = 0; i < numSamples; ++i)
            {
                auto& sample = block.getChannelPointer (ch)[i];
                const auto x = sample;
                sample = x - dcLastInput[ch] + 0.999f * dcLastOutput[ch];
                dcLastInput[ch] = x;
                dcLastOutput[ch] = sample;
            }
        }

        if (wetMix.isSmoothing() || wetMix.getTargetValue() < 0.999f)
            blendWithDry (block, n, wetMix);

        if (enableRamp.isSmoothing())
            blendWithDry (block, n, enableRamp);

        gainReductionDb.store (largest);
    }

    /** Largest gain reduction of the last processed sub-block in dB. */
    std::atomic<float> gainReductionDb { 0.0f };

private:
    static constexpr double makeupShelfHz = 140.0, makeupPeakHz = 350.0;
    static constexpr float makeupPeakQ = 0.9f;

    float sideChainCornerHz() const noexcept { return scHpfHz < 20.0f ? 20.0f : std::min (scHpfHz, 300.0f); }

    /** Time constants, then the filters whose inputs moved far enough. */
    void updateTimes() noexcept
    {
        auto& s = detector.settings;
        const auto attackSeconds = static_cast<double> (attackMs) * 0.001;
        s.attackCoeff = attackSeconds > 0.0 ? onePoleCoefficient (attackSeconds, sampleRate) : 1.0f;
        s.fastReleaseCoeff = onePoleCoefficient (0.1, sampleRate);
        s.slowReleaseCoeff = onePoleCoefficient (0.7, sampleRate);
        s.autoMakeupCoeff = onePoleCoefficient (0.2, sampleRate);
        s.expanderAttackCoeff = onePoleCoefficient (0.05, sampleRate);
        s.expanderReleaseCoeff = onePoleCoefficient (0.005, sampleRate);
        s.detectorCoeff = onePoleCoefficient (0.005, sampleRate);
        splitCoeff = static_cast<float> (1.0 - std::exp (-juce::MathConstants<double>::twoPi * 150.0 / sampleRate));

        if (s.sideChainOn && movedPast (scHpfHz, appliedScHpfHz, 0.5f))
        {
            *s.sideChain = designs::highPass (sampleRate, sideChainCornerHz(), kButterworthQ);
            appliedScHpfHz = scHpfHz;
        }

        if (movedPast (makeupDb, appliedEqDb, 0.05f))
        {
            *makeupShelf.state = designs::lowShelf (sampleRate, makeupShelfHz, kButterworthQ, decibelsToGain (makeupDb));
            *makeupPeak.state = designs::peak (sampleRate, makeupPeakHz, makeupPeakQ, decibelsToGain (0.45f * makeupDb));
            appliedEqDb = makeupDb;
        }

        settingsDirty = false;
    }

    /** y = y * w + dry * (1 - w), one weight per sample index for every channel. */
    void blendWithDry (juce::dsp::AudioBlock<float>& block, size_t n, LinearRamp& weight) noexcept
    {
        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            const auto w = weight.getNextValue();

            for (size_t ch = 0; ch < n; ++ch)
            {
                auto& sample = block.getChannelPointer (ch)[i];
                sample = sample * w + dryBuffer.getSample (static_cast<int> (ch), static_cast<int> (i)) * (1.0f - w);
            }
        }
    }

    using Filter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    double sampleRate = 44100.0;
    bool enabled = true;
    float attackMs = 6.0f;
    float scHpfHz = 80.0f;
    float saturationAmount = 0.35f;
    float makeupDb = 0.0f;
    float appliedEqDb = -1.0f;
    Filter makeupShelf, makeupPeak;
    LinearRamp makeupGain { 1.0f }, wetMix { 1.0f };
    float lastAmount = -1.0f, lastMakeup = -1.0f, lastScHpf = -1.0f, lastMix = -1.0f;
    int lastRatioIndex = -1;
    float splitCoeff = 0.0f;
    bool settingsDirty = true;
    float appliedScHpfHz = -1.0f;
    PlainCompressorGainComputer detector;
    std::array<float, 2> splitLow {}, dcLastInput {}, dcLastOutput {};
    LinearRamp enableRamp { 1.0f };
    juce::AudioBuffer<float> dryBuffer;
};

} // namespace velunora::dsp
