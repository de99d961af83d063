#pragma once

#include "dsp/blocks/Lanes.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace velunora::dsp
{
/** The framework's limiter (juce::dsp::Limiter<float>) with its arithmetic unchanged, run a
    block at a time instead of a sample and a virtual-free call at a time.

    The framework's limiter is two compressors in series, then an output gain that restores the
    level (ramped over 1 ms when it changes), then a clip at +-1. Each compressor follows the
    rectified input with a one-pole peak envelope (attack and release coefficients chosen per
    sample by whether the input rises above the envelope) and multiplies the input by
    pow (envelope / threshold, 1 / ratio - 1) where the envelope reaches the threshold. The first
    stage is fixed (-10 dB, 4:1, 2 ms, 200 ms); the second follows the threshold and release given
    here (1000:1, 0.001 ms attack).

    Here both compressors run in one pass over a pair of channels, each envelope with the two
    channels in two lanes of one vector, the pow only where an envelope reached its threshold; the
    output gain and clip run over rows. Every operation is the framework's, in its order and
    precision, so the output is bit-identical.

    Its plain form is the framework's own juce::dsp::Limiter<float>, one sample and one channel at
    a time (juce_Limiter.cpp over juce_Compressor.cpp and juce_BallisticsFilter.cpp): read it to
    learn what this computes. The test holds this one to it bit for bit over thresholds, releases,
    rates, channel counts and block sizes, with settings changed and a reset part way.

    The parameters mirror the framework's: setThreshold and setRelease recompute everything, as
    the framework does on every call. */
class ProtectionLimiter
{
public:
    ProtectionLimiter() noexcept { update(); }

    /** Threshold in dB (the framework's default is -10). The settings are a function of the
        threshold, the release and the rate alone, and an unchanged make-up target leaves the
        ramp alone, so an unchanged threshold (the chain sets it every callback) skips the work. */
    void setThreshold (float newThresholdDb) noexcept
    {
        if (std::equal_to<float>() (newThresholdDb, thresholdDb))
            return;

        thresholdDb = newThresholdDb;
        update();
    }

    /** Release of the second stage in ms (the framework's default is 100). */
    void setRelease (float newReleaseMs) noexcept
    {
        releaseMs = newReleaseMs;
        update();
    }

    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        jassert (spec.sampleRate > 0.0);
        sampleRate = spec.sampleRate;
        // The framework's ballistics filter: exp (-2 pi 1000 / rate / ms), in double.
        expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate;

        numChannels = std::max<size_t> (1, spec.numChannels);
        const auto pairs = (numChannels + 1) / 2;
        firstEnvelopes.assign (pairs, FloatLanes {});
        secondEnvelopes.assign (pairs, FloatLanes {});
        maxBlock = std::max<size_t> (1, spec.maximumBlockSize);
        gainRow.assign (maxBlock, 0.0f);

        update();
        reset();
    }

    void reset() noexcept
    {
        std::fill (firstEnvelopes.begin(), firstEnvelopes.end(), FloatLanes {});
        std::fill (secondEnvelopes.begin(), secondEnvelopes.end(), FloatLanes {});
        outputVolume.reset (sampleRate, 0.001);
    }

    /** Processes the block in place: at most the prepared number of channels and samples. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
    {
        auto& block = context.getOutputBlock();
        const auto channels = std::min (block.getNumChannels(), numChannels);
        const auto numSamples = block.getNumSamples();
        jassert (block.getNumChannels() <= numChannels && numSamples <= maxBlock);

        if (context.isBypassed)
            return;

        // Longer blocks than prepared go through in prepared-size pieces; the stages are
        // per sample, so the pieces give the same result as one pass.
        for (size_t start = 0; start < numSamples; start += maxBlock)
        {
            const auto length = std::min (maxBlock, numSamples - start);
            auto piece = block.getSubBlock (start, length);

            for (size_t pair = 0; pair * 2 < channels; ++pair)
            {
                float* left = piece.getChannelPointer (2 * pair);
                float* right = 2 * pair + 1 < channels ? piece.getChannelPointer (2 * pair + 1) : nullptr;
                compressPair (firstEnvelopes[pair], secondEnvelopes[pair], left, right, length);
            }

            applyOutputVolume (piece, channels, length);
        }
    }

private:
    /** One compressor's settings, derived as the framework's compressor derives them. */
    struct Stage
    {
        float thresholdDb = 0.0f, ratio = 1.0f, attackMs = 1.0f, releaseMs = 100.0f;
        float threshold = 1.0f, thresholdInverse = 1.0f, exponent = 0.0f;
        float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;

        void update (double rateFactor) noexcept
        {
            threshold = juce::Decibels::decibelsToGain (thresholdDb, -200.0f);
            thresholdInverse = 1.0f / threshold;
            // The framework computes ratioInverse - 1 per sample; the same float every time.
            exponent = 1.0f / ratio - 1.0f;
            attackCoefficient = limitedCoefficient (attackMs, rateFactor);
            releaseCoefficient = limitedCoefficient (releaseMs, rateFactor);
        }

        static float limitedCoefficient (float timeMs, double rateFactor) noexcept
        {
            return timeMs < 1.0e-3f ? 0.0f : static_cast<float> (std::exp (rateFactor / timeMs));
        }
    };

    /** The framework's Limiter::update: both stages' settings and the make-up target. */
    void update() noexcept
    {
        first = { -10.0f, 4.0f, 2.0f, 200.0f };
        second = { thresholdDb, 1000.0f, 0.001f, releaseMs };
        first.update (expFactor);
        second.update (expFactor);

        const auto ratioInverse = 1.0f / 4.0f;
        auto gain = static_cast<float> (std::pow (10.0, 10.0 * (1.0 - ratioInverse) / 40.0));
        gain *= juce::Decibels::decibelsToGain (-thresholdDb, -100.0f);
        outputVolume.setTargetValue (gain);
    }

    /** Both compressors over a pair of channels (right may be absent), sample by sample: the
        first stage's envelope and gain, then the second's on what the first gave. Each envelope
        is a recursion of its own; the second only reads the first's output of the same sample,
        so in one loop the processor overlaps the two recursions instead of waiting for each in
        turn. Below its threshold a stage's gain is 1 and 1 * x is x, so those samples pass as
        they are. */
    void compressPair (FloatLanes& firstEnvelope, FloatLanes& secondEnvelope, float* left, float* right, size_t numSamples) const noexcept
    {
        // Local copies: as far as the compiler knows, the stores into the channels could change
        // the members, which would reload every setting each sample.
        const auto firstStage = first, secondStage = second;
        const auto firstAttack = splat (first.attackCoefficient), firstRelease = splat (first.releaseCoefficient);
        const auto secondAttack = splat (second.attackCoefficient), secondRelease = splat (second.releaseCoefficient);
        auto y1 = firstEnvelope, y2 = secondEnvelope;

        for (size_t i = 0; i < numSamples; ++i)
        {
            auto l = left[i];
            auto r = right != nullptr ? right[i] : 0.0f;

            step (firstStage, firstAttack, firstRelease, y1, l, r);
            step (secondStage, secondAttack, secondRelease, y2, l, r);

            left[i] = l;

            if (right != nullptr)
                right[i] = r;
        }

        firstEnvelope = y1;
        secondEnvelope = y2;
    }

    /** One compressor on one sample of the pair: its peak envelope (|x| is exact, as std::abs
        is), then, where the envelope reached the threshold (or is not a number), the framework's
        gain pow (env / threshold, 1 / ratio - 1). */
    __attribute__ ((always_inline)) static void step (const Stage& stage, FloatLanes attack, FloatLanes release, FloatLanes& envelope, float& left, float& right) noexcept
    {
        const auto rectified = magnitude (FloatLanes { left, right, 0.0f, 0.0f });
        envelope = rectified + select (rectified > envelope, attack, release) * (envelope - rectified);

        if (! (envelope[0] < stage.threshold))
            left = std::pow (envelope[0] * stage.thresholdInverse, stage.exponent) * left;

        if (! (envelope[1] < stage.threshold))
            right = std::pow (envelope[1] * stage.thresholdInverse, stage.exponent) * right;
    }

    /** The framework multiplies the block by the ramp (one value per sample index for every
        channel, or the target once settled), then clips every channel at +-1. */
    void applyOutputVolume (juce::dsp::AudioBlock<float>& block, size_t channels, size_t numSamples) noexcept
    {
        const auto n = static_cast<int> (numSamples);

        if (outputVolume.isSmoothing())
        {
            for (size_t i = 0; i < numSamples; ++i)
                gainRow[i] = outputVolume.getNextValue();

            for (size_t ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::multiply (block.getChannelPointer (ch), gainRow.data(), n);
        }
        else
        {
            for (size_t ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::multiply (block.getChannelPointer (ch), outputVolume.getTargetValue(), n);
        }

        for (size_t ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::clip (block.getChannelPointer (ch), block.getChannelPointer (ch), -1.0f, 1.0f, n);
    }

    static FloatLanes magnitude (FloatLanes x) noexcept
    {
        return (FloatLanes) ((LaneMask) x & LaneMask { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff });
    }

    /** Per lane: where the mask is set, a, else b (bitwise, so the values pass unchanged). */
    static FloatLanes select (LaneMask mask, FloatLanes a, FloatLanes b) noexcept
    {
        return (FloatLanes) ((mask & (LaneMask) a) | (~mask & (LaneMask) b));
    }

    double sampleRate = 44100.0;
    // The ballistics filter's value before preparation, kept so settings made earlier match too.
    double expFactor = -0.142;
    float thresholdDb = -10.0f, releaseMs = 100.0f;
    Stage first, second;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputVolume;
    size_t numChannels = 0, maxBlock = 0;
    std::vector<FloatLanes> firstEnvelopes, secondEnvelopes;
    std::vector<float> gainRow;
};

} // namespace velunora::dsp
