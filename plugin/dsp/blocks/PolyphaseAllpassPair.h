#pragma once

#include "dsp/blocks/Lanes.h"
#include "dsp/blocks/PlainPolyphaseOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <vector>

namespace velunora::dsp
{
/** One half-band filter of the oversampler for pairs of channels: the two cascades of
    first-order allpass sections of the framework's polyphase form (see PlainPolyphaseOversampler)
    with one four-lane vector carrying a pair of channels through both branches at once. Lanes 0
    and 1 hold the direct branch of the two channels, lanes 2 and 3 the delayed branch. The four
    recursions are independent, so they run side by side instead of one after another, and every
    lane stays bit-identical to the plain per-channel loop.

    It holds the design and each pair's states; the block loops that run it are
    FusedPolyphaseStages', which load a pair's cascade into registers (FixedCascade), run it, and
    store it back. */
class PolyphaseAllpassPair
{
public:
    /** Designs the filter with the framework's own designer; allocates. */
    void design (const HalfBandSettings& settings, size_t numChannelPairs)
    {
        const auto allpasses = HalfBandAllpasses::design (settings);
        const auto& direct = allpasses.direct;
        const auto& delayed = allpasses.delayed;

        sharedSections = std::min (direct.size(), delayed.size());
        alphas.resize (sharedSections);

        for (size_t k = 0; k < sharedSections; ++k)
            alphas[k] = FloatLanes { direct[k], direct[k], delayed[k], delayed[k] };

        hasExtraDirectSection = direct.size() > sharedSections;
        extraAlpha = hasExtraDirectSection ? FloatLanes { direct.back(), direct.back(), 0.0f, 0.0f } : FloatLanes {};

        states.assign (numChannelPairs * sections(), FloatLanes {});
        delayedOutputs.assign (numChannelPairs, FloatLanes {});
    }

    void reset() noexcept
    {
        std::fill (states.begin(), states.end(), FloatLanes {});
        std::fill (delayedOutputs.begin(), delayedOutputs.end(), FloatLanes {});
    }

    /** The sections of one pair with their count known to the compiler, so coefficients and
        states stay in registers through a block instead of going through memory every sample.
        The delayed lanes of the extra direct section have coefficient 0, which makes them a
        plain delay of finite values that nothing reads. */
    template <size_t Shared, bool Extra>
    struct FixedCascade
    {
        std::array<FloatLanes, Shared> a, s;
        FloatLanes extraA {}, extraS {};

        /** x through both branches: lanes 0 and 1 of `direct`, lanes 2 and 3 of `delayed`. */
        void run (FloatLanes x, FloatLanes& direct, FloatLanes& delayed) noexcept
        {
            delayed = runSections (a.data(), s.data(), Shared, x);
            direct = Extra ? runSections (&extraA, &extraS, 1, delayed) : delayed;
        }
    };

    /** Whether the design has these section counts: shared sections, and whether the direct
        branch has one more. */
    template <size_t Shared, bool Extra>
    bool hasSections() const noexcept
    {
        return sharedSections == Shared && hasExtraDirectSection == Extra;
    }

    /** The pair's cascade, loaded from the pair's states; the design must have its section
        counts (hasSections). */
    template <size_t Shared, bool Extra>
    void load (size_t pair, FixedCascade<Shared, Extra>& cascade) const noexcept
    {
        jassert ((hasSections<Shared, Extra>()));
        const auto* pairStates = states.data() + pair * sections();
        std::copy_n (alphas.data(), Shared, cascade.a.begin());
        std::copy_n (pairStates, Shared, cascade.s.begin());

        if constexpr (Extra)
        {
            cascade.extraA = extraAlpha;
            cascade.extraS = pairStates[Shared];
        }
    }

    /** Stores a loaded cascade's states back after its block, snapped as after any block. */
    template <size_t Shared, bool Extra>
    void store (size_t pair, const FixedCascade<Shared, Extra>& cascade) noexcept
    {
        auto* pairStates = states.data() + pair * sections();
        std::copy_n (cascade.s.begin(), Shared, pairStates);

        if constexpr (Extra)
            pairStates[Shared] = cascade.extraS;

        snapStatesToZero (pairStates);
    }

    /** Lanes 2 and 3: the pair's last delayed-branch outputs, which the next downsampled
        output averages with its direct one. */
    FloatLanes& lastDelayedOutput (size_t pair) noexcept { return delayedOutputs[pair]; }

private:
    /** Runs x through count allpass sections in series: out = a * in + s; s = in - a * out. */
    static FloatLanes runSections (const FloatLanes* a, FloatLanes* s, size_t count, FloatLanes x) noexcept
    {
#pragma GCC unroll 16
        for (size_t k = 0; k < count; ++k)
        {
            const auto output = a[k] * x + s[k];
            s[k] = x - a[k] * output;
            x = output;
        }

        return x;
    }

    size_t sections() const noexcept { return sharedSections + (hasExtraDirectSection ? 1 : 0); }

    /** The framework clears tiny filter states after every block, so this does too. */
    void snapStatesToZero (FloatLanes* s) const noexcept
    {
        for (size_t k = 0; k < sections(); ++k)
        {
            for (int lane = 0; lane < 4; ++lane)
            {
                auto value = s[k][lane];
                juce::dsp::util::snapToZero (value);
                s[k][lane] = value;
            }
        }
    }

    std::vector<FloatLanes> alphas;
    FloatLanes extraAlpha {};
    size_t sharedSections = 0;
    bool hasExtraDirectSection = false;
    std::vector<FloatLanes> states;
    std::vector<FloatLanes> delayedOutputs; // lanes 2 and 3: the last delayed-branch outputs
};

} // namespace velunora::dsp
