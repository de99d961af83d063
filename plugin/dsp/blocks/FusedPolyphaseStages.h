#pragma once

#include "dsp/blocks/Lanes.h"
#include "dsp/blocks/PolyphaseAllpassPair.h"

namespace velunora::dsp
{
/** The oversampler's two 2x stages of one direction in one loop, for a pair of channels. Each
    stage's recursion waits on itself only, so running both stages in one loop lets the processor
    work on them side by side; with the section counts fixed at compile time, every coefficient and
    state stays in a register through the block.

    Its plain form is the two stages run one after the other, each channel on its own
    (PlainPolyphaseOversampler): these loops do that form's operations on the same values in the
    same order, so the output is the same bits. The loops are written for the section counts of the
    framework's designs at the oversampler's settings; designs with other counts (fits says so) run
    the plain form instead. */
struct FusedPolyphaseStages
{
    // Shared sections, and whether the direct branch has one more, per stage and direction.
    using UpFirst = PolyphaseAllpassPair::FixedCascade<3, true>;
    using UpSecond = PolyphaseAllpassPair::FixedCascade<2, true>;
    using DownSecond = PolyphaseAllpassPair::FixedCascade<2, false>;
    using DownFirst = PolyphaseAllpassPair::FixedCascade<3, false>;

    /** Whether the designs have the section counts these loops are written for. */
    static bool fit (const PolyphaseAllpassPair& upFirst, const PolyphaseAllpassPair& upSecond, const PolyphaseAllpassPair& downSecond, const PolyphaseAllpassPair& downFirst) noexcept
    {
        return upFirst.hasSections<3, true>() && upSecond.hasSections<2, true>() && downSecond.hasSections<2, false>()
               && downFirst.hasSections<3, false>();
    }

    /** Both upsampling stages: each input sample gives two at twice the rate, each of those two
        at four times the rate. */
    static void up (PolyphaseAllpassPair& firstStage,
                    PolyphaseAllpassPair& secondStage,
                    const float* inA,
                    const float* inB,
                    float* outA,
                    float* outB,
                    size_t numSamples,
                    size_t pair) noexcept
    {
        UpFirst first;
        UpSecond second;
        firstStage.load (pair, first);
        secondStage.load (pair, second);

        for (size_t i = 0; i < numSamples; ++i)
        {
            FloatLanes direct, delayed;
            first.run (FloatLanes { inA[i], inB[i], inA[i], inB[i] }, direct, delayed);

            const FloatLanes twice[2] = { FloatLanes { direct[0], direct[1], direct[0], direct[1] },
                                          FloatLanes { delayed[2], delayed[3], delayed[2], delayed[3] } };

            for (size_t half = 0; half < 2; ++half)
            {
                FloatLanes direct4, delayed4;
                second.run (twice[half], direct4, delayed4);
                const auto at = 4 * i + 2 * half;
                outA[at] = direct4[0];
                outB[at] = direct4[1];
                outA[at + 1] = delayed4[2];
                outB[at + 1] = delayed4[3];
            }
        }

        firstStage.store (pair, first);
        secondStage.store (pair, second);
    }

    /** Both downsampling stages: four samples at four times the rate give two at twice the
        rate, which give one output. `afterwards (left, right)` runs on each output pair before it
        is stored (see OutputHook.h). */
    template <typename OutputHook>
    static void down (PolyphaseAllpassPair& secondStage,
                      PolyphaseAllpassPair& firstStage,
                      const float* inA,
                      const float* inB,
                      float* outA,
                      float* outB,
                      size_t numSamples,
                      size_t pair,
                      OutputHook& afterwards) noexcept
    {
        DownSecond second;
        DownFirst first;
        secondStage.load (pair, second);
        firstStage.load (pair, first);

        auto hook = afterwards;
        auto previousSecond = secondStage.lastDelayedOutput (pair);
        auto previousFirst = firstStage.lastDelayedOutput (pair);

        for (size_t i = 0; i < numSamples; ++i)
        {
            float twiceA[2], twiceB[2];

            for (size_t half = 0; half < 2; ++half)
            {
                const auto at = 4 * i + 2 * half;
                FloatLanes direct, delayed;
                second.run (FloatLanes { inA[at], inB[at], inA[at + 1], inB[at + 1] }, direct, delayed);
                twiceA[half] = (previousSecond[2] + direct[0]) * 0.5f;
                twiceB[half] = (previousSecond[3] + direct[1]) * 0.5f;
                previousSecond = delayed;
            }

            FloatLanes direct, delayed;
            first.run (FloatLanes { twiceA[0], twiceB[0], twiceA[1], twiceB[1] }, direct, delayed);
            auto left = (previousFirst[2] + direct[0]) * 0.5f;
            auto right = (previousFirst[3] + direct[1]) * 0.5f;
            hook (left, right);
            outA[i] = left;
            outB[i] = right;
            previousFirst = delayed;
        }

        secondStage.lastDelayedOutput (pair) = previousSecond;
        firstStage.lastDelayedOutput (pair) = previousFirst;
        secondStage.store (pair, second);
        firstStage.store (pair, first);
        afterwards = hook;
    }
};

} // namespace velunora::dsp
