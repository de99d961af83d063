#pragma once

#include "dsp/blocks/Lanes.h"
#include "dsp/blocks/OutputHook.h"

#include <array>
#include <cstddef>
#include <type_traits>

namespace velunora::dsp
{
/** A cascade of second-order filters on a pair of channels, run as a pipeline: at each step
    filter f works on sample t - f, taking the sample filter f - 1 finished the step before, so all
    filters of both channels advance together, four (filter, channel) lanes per vector: lanes 0 and
    1 hold filter 2g of the two channels, lanes 2 and 3 filter 2g + 1. Every lane computes the
    framework's transposed direct form II step with its operations in its order
    (y = x b0 + s0; s0 = x b1 - y a1 + s1; s1 = x b2 - y a2), on the same values in the same
    sequence, so the output is bit-identical to running the filters one after the other; the
    filters' recursions no longer wait on each other, and one vector instruction does the work of
    four scalar ones. The pipeline fills and drains inside each block (a filter's lanes do not move
    before their first sample or after their last), so every state ends the block exactly where
    the plain cascade leaves it.

    Its plain form is that plain cascade: the framework's own second-order filter
    (juce::dsp::IIR::Filter<float>), one per filter and channel, each run over the whole block in
    turn. The test holds the pipeline to it bit for bit over odd and even cascade lengths, mono and
    stereo, and blocks from one sample (shorter than the pipeline) up. */
template <size_t NumFilters>
class PipelinedBiquads
{
public:
    /** b0 b1 b2 a1 a2 of one filter, normalised by a0, as the framework stores them. */
    using Coefficients = std::array<float, 5>;
    /** The two state variables of one filter on one channel. */
    using State = std::array<float, 2>;

    /** Filters `left` (and `right`, which may be null for a lone channel) in place through every
        filter in order; states are read before and written back after, unsnapped. */
    static void process (const std::array<Coefficients, NumFilters>& coefficients,
                         std::array<State*, NumFilters> leftStates,
                         std::array<State*, NumFilters> rightStates,
                         float* left,
                         float* right,
                         size_t numSamples) noexcept
    {
        NoOutputHook none;
        process (coefficients, leftStates, rightStates, left, right, numSamples, none);
    }

    /** The same, with `afterwards (left, right)` applied to each output pair before it is
        stored, in sample order (a lone channel's outputs are stored as they are): a recursion of the next stage then runs beside the
        pipeline instead of after it. The hook works on a local copy, handed back at the end. */
    template <typename OutputHook>
    static void process (const std::array<Coefficients, NumFilters>& coefficients,
                         std::array<State*, NumFilters> leftStates,
                         std::array<State*, NumFilters> rightStates,
                         float* left,
                         float* right,
                         size_t numSamples,
                         OutputHook& afterwards) noexcept
    {
        if (numSamples == 0)
            return;

        auto hook = afterwards;

        // Each vector is built whole, lane by lane: filter 2g + lane / 2 of channel lane % 2;
        // lanes past the last filter hold zeros.
        const auto stateOf = [&] (size_t f, size_t lane) noexcept -> const State*
        { return lane % 2 == 1 ? (right != nullptr ? rightStates[f] : nullptr) : leftStates[f]; };
        const auto coefficientLanes = [&] (size_t g, size_t k) noexcept
        {
            FloatLanes lanes;

            for (size_t lane = 0; lane < 4; ++lane)
            {
                const auto f = 2 * g + lane / 2;
                lanes[lane] = f < NumFilters ? coefficients[f][k] : 0.0f;
            }

            return lanes;
        };
        const auto stateLanes = [&] (size_t g, size_t k) noexcept
        {
            FloatLanes lanes;

            for (size_t lane = 0; lane < 4; ++lane)
            {
                const auto f = 2 * g + lane / 2;
                const auto* state = f < NumFilters ? stateOf (f, lane) : nullptr;
                lanes[lane] = state != nullptr ? (*state)[k] : 0.0f;
            }

            return lanes;
        };

        std::array<FloatLanes, numGroups> b0, b1, b2, a1, a2, s0, s1, outputs {};

        for (size_t g = 0; g < numGroups; ++g)
        {
            b0[g] = coefficientLanes (g, 0);
            b1[g] = coefficientLanes (g, 1);
            b2[g] = coefficientLanes (g, 2);
            a1[g] = coefficientLanes (g, 3);
            a2[g] = coefficientLanes (g, 4);
            s0[g] = stateLanes (g, 0);
            s1[g] = stateLanes (g, 1);
        }

        const auto input = [left, right] (size_t t) noexcept
        { return FloatLanes { left[t], right != nullptr ? right[t] : 0.0f, 0.0f, 0.0f }; };

        // Step t: filter f is live for samples 0 .. numSamples - 1, i.e. f <= t < numSamples + f.
        // The first and last NumFilters - 1 steps mask the lanes that are not live; the steps in
        // between run every lane.
        const auto lastStep = numSamples + NumFilters - 1;
        auto inputs = shiftIn (outputs, input (0));

        for (size_t t = 0; t < lastStep; ++t)
        {
            const bool full = t + 1 >= NumFilters && t < numSamples;

            if (full)
                step (inputs, b0, b1, b2, a1, a2, s0, s1, outputs);
            else
                maskedStep (t, numSamples, inputs, b0, b1, b2, a1, a2, s0, s1, outputs);

            // The last filter's output is sample t - (NumFilters - 1).
            if (t + 1 >= NumFilters)
            {
                const auto& last = outputs[(NumFilters - 1) / 2];
                const auto lane = 2 * ((NumFilters - 1) % 2);
                const auto index = t + 1 - NumFilters;

                // Without a hook, the stores stay in their plain form: the general one costs the
                // seven-filter cascade about a sixth more.
                if constexpr (std::is_same_v<OutputHook, NoOutputHook>)
                {
                    left[index] = last[lane];

                    if (right != nullptr)
                        right[index] = last[lane + 1];
                }
                else
                {
                    auto l = last[lane];

                    if (right != nullptr)
                    {
                        auto r = last[lane + 1];
                        hook (l, r);
                        right[index] = r;
                    }

                    left[index] = l;
                }
            }

            inputs = shiftIn (outputs, t + 1 < numSamples ? input (t + 1) : FloatLanes {});
        }

        for (size_t f = 0; f < NumFilters; ++f)
        {
            const auto g = f / 2, lane = 2 * (f % 2);
            *leftStates[f] = { s0[g][lane], s1[g][lane] };

            if (right != nullptr)
                *rightStates[f] = { s0[g][lane + 1], s1[g][lane + 1] };
        }

        afterwards = hook;
    }

private:
    static constexpr size_t numGroups = (NumFilters + 1) / 2;
    using Row = std::array<FloatLanes, numGroups>;

    /** Each filter's next input is the previous filter's last output; the first filter's is x. */
    static Row shiftIn (const Row& outputs, FloatLanes x) noexcept
    {
        Row inputs;
        inputs[0] = __builtin_shufflevector (x, outputs[0], 0, 1, 4, 5);

        for (size_t g = 1; g < numGroups; ++g)
            inputs[g] = __builtin_shufflevector (outputs[g - 1], outputs[g], 2, 3, 4, 5);

        return inputs;
    }

    static void step (const Row& x, const Row& b0, const Row& b1, const Row& b2, const Row& a1, const Row& a2, Row& s0, Row& s1, Row& y) noexcept
    {
        for (size_t g = 0; g < numGroups; ++g)
        {
            y[g] = (x[g] * b0[g]) + s0[g];
            s0[g] = (x[g] * b1[g]) - (y[g] * a1[g]) + s1[g];
            s1[g] = (x[g] * b2[g]) - (y[g] * a2[g]);
        }
    }

    /** The same step, with the lanes of filters that have no sample at step t kept as they were. */
    static void maskedStep (size_t t, size_t numSamples, const Row& x, const Row& b0, const Row& b1, const Row& b2, const Row& a1, const Row& a2, Row& s0, Row& s1, Row& y) noexcept
    {
        auto newY = y, newS0 = s0, newS1 = s1;
        step (x, b0, b1, b2, a1, a2, newS0, newS1, newY);

        for (size_t g = 0; g < numGroups; ++g)
        {
            for (size_t lane = 0; lane < 4; ++lane)
            {
                const auto f = 2 * g + lane / 2;

                if (f <= t && t < numSamples + f)
                {
                    y[g][lane] = newY[g][lane];
                    s0[g][lane] = newS0[g][lane];
                    s1[g][lane] = newS1[g][lane];
                }
            }
        }
    }
};

} // namespace velunora::dsp
