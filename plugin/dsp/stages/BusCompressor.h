#pragma once

#include "dsp/blocks/Basics.h"
#include "dsp/blocks/CompressorGainComputer.h"
#include "dsp/blocks/DcBlocker.h"
#include "dsp/blocks/DryWetSwitch.h"
#include "dsp/blocks/FastTanh.h"
#include "dsp/blocks/FilterDesigns.h"
#include "dsp/blocks/Lanes.h"
#include "dsp/blocks/MultiChannelBiquad.h"
#include "dsp/blocks/Ramps.h"

#include <atomic>
#include <cstring>
#include <functional>

namespace velunora::dsp
{
/** Feed-forward RMS compressor for a voice bus: soft knee, program-dependent release,
    side-chain high-pass, automatic make-up, downward expander, saturation above 150 Hz,
    manual make-up with a matching low shelf and peak, DC blocker, parallel mix and an
    on/off crossfade. Publishes its gain reduction for the meter.

    Its plain form, the whole stage one sample at a time, is PlainBusCompressor: read that one to
    learn what the stage computes. This one computes the same bits in grouped loops (see
    CompressorGainComputer), with both channels side by side in vector lanes and the filters in a
    pipeline; a test holds the two together bit for bit. */
class BusCompressor
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;

        dryWet.prepare (spec);
        maxBlockSize = std::max (1, static_cast<int> (spec.maximumBlockSize));
        // Row 0 holds one value per sample, rows 1 to 3 one per sample and channel, the two
        // channels interleaved, plus the two lanes the last vector store writes past them.
        scratch.setSize (numScratchRows, 2 * maxBlockSize + 2);
        gainComputer.prepare (static_cast<size_t> (maxBlockSize));

        // The side-chain filter always has a design, even while switched off, so switching it on
        // never runs a stale or empty coefficient set.
        *detector().sideChain = designs::highPass (sampleRate, sideChainCornerHz(), kButterworthQ);
        appliedScHpfHz = scHpfHz;

        // Flat first; applySettings below designs them for the present make-up.
        assignCoefficients (makeupShelf, designs::lowShelf (sampleRate, makeupShelfHz, kButterworthQ, 1.0f));
        assignCoefficients (makeupPeak, designs::peak (sampleRate, makeupPeakHz, makeupPeakQ, 1.0f));
        appliedEqDb = -1.0f;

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

        makeupShelf.reset();
        makeupPeak.reset();

        makeupGain.setCurrentAndTargetValue (makeupGain.getTargetValue());
        wetMix.setCurrentAndTargetValue (wetMix.getTargetValue());
        dryWet.reset();
    }

    void setEnabled (bool on) noexcept { dryWet.setEnabled (on); }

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

        auto& s = detector();
        s.thresholdDb = -10.0f - 0.3f * amount;
        attackMs = 8.0f + 0.22f * amount;
        s.autoMakeupShare = 0.4f + 0.011f * amount;
        saturationAmount = 0.1f + 0.009f * amount;

        static constexpr float ratios[] = { 2.0f, 4.0f, 10.0f };
        ratio = ratios[juce::jlimit (0, 2, ratioIndex)];
        s.slope = 1.0f - 1.0f / ratio;

        scHpfHz = scHpf;
        s.sideChainOn = scHpf >= 20.0f;

        setRampTarget (wetMix, juce::jlimit (0.0f, 1.0f, 0.01f * mix));

        settingsDirty = true;
    }

    /** Recomputes every time-constant coefficient for the present attack time and rate. */
    void updateTimes() noexcept
    {
        auto& s = detector();
        const auto attackSeconds = static_cast<double> (attackMs) * 0.001;
        s.attackCoeff = attackSeconds > 0.0 ? onePoleCoefficient (attackSeconds, sampleRate) : 1.0f;

        s.fastReleaseCoeff = onePoleCoefficient (0.1, sampleRate);
        s.slowReleaseCoeff = onePoleCoefficient (0.7, sampleRate);
        s.autoMakeupCoeff = onePoleCoefficient (0.2, sampleRate);
        s.expanderAttackCoeff = onePoleCoefficient (0.05, sampleRate);
        s.expanderReleaseCoeff = onePoleCoefficient (0.005, sampleRate);
        s.detectorCoeff = onePoleCoefficient (0.005, sampleRate);

        // One-pole split at 150 Hz; 2 pi x 150 = 942.4777960769379 in double.
        splitCoeff = static_cast<float> (1.0 - std::exp (-juce::MathConstants<double>::twoPi * 150.0 / sampleRate));
    }

    /** Redesigns the side-chain and make-up filters, into their existing coefficient objects,
        where their inputs moved far enough to be audible. */
    void updateFilters() noexcept
    {
        if (detector().sideChainOn && movedPast (scHpfHz, appliedScHpfHz, 0.5f))
        {
            *detector().sideChain = designs::highPass (sampleRate, sideChainCornerHz(), kButterworthQ);
            appliedScHpfHz = scHpfHz;
        }

        if (movedPast (makeupDb, appliedEqDb, 0.05f))
        {
            assignCoefficients (makeupShelf, designs::lowShelf (sampleRate, makeupShelfHz, kButterworthQ, decibelsToGain (makeupDb)));
            assignCoefficients (makeupPeak, designs::peak (sampleRate, makeupPeakHz, makeupPeakQ, decibelsToGain (0.45f * makeupDb)));
            appliedEqDb = makeupDb;
        }
    }

    /** The stage in its steps: detection, gain and band split; saturation above the split and
        recombination with the make-up gain; the make-up's tone filters and the DC blocker; the
        parallel mix; the on/off crossfade. */
    void process (const Context& context) noexcept
    {
        if (dryWet.isSettledOff())
        {
            gainReductionDb.store (0.0f);
            return;
        }

        if (settingsDirty)
            applySettings();

        auto& block = context.getOutputBlock();
        // The per-channel states hold two channels; the accepted layouts never give more.
        const auto n = std::min (dryWet.usableChannels (block), splitLow.size());
        const auto length = std::min (block.getNumSamples(), static_cast<size_t> (maxBlockSize));
        const SaturationShape shape (saturationAmount);

        // The dry copy is only taken when a crossfade below will read it.
        if (mixNeedsDry (wetMix) || dryWet.isFading())
            dryWet.copyDry (block, n);

        gainReductionDb.store (compressAndSplit (block, n, length, shape));
        saturateAndRecombine (block, n, length, shape);
        makeupToneAndDcBlocker (block, n);
        dryWet.mix (block, n, wetMix);
        dryWet.crossfade (block, n);
    }

    // Read-only views of the stage's state, for tests and diagnostics.
    float getReductionDb() const noexcept { return gainComputer.reductionDb; }
    float getSlowReductionDb() const noexcept { return gainComputer.slowReductionDb; }
    float getAutoMakeupDb() const noexcept { return gainComputer.settings.autoMakeupShare * gainComputer.slowReductionDb; }
    float getExpanderDb() const noexcept { return gainComputer.expanderDb; }
    float getThresholdDb() const noexcept { return gainComputer.settings.thresholdDb; }
    float getRatio() const noexcept { return ratio; }
    float getAppliedScHpfHz() const noexcept { return appliedScHpfHz; }
    float getAppliedEqDb() const noexcept { return appliedEqDb; }
    const juce::dsp::IIR::Coefficients<float>& getSideChainCoefficients() const noexcept { return *gainComputer.settings.sideChain; }
    const juce::dsp::IIR::Coefficients<float>& getMakeupShelfCoefficients() const noexcept { return *makeupShelf.coefficients; }
    const juce::dsp::IIR::Coefficients<float>& getMakeupPeakCoefficients() const noexcept { return *makeupPeak.coefficients; }

private:
    // The make-up's tone: a low shelf following the make-up and a peak following 0.45 of it.
    static constexpr double makeupShelfHz = 140.0, makeupPeakHz = 350.0;
    static constexpr float makeupPeakQ = 0.9f;

    /** The saturation's curve for one sub-block, from its amount k: tanh (drive x + bias), less
        its value at 0 so silence stays silent, over drive so small signals keep their level. */
    struct SaturationShape
    {
        explicit SaturationShape (float k) noexcept
            : amount (k)
            , drive (1.0f + 0.6f * k)
            , bias (0.15f * k)
            , atZero (std::tanh (bias))
        {
        }

        float amount, drive, bias, atZero;
    };

    /** The settings the detector reads: the gain computer's, kept there alone. */
    CompressorGainComputer::Settings& detector() noexcept { return gainComputer.settings; }

    /** Applies what setParameters derived: time constants first, then the filter designs. */
    void applySettings() noexcept
    {
        updateTimes();
        updateFilters();
        settingsDirty = false;
    }

    /** Detection, gain and band split. The gain computer hands over each sample's gain; both
        channels take it and go through the 150 Hz split, their two recursions side by side in
        lanes 0 and 1 of one vector, and the bands and the curve's argument go into the scratch
        rows (both channels interleaved), where saturateAndRecombine finds them. The detector has
        read the whole sub-block by the time the first gain arrives, and this writes only to the
        scratch rows, so the gain never reaches the detector. Returns the largest reduction. */
    float compressAndSplit (const juce::dsp::AudioBlock<float>& block, size_t n, size_t length, const SaturationShape& shape) noexcept
    {
        // The detector hears the stage input, mono, before any gain of this sub-block; one gain
        // per sample serves every channel.
        const auto detected = block.getSubBlock (0, length);

        if (n == 0)
            return gainComputer.process (detected, n, [] (size_t, float) {});

        const auto* left = block.getChannelPointer (0);
        // A lone channel runs its lane 1 on a copy of itself; that lane is never read.
        const auto* second = n > 1 ? block.getChannelPointer (1) : left;
        auto* lows = scratch.getWritePointer (lowBandRow);
        auto* highs = scratch.getWritePointer (highBandRow);
        auto* curve = scratch.getWritePointer (curveRow);

        // Each store writes all four lanes; the next step overwrites lanes 2 and 3.
        const auto split = splat (splitCoeff);
        const auto drive = splat (shape.drive);
        const auto bias = splat (shape.bias);
        auto low = FloatLanes { splitLow[0], splitLow[1], 0.0f, 0.0f };

        const auto largest = gainComputer.process (detected,
                                                   n,
                                                   [&] (size_t i, float g)
                                                   {
                                                       const auto x = FloatLanes { left[i], second[i], 0.0f, 0.0f } * splat (g);
                                                       low += (x - low) * split;
                                                       const auto hi = x - low;
                                                       const auto argument = drive * hi + bias;
                                                       std::memcpy (lows + 2 * i, &low, sizeof (FloatLanes));
                                                       std::memcpy (highs + 2 * i, &hi, sizeof (FloatLanes));
                                                       std::memcpy (curve + 2 * i, &argument, sizeof (FloatLanes));
                                                   });

        splitLow = { low[0], n > 1 ? low[1] : splitLow[1] };
        return largest;
    }

    /** Saturation above the split, recombination with the band below it, and the make-up gain:
        y = make-up x ((lo + hi) + k (shaped - hi)), with shaped = (tanh (argument) - atZero) /
        drive. Saturating only above the split keeps the low end's weight; the bias adds even
        harmonics. The tanh runs over the whole row, which vectorises; then two samples of both
        channels per vector, split back into the channels. */
    void saturateAndRecombine (juce::dsp::AudioBlock<float>& block, size_t n, size_t length, const SaturationShape& shape) noexcept
    {
        // The make-up ramp advances with the samples, whether or not a channel takes them.
        auto* makeups = scratch.getWritePointer (makeupRow);
        fillFromRamp (makeupGain, makeups, length);

        if (n == 0)
            return;

        const auto* lows = scratch.getReadPointer (lowBandRow);
        const auto* highs = scratch.getReadPointer (highBandRow);
        auto* curve = scratch.getWritePointer (curveRow);
        fastTanh (curve, curve, 2 * length);

        const auto k = shape.amount, t0 = shape.atZero, driveGain = shape.drive;
        const auto kLanes = splat (k);
        const auto t0Lanes = splat (t0);
        const auto driveLanes = splat (driveGain);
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

        auto* left = block.getChannelPointer (0);
        auto* right = n > 1 ? block.getChannelPointer (1) : nullptr;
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
                const auto s = (curve[2 * i + ch] - t0) / driveGain;
                const auto y = (lo + hi) + k * (s - hi);
                block.getChannelPointer (ch)[i] = makeups[i] * y;
            }
        }
    }

    /** The make-up's low shelf and peak on every channel, then the DC blocker on the first n. A
        stereo block takes the blocker's step inside the filters' loop, where its recursion runs
        beside theirs. */
    void makeupToneAndDcBlocker (juce::dsp::AudioBlock<float>& block, size_t n) noexcept
    {
        const std::array<MultiChannelBiquad*, 2> makeupFilters { &makeupShelf, &makeupPeak };

        if (n == 2 && block.getNumChannels() == 2)
        {
            auto dcStep = dcBlocker.beginPair();
            MultiChannelBiquad::processCascade (makeupFilters, block, dcStep);
            dcBlocker.endPair (dcStep);
        }
        else
        {
            MultiChannelBiquad::processCascade (makeupFilters, block);
            dcBlocker.process (block, n);
        }
    }

    // Below 20 Hz the filter is off; its design then sits at 20 Hz so switching on is clean.
    // Above 300 Hz the detector would lose the voice's body, so the corner stops there.
    float sideChainCornerHz() const noexcept { return scHpfHz < 20.0f ? 20.0f : std::min (scHpfHz, 300.0f); }

    // The scratch rows: the make-up gain of each sample, then the split's two bands and the
    // saturation's argument, both channels interleaved.
    enum ScratchRow
    {
        makeupRow,
        lowBandRow,
        highBandRow,
        curveRow,
        numScratchRows
    };

    double sampleRate = 44100.0;
    float ratio = 2.0f;
    float attackMs = 6.0f;
    float scHpfHz = 80.0f;
    float saturationAmount = 0.35f;
    float makeupDb = 0.0f;
    float appliedEqDb = -1.0f;
    MultiChannelBiquad makeupShelf;
    MultiChannelBiquad makeupPeak;
    LinearRamp makeupGain { 1.0f };
    LinearRamp wetMix { 1.0f };
    float lastAmount = -1.0f;
    float lastMakeup = -1.0f;
    float lastScHpf = -1.0f;
    float lastMix = -1.0f;
    int lastRatioIndex = -1;
    float splitCoeff = 0.0f;
    // setParameters changed something that applySettings has not applied yet.
    bool settingsDirty = true;
    float appliedScHpfHz = -1.0f;
    // The detector and its settings (threshold, slope, time constants, the side-chain filter's
    // design), the envelopes and their states (reduction, its slow follower, expander).
    CompressorGainComputer gainComputer;
    std::array<float, 2> splitLow {};
    DcBlocker dcBlocker;
    DryWetSwitch dryWet { true };
    juce::AudioBuffer<float> scratch;
    int maxBlockSize = 1;

public:
    /** Largest gain reduction of the last processed sub-block in dB (0 while off and settled),
        for the editor's meter: stored once per sub-block, loaded from any thread. */
    std::atomic<float> gainReductionDb { 0.0f };
};

} // namespace velunora::dsp
