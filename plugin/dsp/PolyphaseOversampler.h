#pragma once

#include "Lanes.h"
#include "OutputHook.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

namespace velunora::dsp
{
/** The cascades of first-order allpass sections of one half-band filter, in the framework's
    polyphase form: one cascade on the direct branch and one on the delayed branch. Each section is
    out = a * in + s; s = in - a * out, in the framework's order. One four-lane vector carries a
    pair of channels through both branches at once: lanes 0 and 1 hold the direct branch of the two
    channels, lanes 2 and 3 the delayed branch. The four recursions are independent, so they run
    side by side instead of one after another, and every lane stays bit-identical to the
    framework's per-channel loop. */
class PolyphaseAllpassPair
{
public:
    /** Designs the filter with the framework's own designer; allocates. */
    void design (float normalisedTransitionWidth, float stopbandDb, size_t numChannelPairs)
    {
        const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (normalisedTransitionWidth, stopbandDb);

        // The delayed branch starts with a plain one-sample delay, which the polyphase split
        // itself provides; its allpass sections follow.
        std::vector<float> direct, delayed;
        const auto collect = [] (const auto& path, int first, std::vector<float>& into)
        {
            // Each section is first order and all-pass: its first coefficient is its alpha.
            for (int i = first; i < path.size(); ++i)
                if (const auto* section = path.getObjectPointer (i))
                    if (const auto* raw = section->getRawCoefficients())
                        into.push_back (raw[0]);
        };

        collect (structure.directPath, 0, direct);
        collect (structure.delayedPath, 1, delayed);

        // The framework gives the direct branch the extra section when the count is odd.
        jassert (direct.size() == delayed.size() || direct.size() == delayed.size() + 1);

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

    /** Upsamples a pair of channels: n input samples give 2n, direct branch output first. */
    void up (const float* inA, const float* inB, float* outA, float* outB, size_t numSamples, size_t pair) noexcept
    {
        withCascade (pair, [&] (auto cascade)
                     {
                         for (size_t i = 0; i < numSamples; ++i)
                         {
                             FloatLanes direct, delayed;
                             cascade.run (FloatLanes { inA[i], inB[i], inA[i], inB[i] }, direct, delayed);

                             outA[2 * i] = direct[0];
                             outB[2 * i] = direct[1];
                             outA[2 * i + 1] = delayed[2];
                             outB[2 * i + 1] = delayed[3];
                         }

                         return cascade; });
    }

    /** Downsamples a pair of channels: 2n input samples give n. The even samples go through the
        direct branch, the odd ones through the delayed branch, and each output is the mean of this
        direct output and the previous delayed output. */
    void down (const float* inA, const float* inB, float* outA, float* outB, size_t numSamples, size_t pair) noexcept
    {
        auto previous = delayedOutputs[pair];

        withCascade (pair, [&] (auto cascade)
                     {
                         for (size_t i = 0; i < numSamples; ++i)
                         {
                             FloatLanes direct, delayed;
                             cascade.run (FloatLanes { inA[2 * i], inB[2 * i], inA[2 * i + 1], inB[2 * i + 1] }, direct, delayed);

                             outA[i] = (previous[2] + direct[0]) * 0.5f;
                             outB[i] = (previous[3] + direct[1]) * 0.5f;
                             previous = delayed;
                         }

                         return cascade; });

        delayedOutputs[pair] = previous;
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

        void run (FloatLanes x, FloatLanes& direct, FloatLanes& delayed) noexcept
        {
            delayed = runSections (a.data(), s.data(), Shared, x);
            direct = Extra ? runSections (&extraA, &extraS, 1, delayed) : delayed;
        }
    };

    /** For a block loop that runs this filter beside another one: the pair's cascade with the
        given section counts, loaded from the pair's states. False, and nothing loaded, where the
        design has other counts. */
    template <size_t Shared, bool Extra>
    bool load (size_t pair, FixedCascade<Shared, Extra>& cascade) const noexcept
    {
        if (sharedSections != Shared || hasExtraDirectSection != Extra)
            return false;

        const auto* pairStates = states.data() + pair * sections();
        std::copy_n (alphas.data(), Shared, cascade.a.begin());
        std::copy_n (pairStates, Shared, cascade.s.begin());

        if constexpr (Extra)
        {
            cascade.extraA = extraAlpha;
            cascade.extraS = pairStates[Shared];
        }

        return true;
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

    /** The same for a section count no fixed form covers; states stay in memory. */
    struct AnyCascade
    {
        const FloatLanes* a;
        FloatLanes* s;
        size_t shared;
        FloatLanes extraA;
        bool extra;

        void run (FloatLanes x, FloatLanes& direct, FloatLanes& delayed) noexcept
        {
            delayed = runSections (a, s, shared, x);
            direct = extra ? runSections (&extraA, s + shared, 1, delayed) : delayed;
        }
    };

    /** Runs the block loop with the pair's cascade and stores its states back afterwards. */
    template <typename Loop>
    void withCascade (size_t pair, Loop&& loop) noexcept
    {
        if (! dispatchFixed<1> (pair, loop))
        {
            auto* pairStates = states.data() + pair * sections();
            loop (AnyCascade { alphas.data(), pairStates, sharedSections, extraAlpha, hasExtraDirectSection });
            snapStatesToZero (pairStates);
        }
    }

    template <size_t Shared, typename Loop>
    bool dispatchFixed (size_t pair, Loop& loop) noexcept
    {
        if constexpr (Shared > maxFixedSections)
        {
            return false;
        }
        else
        {
            if (sharedSections != Shared)
                return dispatchFixed<Shared + 1> (pair, loop);

            if (hasExtraDirectSection)
                runFixed<Shared, true> (pair, loop);
            else
                runFixed<Shared, false> (pair, loop);

            return true;
        }
    }

    template <size_t Shared, bool Extra, typename Loop>
    void runFixed (size_t pair, Loop& loop) noexcept
    {
        FixedCascade<Shared, Extra> cascade;
        load (pair, cascade);
        store (pair, loop (cascade));
    }

    static constexpr size_t maxFixedSections = 6;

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

/** Four-times oversampling with two half-band stages of polyphase allpass filters: the filters,
    operations and state handling of the framework's oversampler with the polyphase IIR type,
    maximum quality and no integer-latency compensation, but with both channels of a pair and both
    branches of each filter computed together. Its output equals the framework's bit for bit; the
    framework's own oversampler remains the authority on the latency. */
class PolyphaseOversampler
{
public:
    static constexpr size_t numStages = 2;
    static constexpr size_t factor = 4;

    /** Allocates everything for up to maxBlock input samples on numChannels channels. */
    void prepare (size_t newNumChannels, size_t maxBlock)
    {
        numChannels = std::max<size_t> (1, newNumChannels);
        const auto pairs = (numChannels + 1) / 2;

        for (size_t n = 0; n < numStages; ++n)
        {
            // The framework's settings for maximum quality: the first stage, which sees the
            // whole band, has half the transition width and a deeper stop band.
            const auto transitionUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
            const auto transitionDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
            const auto stopbandUp = -90.0f + 10.0f * static_cast<float> (n);
            const auto stopbandDown = -75.0f + 10.0f * static_cast<float> (n);

            upFilters[n].design (transitionUp, stopbandUp, pairs);
            downFilters[n].design (transitionDown, stopbandDown, pairs);
            buffers[n].setSize (static_cast<int> (2 * pairs), static_cast<int> (maxBlock << (n + 1)));
        }

        silence.assign (maxBlock << numStages, 0.0f);
        discard.assign (maxBlock << numStages, 0.0f);
        maxInputSamples = maxBlock;
        reset();
    }

    bool isPrepared() const noexcept { return numChannels > 0; }

    void reset() noexcept
    {
        for (size_t n = 0; n < numStages; ++n)
        {
            upFilters[n].reset();
            downFilters[n].reset();
            buffers[n].clear();
        }
    }

    /** Upsamples the block (at most the prepared size) and returns the 4x block, one channel per
        prepared channel, which may be shaped in place before processSamplesDown. */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<float>& input) noexcept
    {
        const auto numSamples = std::min (input.getNumSamples(), maxInputSamples);
        const auto channels = std::min (input.getNumChannels(), numChannels);

        if (numSamples == 0)
            return juce::dsp::AudioBlock<float> (buffers[numStages - 1]).getSubBlock (0, 0).getSubsetChannelBlock (0, numChannels);

        for (size_t pair = 0; pair * 2 < numChannels; ++pair)
        {
            const auto a = 2 * pair;
            const auto b = a + 1;
            const float* inA = a < channels ? input.getChannelPointer (a) : silence.data();
            const float* inB = b < channels ? input.getChannelPointer (b) : silence.data();
            auto* outA = buffers[1].getWritePointer (static_cast<int> (a));
            auto* outB = buffers[1].getWritePointer (static_cast<int> (b));

            if (fusedStages && upBothStages (inA, inB, outA, outB, numSamples, pair))
                continue;

            auto* midA = buffers[0].getWritePointer (static_cast<int> (a));
            auto* midB = buffers[0].getWritePointer (static_cast<int> (b));
            upFilters[0].up (inA, inB, midA, midB, numSamples, pair);
            upFilters[1].up (midA, midB, outA, outB, 2 * numSamples, pair);
        }

        return juce::dsp::AudioBlock<float> (buffers[numStages - 1]).getSubBlock (0, numSamples * factor).getSubsetChannelBlock (0, numChannels);
    }

    /** Downsamples the 4x block back into the output block, whose length sets the sizes. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
    {
        NoOutputHook none;
        processSamplesDown (output, none);
    }

    /** The same, with `afterwards (left, right)` applied to each output pair of a two-channel
        block before it is stored, in sample order: a recursion of the next step then runs beside
        the filters' instead of after them. */
    template <typename OutputHook>
    void processSamplesDown (juce::dsp::AudioBlock<float>& output, OutputHook& afterwards) noexcept
    {
        const auto numSamples = std::min (output.getNumSamples(), maxInputSamples);
        const auto channels = std::min (output.getNumChannels(), numChannels);
        constexpr bool hooked = ! std::is_same_v<OutputHook, NoOutputHook>;
        jassert (! hooked || (channels == 2 && output.getNumChannels() == 2));

        if (numSamples == 0)
            return;

        for (size_t pair = 0; pair * 2 < numChannels; ++pair)
        {
            const auto a = static_cast<int> (2 * pair);
            const auto b = a + 1;
            auto* outA = static_cast<size_t> (a) < channels ? output.getChannelPointer (static_cast<size_t> (a)) : discard.data();
            auto* outB = static_cast<size_t> (b) < channels ? output.getChannelPointer (static_cast<size_t> (b)) : discard.data();

            if (fusedStages && downBothStages (buffers[1].getReadPointer (a), buffers[1].getReadPointer (b), outA, outB, numSamples, static_cast<size_t> (pair), afterwards))
                continue;

            downFilters[1].down (buffers[1].getReadPointer (a), buffers[1].getReadPointer (b), buffers[0].getWritePointer (a), buffers[0].getWritePointer (b), 2 * numSamples, static_cast<size_t> (pair));
            downFilters[0].down (buffers[0].getReadPointer (a), buffers[0].getReadPointer (b), outA, outB, numSamples, static_cast<size_t> (pair));

            if constexpr (hooked)
            {
                auto hook = afterwards;

                for (size_t i = 0; i < numSamples; ++i)
                    hook (outA[i], outB[i]);

                afterwards = hook;
            }
        }
    }

    /** Whether the two stages of each direction run in one loop where the designs allow it (the
        default). Both ways give the same bits; the switch is there so a test can compare them. */
    void setFusedStages (bool on) noexcept { fusedStages = on; }

private:
    // The section counts of the framework's designs for these settings: shared sections and
    // whether the direct branch has one more. Each stage's recursion waits on itself only, so
    // running both stages in one loop lets the processor work on them side by side. Designs
    // with other counts run stage after stage.
    using UpFirst = PolyphaseAllpassPair::FixedCascade<3, true>;
    using UpSecond = PolyphaseAllpassPair::FixedCascade<2, true>;
    using DownSecond = PolyphaseAllpassPair::FixedCascade<2, false>;
    using DownFirst = PolyphaseAllpassPair::FixedCascade<3, false>;

    /** Both upsampling stages in one loop: each input sample gives two at twice the rate, each
        of those two at four times the rate, with the operations of the stage-by-stage loops. */
    bool upBothStages (const float* inA, const float* inB, float* outA, float* outB, size_t numSamples, size_t pair) noexcept
    {
        UpFirst first;
        UpSecond second;

        if (! upFilters[0].load (pair, first) || ! upFilters[1].load (pair, second))
            return false;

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

        upFilters[0].store (pair, first);
        upFilters[1].store (pair, second);
        return true;
    }

    /** Both downsampling stages in one loop: four samples at four times the rate give two at
        twice the rate, which give one output, with the operations of the stage-by-stage loops. */
    template <typename OutputHook>
    bool downBothStages (const float* inA, const float* inB, float* outA, float* outB, size_t numSamples, size_t pair, OutputHook& afterwards) noexcept
    {
        DownSecond second;
        DownFirst first;

        if (! downFilters[1].load (pair, second) || ! downFilters[0].load (pair, first))
            return false;

        auto hook = afterwards;
        auto previousSecond = downFilters[1].lastDelayedOutput (pair);
        auto previousFirst = downFilters[0].lastDelayedOutput (pair);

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

        downFilters[1].lastDelayedOutput (pair) = previousSecond;
        downFilters[0].lastDelayedOutput (pair) = previousFirst;
        downFilters[1].store (pair, second);
        downFilters[0].store (pair, first);
        afterwards = hook;
        return true;
    }

    std::array<PolyphaseAllpassPair, numStages> upFilters, downFilters;
    // Stage n's output at 2^(n+1) times the rate, channels padded to whole pairs.
    std::array<juce::AudioBuffer<float>, numStages> buffers;
    std::vector<float> silence, discard;
    size_t numChannels = 0;
    size_t maxInputSamples = 0;
    bool fusedStages = true;
};

} // namespace velunora::dsp
