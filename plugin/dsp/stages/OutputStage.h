#pragma once

#include "dsp/blocks/Basics.h"
#include "dsp/blocks/DryWetSwitch.h"
#include "dsp/blocks/ProtectionLimiter.h"

#include <functional>

namespace velunora::dsp
{
/** The last step of every sub-block: an output gain that always acts, then a protection limiter
    whose result is clipped at the ceiling. The switch fades the limiter section (limiter and
    clip together) in and out; the gain is never switched. */
class OutputStage
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        outputGain.prepare (spec);
        outputGain.setRampDurationSeconds (0.02);
        limiter.prepare (spec);
        limiter.setRelease (100.0f);
        limiterSwitch.prepare (spec);
        reset();
    }

    /** The gain keeps its target, so a later preparation or reset causes no fade. */
    void reset() noexcept
    {
        outputGain.reset();
        limiter.reset();
        limiterSwitch.reset();
    }

    void setParameters (float gainDb, bool limiterOn, float ceilingDb) noexcept
    {
        // The framework's gain restarts its ramp on any new target; an unchanged one must not.
        const auto gain = decibelsToGain (gainDb);

        if (! juce::approximatelyEqual (outputGain.getGainLinear(), gain))
            outputGain.setGainLinear (gain);

        ceilingGain = decibelsToGain (ceilingDb);
        limiter.setThreshold (ceilingDb);
        limiterSwitch.setEnabled (limiterOn);
    }

    void process (const Context& context) noexcept
    {
        applyGain (context);

        if (limiterSwitch.isSettledOff())
            return;

        auto block = context.getOutputBlock();
        const auto numChannels = limiterSwitch.usableChannels (block);
        limiterSwitch.copyDryIfFading (block, numChannels);

        limiter.process (context);

        // The limiter normalises its output towards full scale, so it can overshoot the
        // ceiling; the clip is what bounds the stage.
        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = block.getChannelPointer (ch);
            juce::FloatVectorOperations::clip (samples, samples, -ceilingGain, ceilingGain, static_cast<int> (block.getNumSamples()));
        }

        limiterSwitch.crossfade (block, numChannels);
    }

private:
    /** The framework's gain reads its ramp out one value per sample even at rest, where every
        value is the target; so at rest the block is multiplied by the target directly, the same
        product per sample, and not at all at unity, where x * 1 is x. */
    void applyGain (const Context& context) noexcept
    {
        if (outputGain.isSmoothing() || context.isBypassed)
        {
            outputGain.process (context);
            return;
        }

        const auto gain = outputGain.getGainLinear();

        if (std::equal_to<float>() (gain, 1.0f))
            return;

        auto& block = context.getOutputBlock();

        for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
            juce::FloatVectorOperations::multiply (block.getChannelPointer (ch), gain, static_cast<int> (block.getNumSamples()));
    }

    juce::dsp::Gain<float> outputGain;
    // The framework's limiter, with its arithmetic, a block at a time.
    ProtectionLimiter limiter;
    // The clip bound, out_ceiling as a gain.
    float ceilingGain = 0.891f;
    DryWetSwitch limiterSwitch { true };
};

} // namespace velunora::dsp
