#pragma once

#include "Basics.h"
#include "CompressorGainComputer.h"
#include "DcBlocker.h"
#include "FastTanh.h"
#include "FilterDesigns.h"
#include "Lanes.h"
#include "Ramps.h"
#include "StageSwitch.h"
#include "StereoBiquad.h"

#include <atomic>
#include <cstring>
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

        stageSwitch.prepare (spec);
        maxBlockSize = std::max (1, static_cast<int> (spec.maximumBlockSize));
        // Row 0 holds one value per sample, rows 1 to 3 one per sample and channel, the two
        // channels interleaved, plus the two lanes the last vector store writes past them.
        scratch.setSize (4, 2 * maxBlockSize + 2);
        gainComputer.prepare (static_cast<size_t> (maxBlockSize));

        // The side-chain filter always has a design, even while switched off, so switching it on
        // never runs a stale or empty coefficient set.
        createCoefficients (scHighPass, designs::highPass (sampleRate, sideChainCornerHz(), kButterworthQ));
        appliedScHpfHz = scHpfHz;

        // Flat first; applySettings below designs them for the present make-up.
        assignCoefficients (makeupShelf, designs::lowShelf (sampleRate, makeupShelfHz, kButterworthQ, 1.0f));
        assignCoefficients (makeupPeak, designs::peak (sampleRate, makeupPeakHz, makeupPeakQ, 1.0f));
        appliedEqDb = -1.0f;

        scHighPass.reset();
        makeupShelf.prepare (spec);
        makeupPeak.prepare (spec);

        makeupGain.reset (rampSteps (0.015, sampleRate));
        wetMix.reset (rampSteps (0.015, sampleRate));

        settingsDirty = true;
        reset();
        applySettings();
    }

    void reset() noexcept
    {
        gainComputer.reset();
        splitLow = {};
        dcBlocker.reset();

        scHighPass.reset();
        makeupShelf.reset();
        makeupPeak.reset();

        makeupGain.setCurrentAndTargetValue (makeupGain.getTargetValue());
        wetMix.setCurrentAndTargetValue (wetMix.getTargetValue());
        stageSwitch.reset();
    }

    void setEnabled (bool on) noexcept { stageSwitch.setEnabled (on); }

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

        settingsDirty = true;
    }

    /** Recomputes every time-constant coefficient for the present attack time and rate. */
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
    }

    /** Redesigns the side-chain and make-up filters, into their existing coefficient objects,
        where their inputs moved far enough to be audible. */
    void updateFilters() noexcept
    {
        if (scHpfOn && movedPast (scHpfHz, appliedScHpfHz, 0.5f))
        {
            assignCoefficients (scHighPass, designs::highPass (sampleRate, sideChainCornerHz(), kButterworthQ));
            appliedScHpfHz = scHpfHz;
        }

        if (movedPast (makeupDb, appliedEqDb, 0.05f))
        {
            assignCoefficients (makeupShelf, designs::lowShelf (sampleRate, makeupShelfHz, kButterworthQ, decibelsToGain (makeupDb)));
            assignCoefficients (makeupPeak, designs::peak (sampleRate, makeupPeakHz, makeupPeakQ, decibelsToGain (0.45f * makeupDb)));
            appliedEqDb = makeupDb;
        }
    }

    void process (const Context& context) noexcept
    {
        if (stageSwitch.isSettledOff())
        {
            gainReductionDb.store (0.0f);
            return;
        }

        if (settingsDirty)
            applySettings();

        auto& block = context.getOutputBlock();
        const auto numSamples = block.getNumSamples();
        // The per-channel states hold two channels; the accepted layouts never give more.
        const auto n = std::min (stageSwitch.usableChannels (block), splitLow.size());

        // The dry copy is only taken when a crossfade below will read it.
        if (mixNeedsDry (wetMix) || stageSwitch.isFading())
            stageSwitch.copyDry (block, n);

        const auto k = saturationAmount;
        const auto drive = 1.0f + 0.6f * k;
        const auto bias = 0.15f * k;
        const auto t0 = std::tanh (bias);
        // Scratch rows: the make-up of each sample, then the split's two bands and the
        // saturation argument of both channels interleaved, so the tanh runs over one row and
        // vectorises, and each step of the split stores its two lanes with one instruction.
        const auto length = std::min (numSamples, static_cast<size_t> (maxBlockSize));
        auto* makeups = scratch.getWritePointer (0);
        auto* lows = scratch.getWritePointer (1);
        auto* highs = scratch.getWritePointer (2);
        auto* curve = scratch.getWritePointer (3);

        fillFromRamp (makeupGain, makeups, length);

        // The detector hears the stage input, mono, before any gain of this sub-block; one gain
        // per sample serves every channel.
        const auto detected = block.getSubBlock (0, length);

        if (n == 0)
            gainReductionDb.store (gainComputer.process (detected, n, computerSettings, [] (size_t, float) {}));
        else
        {
            auto* left = block.getChannelPointer (0);
            auto* right = n > 1 ? block.getChannelPointer (1) : nullptr;
            // A lone channel runs its lane 1 on a copy of itself; that lane is never read.
            const auto* second = right != nullptr ? right : left;

            // The split's recursions of both channels side by side, in two lanes of one vector,
            // sample by sample as the gain computer hands over each gain (the detector has read
            // the whole sub-block by then, and the split writes only to the scratch rows); each
            // store writes all four lanes, the next step overwrites lanes 2 and 3.
            {
                const auto split = FloatLanes { splitCoeff, splitCoeff, splitCoeff, splitCoeff };
                const auto driveLanes = FloatLanes { drive, drive, drive, drive };
                const auto biasLanes = FloatLanes { bias, bias, bias, bias };
                auto low = FloatLanes { splitLow[0], splitLow[1], 0.0f, 0.0f };

                const auto largest = gainComputer.process (detected,
                                                           n,
                                                           computerSettings,
                                                           [&] (size_t i, float g)
                                                           {
                                                               const auto x = FloatLanes { left[i], second[i], 0.0f, 0.0f } * FloatLanes { g, g, g, g };
                                                               low += (x - low) * split;
                                                               const auto hi = x - low;
                                                               const auto argument = driveLanes * hi + biasLanes;
                                                               std::memcpy (lows + 2 * i, &low, sizeof (FloatLanes));
                                                               std::memcpy (highs + 2 * i, &hi, sizeof (FloatLanes));
                                                               std::memcpy (curve + 2 * i, &argument, sizeof (FloatLanes));
                                                           });

                splitLow = { low[0], right != nullptr ? low[1] : splitLow[1] };
                gainReductionDb.store (largest);
            }

            // Saturate only above the split so the low end keeps its weight; the bias adds
            // even harmonics and t0 keeps silence at zero.
            fastTanh (curve, curve, 2 * length);

            // Two samples of both channels per vector, then split back into the channels.
            const auto kLanes = FloatLanes { k, k, k, k };
            const auto t0Lanes = FloatLanes { t0, t0, t0, t0 };
            const auto driveLanes = FloatLanes { drive, drive, drive, drive };
            const auto output = [&] (size_t at, FloatLanes makeup)
            {
                FloatLanes lo, hi, c;
                std::memcpy (&lo, lows + at, sizeof (FloatLanes));
                std::memcpy (&hi, highs + at, sizeof (FloatLanes));
                std::memcpy (&c, curve + at, sizeof (FloatLanes));
                const auto shaped = (c - t0Lanes) / driveLanes;
                const auto y = (lo + hi) + kLanes * (shaped - hi);
                return makeup * y;
            };

            size_t i = 0;

            for (; i + 4 <= length; i += 4)
            {
                FloatLanes m;
                std::memcpy (&m, makeups + i, sizeof (FloatLanes));
                const auto first = output (2 * i, __builtin_shufflevector (m, m, 0, 0, 1, 1));
                const auto next = output (2 * i + 4, __builtin_shufflevector (m, m, 2, 2, 3, 3));
                const FloatLanes leftOut = __builtin_shufflevector (first, next, 0, 2, 4, 6);
                std::memcpy (left + i, &leftOut, sizeof (FloatLanes));

                if (right != nullptr)
                {
                    const FloatLanes rightOut = __builtin_shufflevector (first, next, 1, 3, 5, 7);
                    std::memcpy (right + i, &rightOut, sizeof (FloatLanes));
                }
            }

            for (; i < length; ++i)
            {
                for (size_t ch = 0; ch < n; ++ch)
                {
                    const auto lo = lows[2 * i + ch];
                    const auto hi = highs[2 * i + ch];
                    const auto s = (curve[2 * i + ch] - t0) / drive;
                    const auto y = (lo + hi) + k * (s - hi);
                    block.getChannelPointer (ch)[i] = makeups[i] * y;
                }
            }
        }

        const std::array<StereoBiquad*, 2> makeupFilters { &makeupShelf, &makeupPeak };

        // A stereo block takes the DC blocker's step inside the make-up filters' loop, where its
        // recursion runs beside theirs.
        if (n == 2 && block.getNumChannels() == 2)
        {
            auto dcStep = dcBlocker.beginPair();
            StereoBiquad::processCascade (makeupFilters, block, dcStep);
            dcBlocker.endPair (dcStep);
        }
        else
        {
            StereoBiquad::processCascade (makeupFilters, block);
            dcBlocker.process (block, n);
        }

        stageSwitch.mix (block, n, wetMix);
        stageSwitch.crossfade (block, n);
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
    const juce::dsp::IIR::Coefficients<float>& getMakeupShelfCoefficients() const noexcept { return *makeupShelf.coefficients; }
    const juce::dsp::IIR::Coefficients<float>& getMakeupPeakCoefficients() const noexcept { return *makeupPeak.coefficients; }

private:
    // The make-up's tone: a low shelf following the make-up and a peak following 0.45 of it.
    static constexpr double makeupShelfHz = 140.0, makeupPeakHz = 350.0;
    static constexpr float makeupPeakQ = 0.9f;

    /** Applies what setParameters derived: time constants first, then the filter designs. */
    void applySettings() noexcept
    {
        updateTimes();
        updateFilters();

        // What the gain computer reads, once per change rather than per sample.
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

        settingsDirty = false;
    }

    // Below 20 Hz the filter is off; its design then sits at 20 Hz so switching on is clean.
    // Above 300 Hz the detector would lose the voice's body, so the corner stops there.
    float sideChainCornerHz() const noexcept { return scHpfHz < 20.0f ? 20.0f : std::min (scHpfHz, 300.0f); }

    double sampleRate = 44100.0;
    float thresholdDb = -16.0f;
    float ratio = 2.0f;
    float attackMs = 6.0f;
    float autoMakeupShare = 0.5f;
    float scHpfHz = 80.0f;
    bool scHpfOn = true;
    float saturationAmount = 0.35f;
    float makeupDb = 0.0f;
    float appliedEqDb = -1.0f;
    StereoBiquad makeupShelf;
    StereoBiquad makeupPeak;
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
    // setParameters changed something that applySettings has not applied yet.
    bool settingsDirty = true;
    float appliedScHpfHz = -1.0f;
    // The detector, the envelopes and their states (reduction, its slow follower, expander).
    CompressorGainComputer gainComputer;
    CompressorGainComputer::Settings computerSettings;
    std::array<float, 2> splitLow {};
    DcBlocker dcBlocker;
    juce::dsp::IIR::Filter<float> scHighPass;
    StageSwitch stageSwitch { true };
    juce::AudioBuffer<float> scratch;
    int maxBlockSize = 1;

public:
    /** Largest gain reduction of the last processed sub-block in dB (0 while off and settled),
        for the editor's meter: stored once per sub-block, loaded from any thread. */
    std::atomic<float> gainReductionDb { 0.0f };
};

} // namespace velunora::dsp
