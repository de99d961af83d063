#pragma once

#include "CompressorGainComputer.h"
#include "FastTanh.h"
#include "StageHelpers.h"

#include <atomic>
#include <functional>

namespace velunora::dsp
{
/** Feed-forward RMS compressor for a voice bus: soft knee, program-dependent release,
    side-chain high-pass, automatic make-up, downward expander, saturation above 150 Hz,
    manual make-up with a matching low shelf and peak, DC blocker, parallel mix and an
    on/off crossfade. Publishes its gain reduction for the meter. */
class BusCompressor
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;

        dryBuffer.setSize (static_cast<int> (spec.numChannels), std::max (1, static_cast<int> (spec.maximumBlockSize)));
        scratch.setSize (8, std::max (1, static_cast<int> (spec.maximumBlockSize)));
        gainComputer.prepare (static_cast<size_t> (std::max (1, static_cast<int> (spec.maximumBlockSize))));

        // The side-chain filter always has a design, even while switched off, so switching it on
        // never runs a stale or empty coefficient set.
        createCoefficients (scHighPass, designs::highPass (sampleRate, sideChainCornerHz(), kButterworthQ));
        appliedScHpfHz = scHpfHz;

        // Flat first; updateTimes below designs them for the present make-up.
        assignCoefficients (lowShelf140, designs::lowShelf (sampleRate, 140.0, kButterworthQ, 1.0f));
        assignCoefficients (peak350, designs::peak (sampleRate, 350.0, peakQ, 1.0f));
        appliedEqDb = -1.0f;

        scHighPass.reset();
        lowShelf140.prepare (spec);
        peak350.prepare (spec);

        prepareRamp (enableRamp, rampSteps (0.008, sampleRate), enabled ? 1.0f : 0.0f);
        makeupGain.reset (rampSteps (0.015, sampleRate));
        wetMix.reset (rampSteps (0.015, sampleRate));

        timesDirty = true;
        reset();
        updateTimes();
    }

    void reset() noexcept
    {
        gainComputer.reset();
        splitLow = {};
        dcBlocker.reset();

        scHighPass.reset();
        lowShelf140.reset();
        peak350.reset();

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
        // Exact comparisons on purpose: any change at all, however small, is applied.
        const std::equal_to<float> same;

        if (same (amount, lastAmount) && same (makeup, lastMakeup) && ratioIndex == lastRatioIndex && same (scHpf, lastScHpf)
            && same (mix, lastMix))
            return;

        lastAmount = amount;
        lastMakeup = makeup;
        lastRatioIndex = ratioIndex;
        lastScHpf = scHpf;
        lastMix = mix;

        makeupDb = 0.06f * makeup;
        setRampTarget (makeupGain, decibelsToGain (makeupDb));

        thresholdDb = -10.0f - 0.3f * amount;
        attackMs = 8.0f + 0.22f * amount;
        autoMakeupShare = 0.4f + 0.011f * amount;
        saturationAmount = 0.1f + 0.009f * amount;

        static constexpr float ratios[] = { 2.0f, 4.0f, 10.0f };
        ratio = ratios[juce::jlimit (0, 2, ratioIndex)];

        scHpfHz = scHpf;
        scHpfOn = scHpf >= 20.0f;

        setRampTarget (wetMix, juce::jlimit (0.0f, 1.0f, 0.01f * mix));

        timesDirty = true;
    }

    /** Recomputes the time constants and, where their inputs moved far enough to be audible,
        the side-chain and make-up filters (into their existing coefficient objects). */
    void updateTimes() noexcept
    {
        const auto attackSeconds = static_cast<double> (attackMs) * 0.001;
        attackCoeff = attackSeconds > 0.0 ? onePoleCoefficient (attackSeconds, sampleRate) : 1.0f;

        fastReleaseCoeff = onePoleCoefficient (0.1, sampleRate);
        slowReleaseCoeff = onePoleCoefficient (0.7, sampleRate);
        autoMakeupCoeff = onePoleCoefficient (0.2, sampleRate);
        expanderAttackCoeff = onePoleCoefficient (0.05, sampleRate);
        expanderReleaseCoeff = onePoleCoefficient (0.005, sampleRate);
        detectorCoeff = onePoleCoefficient (0.005, sampleRate);

        // One-pole split at 150 Hz; 2 pi x 150 = 942.4777960769379 in double.
        splitCoeff = static_cast<float> (1.0 - std::exp (-juce::MathConstants<double>::twoPi * 150.0 / sampleRate));

        if (scHpfOn && std::abs (scHpfHz - appliedScHpfHz) > 0.5f)
        {
            assignCoefficients (scHighPass, designs::highPass (sampleRate, sideChainCornerHz(), kButterworthQ));
            appliedScHpfHz = scHpfHz;
        }

        if (std::abs (makeupDb - appliedEqDb) > 0.05f)
        {
            assignCoefficients (lowShelf140, designs::lowShelf (sampleRate, 140.0, kButterworthQ, decibelsToGain (makeupDb)));
            assignCoefficients (peak350, designs::peak (sampleRate, 350.0, peakQ, decibelsToGain (0.45f * makeupDb)));
            appliedEqDb = makeupDb;
        }

        auto& s = computerSettings;
        s.thresholdDb = thresholdDb;
        s.slope = 1.0f - 1.0f / ratio;
        s.attackCoeff = attackCoeff;
        s.fastReleaseCoeff = fastReleaseCoeff;
        s.slowReleaseCoeff = slowReleaseCoeff;
        s.autoMakeupCoeff = autoMakeupCoeff;
        s.autoMakeupShare = autoMakeupShare;
        s.expanderAttackCoeff = expanderAttackCoeff;
        s.expanderReleaseCoeff = expanderReleaseCoeff;
        s.detectorCoeff = detectorCoeff;
        s.sideChainOn = scHpfOn;
        std::copy_n (scHighPass.coefficients->getRawCoefficients(), 5, s.sideChain.begin());

        timesDirty = false;
    }

    void process (const Context& context) noexcept
    {
        if (! enabled && ! enableRamp.isSmoothing())
        {
            gainReductionDb.store (0.0f);
            return;
        }

        if (timesDirty)
            updateTimes();

        auto& block = context.getOutputBlock();
        const auto numSamples = block.getNumSamples();
        // The per-channel states hold two channels; the accepted layouts never give more.
        const auto n = std::min (usableChannels (dryBuffer, block), splitLow.size());

        // The dry copy is only taken when a crossfade below will read it.
        if (wetMix.isSmoothing() || wetMix.getTargetValue() < 0.999f || enableRamp.isSmoothing())
            copyToScratch (block, dryBuffer, n);

        const auto k = saturationAmount;
        const auto drive = 1.0f + 0.6f * k;
        const auto bias = 0.15f * k;
        const auto t0 = std::tanh (bias);
        // Scratch rows: the gain and make-up of each sample, then per channel the split's two
        // bands and the saturation argument, so the tanh runs over a whole row and vectorises.
        const auto length = std::min (numSamples, static_cast<size_t> (scratch.getNumSamples()));
        auto* gains = scratch.getWritePointer (0);
        auto* makeups = scratch.getWritePointer (1);
        // Rows 2 + 3 ch .. 4 + 3 ch: the channel's low band, high band and curve argument.
        const auto row = [this] (size_t ch, int which)
        { return scratch.getWritePointer (2 + 3 * static_cast<int> (ch) + which); };

        // The detector hears the stage input, mono, before any gain of this sub-block; one gain
        // per sample serves every channel.
        const auto largest = gainComputer.process (block.getSubBlock (0, length), n, computerSettings, gains);

        fillFromRamp (makeupGain, makeups, length);

        // The split's recursions of both channels side by side, in two lanes of one vector.
        {
            using Lanes = float __attribute__ ((vector_size (16)));
            const auto* left = n > 0 ? block.getChannelPointer (0) : nullptr;
            const auto* right = n > 1 ? block.getChannelPointer (1) : nullptr;
            const auto split = Lanes { splitCoeff, splitCoeff, splitCoeff, splitCoeff };
            const auto driveLanes = Lanes { drive, drive, drive, drive };
            const auto biasLanes = Lanes { bias, bias, bias, bias };
            auto low = Lanes { splitLow[0], splitLow[1], 0.0f, 0.0f };
            float* rows[2][3] = { { row (0, 0), row (0, 1), row (0, 2) }, { row (1, 0), row (1, 1), row (1, 2) } };

            if (left != nullptr)
            {
                for (size_t i = 0; i < length; ++i)
                {
                    const auto g = gains[i];
                    const auto x = Lanes { left[i], right != nullptr ? right[i] : 0.0f, 0.0f, 0.0f } * Lanes { g, g, g, g };
                    low += (x - low) * split;
                    const auto hi = x - low;
                    const auto curve = driveLanes * hi + biasLanes;

                    for (size_t ch = 0; ch < n; ++ch)
                    {
                        rows[ch][0][i] = low[ch];
                        rows[ch][1][i] = hi[ch];
                        rows[ch][2][i] = curve[ch];
                    }
                }

                splitLow = { low[0], right != nullptr ? low[1] : splitLow[1] };
            }
        }

        for (size_t ch = 0; ch < n; ++ch)
        {
            auto* samples = block.getChannelPointer (ch);
            const auto* lows = row (ch, 0);
            const auto* highs = row (ch, 1);
            auto* curve = row (ch, 2);

            // Saturate only above the split so the low end keeps its weight; the bias adds
            // even harmonics and t0 keeps silence at zero.
            fastTanh (curve, curve, length);

            for (size_t i = 0; i < length; ++i)
            {
                const auto lo = lows[i];
                const auto hi = highs[i];
                const auto s = (curve[i] - t0) / drive;
                const auto y = (lo + hi) + k * (s - hi);
                samples[i] = makeups[i] * y;
            }
        }

        StereoFilter* const makeupFilters[] = { &lowShelf140, &peak350 };
        StereoFilter::processCascade (makeupFilters, block);

        dcBlocker.process (block, n);

        if (numSamples > 0 && (wetMix.isSmoothing() || wetMix.getTargetValue() < 0.999f))
            crossfadeWithDry (block, dryBuffer, n, wetMix);

        if (numSamples > 0 && enableRamp.isSmoothing())
            crossfadeWithDry (block, dryBuffer, n, enableRamp);

        gainReductionDb.store (largest);
    }

    // Read-only views of the stage's state, for tests and diagnostics.
    float getReductionDb() const noexcept { return gainComputer.reductionDb; }
    float getSlowReductionDb() const noexcept { return gainComputer.slowReductionDb; }
    float getAutoMakeupDb() const noexcept { return autoMakeupShare * gainComputer.slowReductionDb; }
    float getExpanderDb() const noexcept { return gainComputer.expanderDb; }
    float getThresholdDb() const noexcept { return thresholdDb; }
    float getRatio() const noexcept { return ratio; }
    float getAppliedScHpfHz() const noexcept { return appliedScHpfHz; }
    float getAppliedEqDb() const noexcept { return appliedEqDb; }
    const juce::dsp::IIR::Coefficients<float>& getSideChainCoefficients() const noexcept { return *scHighPass.coefficients; }
    const juce::dsp::IIR::Coefficients<float>& getLowShelfCoefficients() const noexcept { return *lowShelf140.state; }
    const juce::dsp::IIR::Coefficients<float>& getPeakCoefficients() const noexcept { return *peak350.state; }

private:
    static constexpr float peakQ = 0.9f;

    // Below 20 Hz the filter is off; its design then sits at 20 Hz so switching on is clean.
    // Above 300 Hz the detector would lose the voice's body, so the corner stops there.
    float sideChainCornerHz() const noexcept { return scHpfHz < 20.0f ? 20.0f : std::min (scHpfHz, 300.0f); }

    double sampleRate = 44100.0;
    bool enabled = true;
    float thresholdDb = -16.0f;
    float ratio = 2.0f;
    float attackMs = 6.0f;
    float autoMakeupShare = 0.5f;
    float scHpfHz = 80.0f;
    bool scHpfOn = true;
    float saturationAmount = 0.35f;
    float makeupDb = 0.0f;
    float appliedEqDb = -1.0f;
    StereoFilter lowShelf140;
    StereoFilter peak350;
    LinearRamp makeupGain { 1.0f };
    LinearRamp wetMix { 1.0f };
    float lastAmount = -1.0f;
    float lastMakeup = -1.0f;
    float lastScHpf = -1.0f;
    float lastMix = -1.0f;
    int lastRatioIndex = -1;
    float attackCoeff = 0.0f;
    float fastReleaseCoeff = 0.0f;
    float slowReleaseCoeff = 0.0f;
    float autoMakeupCoeff = 0.0f;
    float expanderAttackCoeff = 0.0f;
    float expanderReleaseCoeff = 0.0f;
    float detectorCoeff = 0.0f;
    float splitCoeff = 0.0f;
    bool timesDirty = true;
    float appliedScHpfHz = -1.0f;
    // The detector, the envelopes and their states (reduction, its slow follower, expander).
    CompressorGainComputer gainComputer;
    CompressorGainComputer::Settings computerSettings;
    std::array<float, 2> splitLow {};
    DcBlocker dcBlocker;
    juce::dsp::IIR::Filter<float> scHighPass;
    LinearRamp enableRamp;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> scratch;

public:
    /** Largest gain reduction of the last processed sub-block in dB (0 while off and settled),
        for the editor's meter: stored once per sub-block, loaded from any thread. */
    std::atomic<float> gainReductionDb { 0.0f };
};

} // namespace velunora::dsp
