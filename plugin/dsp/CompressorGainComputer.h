#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

namespace velunora::dsp
{
/** The bus compressor's detector and gain computer: from the stage input, one linked gain per
    sample (RMS detector on the mono mix behind an optional side-chain high-pass, soft-knee static
    curve, attack and program-dependent release, slow automatic make-up, downward expander).

    The work is split by what depends on what. The recursions (the side-chain filter and the mean
    square; the reduction, its slow follower and the expander) run sample by sample, each in its
    own short loop; everything between them that looks at one sample only (square root, log10,
    the static curve, the expander's target, the decibel conversion) runs over whole rows, several
    samples per instruction where they can. The arithmetic is the per-sample formula's, in its
    order, with the library's log10 and the framework's decibel conversion, so the gains are
    bit-identical to it.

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
        // The side-chain high-pass: b0 b1 b2 a1 a2, normalised, as the framework stores them.
        std::array<float, 5> sideChain {};
    };

    void prepare (size_t maxBlockSize)
    {
        const auto size = std::max<size_t> (1, maxBlockSize);
        levels.assign (size, 0.0f);
        targets.assign (size, 0.0f);
        expanderTargets.assign (size, 0.0f);
        reset();
    }

    void reset() noexcept
    {
        reductionDb = slowReductionDb = expanderDb = meanSquare = 0.0f;
        sideChainState = {};
    }

    /** Writes the gain of each of the block's samples (at most the prepared number) into `gains`,
        from the first n channels, and returns the largest reduction in dB. */
    float process (const juce::dsp::AudioBlock<float>& block, size_t n, const Settings& settings, float* gains) noexcept
    {
        const auto length = std::min (block.getNumSamples(), levels.size());

        if (length == 0)
            return 0.0f;

        detect (block, n, settings, length);
        levelsInDecibels (length);
        staticCurves (settings, length);
        const auto largest = smooth (settings, length, gains);
        // The net gain of each sample: (auto make-up - reduction - expander) dB as a gain.
        for (size_t i = 0; i < length; ++i)
            gains[i] = juce::Decibels::decibelsToGain (gains[i]);
        return largest;
    }

    float reductionDb = 0.0f;
    float slowReductionDb = 0.0f;
    float expanderDb = 0.0f;
    float meanSquare = 0.0f;

private:
    /** The mono mix of the stage input, through the side-chain filter (the framework's per-sample
        transposed direct form II, which never snaps its state), into the mean square; `levels`
        gets the mean square of each sample. */
    void detect (const juce::dsp::AudioBlock<float>& block, size_t n, const Settings& settings, size_t length) noexcept
    {
        const auto channelScale = 1.0f / static_cast<float> (std::max<size_t> (1, n));
        const auto* left = n > 0 ? block.getChannelPointer (0) : nullptr;
        const auto* right = n > 1 ? block.getChannelPointer (1) : nullptr;
        // Local copies: the rows written below could alias the settings as far as the compiler
        // knows, which would reload every coefficient each sample.
        const auto c = settings.sideChain;
        const auto detectorCoeff = settings.detectorCoeff;
        auto s0 = sideChainState[0], s1 = sideChainState[1];
        auto ms = meanSquare;

        const auto mono = [&] (size_t i)
        {
            // Summed in channel order from 0, as the per-sample formula does.
            float m = 0.0f;

            if (left != nullptr)
                m += left[i];

            if (right != nullptr)
                m += right[i];

            for (size_t ch = 2; ch < n; ++ch)
                m += block.getChannelPointer (ch)[i];

            return m * channelScale;
        };

        if (settings.sideChainOn)
        {
            for (size_t i = 0; i < length; ++i)
            {
                const auto x = mono (i);
                const auto m = (c[0] * x) + s0;
                s0 = (c[1] * x) - (c[3] * m) + s1;
                s1 = (c[2] * x) - (c[4] * m);
                ms += (m * m - ms) * detectorCoeff;
                levels[i] = ms;
            }
        }
        else
        {
            for (size_t i = 0; i < length; ++i)
            {
                const auto m = mono (i);
                ms += (m * m - ms) * detectorCoeff;
                levels[i] = ms;
            }
        }

        sideChainState = { s0, s1 };
        meanSquare = ms;
    }

    /** Mean square to level: max (20 log10 (sqrt (ms) + 1e-9), -100), and -100 where the root is
        not positive (a NaN mean square after an overflow). */
    void levelsInDecibels (size_t length) noexcept
    {
        auto* row = levels.data();
        auto* roots = targets.data();
        size_t i = 0;

#if defined(__SSE__)
        // The square root is correctly rounded in both forms, so they agree exactly.
        for (; i + 4 <= length; i += 4)
            _mm_storeu_ps (roots + i, _mm_add_ps (_mm_sqrt_ps (_mm_loadu_ps (row + i)), _mm_set1_ps (1.0e-9f)));
#endif

        for (; i < length; ++i)
            roots[i] = std::sqrt (row[i]) + 1.0e-9f;

        for (i = 0; i < length; ++i)
            row[i] = std::log10 (roots[i]);

        for (i = 0; i < length; ++i)
            row[i] = roots[i] > 0.0f ? std::max (20.0f * row[i], -100.0f) : -100.0f;
    }

    /** The static curve's reduction target (6 dB soft knee) and the expander's target, per
        sample, from the level alone. */
    void staticCurves (const Settings& settings, size_t length) noexcept
    {
        const auto thresholdDb = settings.thresholdDb;
        const auto slope = settings.slope;

        for (size_t i = 0; i < length; ++i)
        {
            const auto levelDb = levels[i];
            const auto over = levelDb - thresholdDb;
            const auto knee = slope * ((over + 3.0f) * (over + 3.0f)) / 12.0f;
            const auto above = slope * over;
            targets[i] = over >= 3.0f ? above : (over > -3.0f ? knee : 0.0f);

            const auto below = -55.0f - levelDb;
            expanderTargets[i] = below > 0.0f ? std::min (0.5f * below, 12.0f) : 0.0f;
        }
    }

    /** The three recursions, sample by sample; writes the net gain in dB and returns the
        largest reduction. */
    float smooth (const Settings& s, size_t length, float* decibels) noexcept
    {
        auto reduction = reductionDb, slow = slowReductionDb, expander = expanderDb;
        float largest = 0.0f;
        // Local copies, so the stores into `decibels` do not force a reload of each setting.
        const auto attackCoeff = s.attackCoeff, fastReleaseCoeff = s.fastReleaseCoeff, slowReleaseCoeff = s.slowReleaseCoeff;
        const auto autoMakeupCoeff = s.autoMakeupCoeff, autoMakeupShare = s.autoMakeupShare;
        const auto expanderAttackCoeff = s.expanderAttackCoeff, expanderReleaseCoeff = s.expanderReleaseCoeff;

        for (size_t i = 0; i < length; ++i)
        {
            const auto target = targets[i];
            const auto coefficient = target > reduction ? attackCoeff : (reduction > 4.0f ? fastReleaseCoeff : slowReleaseCoeff);
            reduction = std::max (reduction + (target - reduction) * coefficient, 0.0f);

            slow += (reduction - slow) * autoMakeupCoeff;
            const auto autoMakeupDb = autoMakeupShare * slow;

            const auto expanderTarget = expanderTargets[i];
            const auto expanderCoefficient = expanderTarget > expander ? expanderAttackCoeff : expanderReleaseCoeff;
            expander = std::max (expander + (expanderTarget - expander) * expanderCoefficient, 0.0f);

            decibels[i] = autoMakeupDb - reduction - expander;
            largest = std::max (largest, reduction);
        }

        reductionDb = reduction;
        slowReductionDb = slow;
        expanderDb = expander;
        return largest;
    }

    std::array<float, 2> sideChainState {};
    std::vector<float> levels, targets, expanderTargets;
};

} // namespace velunora::dsp
