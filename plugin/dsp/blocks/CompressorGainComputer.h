#pragma once

#include "dsp/blocks/Lanes.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace velunora::dsp
{
/** The bus compressor's detector and gain computer: from the stage input, one linked gain per
    sample (RMS detector on the mono mix behind an optional side-chain high-pass, soft-knee static
    curve, attack and program-dependent release, slow automatic make-up, downward expander).

    The work is split by what depends on what. The recursions (the side-chain filter and the mean
    square; the reduction, its slow follower and the expander) run sample by sample, each in its
    own loop, with the per-sample work that reads them but does not feed them (square root and
    log10 after the mean square; the decibel conversion and the consumer after the envelopes) in
    the same loop, where the processor overlaps it with the recursion. The static curve and the
    expander's target, which sit between the two, run over whole rows four samples per step.
    log10 is skipped only where the level cannot change either target (see updateDeadBand).

    Its plain form, one sample at a time, is PlainCompressorGainComputer (PlainBusCompressor.h):
    the arithmetic here is that one's, in its order, with the library's log10 and the framework's
    decibel conversion, so the gains are bit-identical to it (the test holds them together).

    Why not faster approximations of log10 and 10^x: even results within one ulp of the correctly
    rounded value change the output audibly in no way but measurably in bits, and more than one
    would expect: the DC blockers and low shelves downstream integrate their own rounding errors
    with a gain near 1000, so an ulp of difference anywhere upstream turns into about -80 dBFS of
    difference at the output (measured on the settings table). Identical arithmetic is the only
    change that leaves the output alone. */
class CompressorGainComputer
{
public:
    /** Every setting the computer reads, as the stage derives them from its parameters. */
    struct Settings
    {
        float thresholdDb = -16.0f;
        float slope = 0.5f; // 1 - 1 / ratio
        float attackCoeff = 0.0f, fastReleaseCoeff = 0.0f, slowReleaseCoeff = 0.0f;
        float autoMakeupCoeff = 0.0f, autoMakeupShare = 0.5f;
        float expanderAttackCoeff = 0.0f, expanderReleaseCoeff = 0.0f;
        float detectorCoeff = 0.0f;
        bool sideChainOn = true;
        /** The side-chain high-pass's design, written into this object when it changes (the
            framework's second-order coefficients: b0 b1 b2 a1 a2, normalised by a0). */
        juce::dsp::IIR::Coefficients<float>::Ptr sideChain { new juce::dsp::IIR::Coefficients<float>() };
    };

    void prepare (size_t maxBlockSize)
    {
        capacity = std::max<size_t> (1, maxBlockSize);
        // Rounded up to whole vectors: the curves run over the rows four samples at a time,
        // and the lanes past the block's end compute values nobody reads.
        const auto padded = (capacity + 3) / 4 * 4;
        for (auto* row : { &monoMix, &roots, &logRoots, &reductionTargets, &expanderTargets })
            row->assign (padded, 0.0f);

        reset();
    }

    void reset() noexcept
    {
        reductionDb = slowReductionDb = expanderDb = meanSquare = 0.0f;
        sideChainState = {};
    }

    /** Hands the gain of each of the block's samples (at most the prepared number) to
        `consume (index, gain)`, in order, from the first n channels and the present settings,
        and returns the largest reduction in dB. The consumer runs in the envelopes' loop, a few samples after their
        recursion (see smooth), so its own recursion (the stage's band split) overlaps theirs
        instead of waiting for a whole row. */
    template <typename GainConsumer>
    float process (const juce::dsp::AudioBlock<float>& block, size_t n, GainConsumer&& consume) noexcept
    {
        const auto length = std::min (block.getNumSamples(), capacity);

        if (length == 0)
            return 0.0f;

        if (! std::equal_to<float>() (settings.thresholdDb, deadBandThresholdDb))
            updateDeadBand (settings.thresholdDb);

        detect (block, n, length);
        staticCurves (length);
        return smooth (length, consume);
    }

    /** Whether levels inside the dead band skip their logarithm (the default). Both ways give
        the same bits; the switch is there so a test can compare them. */
    void setDeadBandShortcut (bool on) noexcept
    {
        deadBandShortcut = on;
        deadBandThresholdDb = std::numeric_limits<float>::quiet_NaN();
    }

    /** What the computer reads; the stage writes it between blocks. */
    Settings settings;

    float reductionDb = 0.0f;
    float slowReductionDb = 0.0f;
    float expanderDb = 0.0f;
    float meanSquare = 0.0f;

private:
    /** The mono mix of the stage input, through the side-chain filter (the framework's per-sample
        transposed direct form II, which never snaps its state), into the mean square, and from
        it each sample's root plus 1e-9 (into `roots`) and the log10 of that root (into
        `logRoots`); a root inside the dead band gets the band's representative instead of its
        logarithm. The logarithm hangs off the recursion without feeding it, so in one loop the
        processor works on both at once. */
    void detect (const juce::dsp::AudioBlock<float>& block, size_t n, size_t length) noexcept
    {
        // The mono mix first, a row at a time (no recursion, so it vectorises): summed in
        // channel order from 0, then scaled, as the plain form does.
        auto* mono = monoMix.data();
        auto* root = roots.data();
        auto* logRoot = logRoots.data();
        const auto channelScale = 1.0f / static_cast<float> (std::max<size_t> (1, n));

        if (n == 0)
            std::fill (mono, mono + length, 0.0f);
        else
        {
            const auto* first = block.getChannelPointer (0);

            for (size_t i = 0; i < length; ++i)
                mono[i] = 0.0f + first[i];
        }

        for (size_t ch = 1; ch < n; ++ch)
        {
            const auto* samples = block.getChannelPointer (ch);

            for (size_t i = 0; i < length; ++i)
                mono[i] += samples[i];
        }

        for (size_t i = 0; i < length; ++i)
            mono[i] *= channelScale;

        // Local copies: the rows' stores could alias the settings as far as the compiler
        // knows, which would reload every coefficient each sample.
        std::array<float, 5> c;
        std::copy_n (settings.sideChain->getRawCoefficients(), c.size(), c.begin());
        const auto detectorCoeff = settings.detectorCoeff;
        const auto low = deadBandLowRoot, high = deadBandHighRoot, inside = deadBandLog10;
        auto s0 = sideChainState[0], s1 = sideChainState[1];
        auto ms = meanSquare;

        // The mean square's level: the square root is correctly rounded, so any form of it
        // gives these bits.
        const auto level = [&] (size_t i)
        {
            const auto r = std::sqrt (ms) + 1.0e-9f;
            root[i] = r;
            logRoot[i] = r > low && r < high ? inside : std::log10 (r);
        };

        if (settings.sideChainOn)
        {
            for (size_t i = 0; i < length; ++i)
            {
                const auto x = mono[i];
                const auto m = (c[0] * x) + s0;
                s0 = (c[1] * x) - (c[3] * m) + s1;
                s1 = (c[2] * x) - (c[4] * m);
                ms += (m * m - ms) * detectorCoeff;
                level (i);
            }
        }
        else
        {
            for (size_t i = 0; i < length; ++i)
            {
                const auto m = mono[i];
                ms += (m * m - ms) * detectorCoeff;
                level (i);
            }
        }

        sideChainState = { s0, s1 };
        meanSquare = ms;
    }

    /** The dead band: levels at which neither curve acts, the static curve's target being 0 up
        to 3 dB below the threshold and the expander's from -55 dB up. Any level inside it gives
        the same two targets of exactly 0, so the logarithm of a root inside it is not needed and
        one representative stands in for it. The bounds are roots (linear), pulled 0.01 dB inside
        the band's edges: log10f is within a few ulp of the true value, some 1e-6 dB here, so a
        root that passes the test has a level that is inside the band however log10f rounds. */
    void updateDeadBand (float thresholdDb) noexcept
    {
        deadBandThresholdDb = thresholdDb;
        const auto lowDb = -55.0 + 0.01;
        const auto highDb = static_cast<double> (thresholdDb) - 3.0 - 0.01;

        if (! deadBandShortcut || ! (highDb > lowDb))
        {
            // An empty band: no root is above 0 and below 0.
            deadBandLowRoot = deadBandHighRoot = 0.0f;
            deadBandLog10 = 0.0f;
            return;
        }

        deadBandLowRoot = static_cast<float> (std::pow (10.0, lowDb / 20.0));
        deadBandHighRoot = static_cast<float> (std::pow (10.0, highDb / 20.0));
        deadBandLog10 = static_cast<float> ((lowDb + highDb) / 40.0);
    }

    /** Per sample, from the root and its log10: the level, max (20 log10 (root), -100) and -100
        where the root is not positive (a NaN mean square after an overflow); the static curve's
        reduction target (6 dB soft knee) and the expander's target. Four samples per step, each
        lane doing the scalar formula's operations in its order; the selects take the place of
        its branches, and std::max (a, b) is (a < b ? b : a) as the library defines it. */
    void staticCurves (size_t length) noexcept
    {
        const auto thresholdDb = splat (settings.thresholdDb);
        const auto slope = splat (settings.slope);
        const auto zero = splat (0.0f), floorDb = splat (-100.0f);

        for (size_t i = 0; i < length; i += 4)
        {
            FloatLanes root, logRoot;
            std::memcpy (&root, roots.data() + i, sizeof (FloatLanes));
            std::memcpy (&logRoot, logRoots.data() + i, sizeof (FloatLanes));

            const auto scaled = 20.0f * logRoot;
            const auto floored = scaled < floorDb ? floorDb : scaled;
            const auto levelDb = root > zero ? floored : floorDb;

            const auto over = levelDb - thresholdDb;
            const auto knee = slope * ((over + 3.0f) * (over + 3.0f)) / 12.0f;
            const auto above = slope * over;
            const FloatLanes target = over >= 3.0f ? above : (over > -3.0f ? knee : zero);

            const auto below = -55.0f - levelDb;
            const auto half = 0.5f * below;
            const auto limited = splat (12.0f) < half ? splat (12.0f) : half;
            const FloatLanes expanderTarget = below > zero ? limited : zero;

            std::memcpy (reductionTargets.data() + i, &target, sizeof (FloatLanes));
            std::memcpy (expanderTargets.data() + i, &expanderTarget, sizeof (FloatLanes));
        }
    }

    /** The three recursions, sample by sample; hands each sample's net gain to the consumer
        and returns the largest reduction.

        In groups of a few samples: the recursions of a group, then the decibel conversions
        (library calls, across which no register keeps a value), then the consumer. The
        recursions' states cross each group's calls in memory once, not once per sample, and the
        processor runs the next group's recursions while the last group's calls still work. */
    template <typename GainConsumer>
    float smooth (size_t length, GainConsumer& consume) noexcept
    {
        const auto& s = settings;
        constexpr size_t groupSize = 8;
        auto reduction = reductionDb, slow = slowReductionDb, expander = expanderDb;
        float largest = 0.0f;
        // Local copies, so the consumer's stores do not force a reload of each setting.
        const auto attackCoeff = s.attackCoeff, fastReleaseCoeff = s.fastReleaseCoeff, slowReleaseCoeff = s.slowReleaseCoeff;
        const auto autoMakeupCoeff = s.autoMakeupCoeff, autoMakeupShare = s.autoMakeupShare;
        const auto expanderAttackCoeff = s.expanderAttackCoeff, expanderReleaseCoeff = s.expanderReleaseCoeff;

        for (size_t start = 0; start < length; start += groupSize)
        {
            const auto count = std::min (groupSize, length - start);
            float group[groupSize];

            for (size_t j = 0; j < count; ++j)
            {
                const auto target = reductionTargets[start + j];
                const auto coefficient = target > reduction ? attackCoeff : (reduction > 4.0f ? fastReleaseCoeff : slowReleaseCoeff);
                reduction = std::max (reduction + (target - reduction) * coefficient, 0.0f);

                slow += (reduction - slow) * autoMakeupCoeff;
                const auto autoMakeupDb = autoMakeupShare * slow;

                const auto expanderTarget = expanderTargets[start + j];
                const auto expanderCoefficient = expanderTarget > expander ? expanderAttackCoeff : expanderReleaseCoeff;
                expander = std::max (expander + (expanderTarget - expander) * expanderCoefficient, 0.0f);

                group[j] = autoMakeupDb - reduction - expander;
                largest = std::max (largest, reduction);
            }

            // The net gain: (auto make-up - reduction - expander) dB as a gain.
            for (size_t j = 0; j < count; ++j)
                group[j] = juce::Decibels::decibelsToGain (group[j]);

            for (size_t j = 0; j < count; ++j)
                consume (start + j, group[j]);
        }

        reductionDb = reduction;
        slowReductionDb = slow;
        expanderDb = expander;
        return largest;
    }

    std::array<float, 2> sideChainState {};
    // One row per quantity, one value per sample of the block: the stage input's mono mix, the
    // detector's root and its log10, and the two curves' targets.
    std::vector<float> monoMix, roots, logRoots, reductionTargets, expanderTargets;
    size_t capacity = 1;
    bool deadBandShortcut = true;
    // The threshold the bounds below were made for; NaN until the first block.
    float deadBandThresholdDb = std::numeric_limits<float>::quiet_NaN();
    float deadBandLowRoot = 0.0f, deadBandHighRoot = 0.0f, deadBandLog10 = 0.0f;
};

} // namespace velunora::dsp
