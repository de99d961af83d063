#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace velunora::dsp
{
/** The smoothed value every gain, mix and crossfade of the chain uses. */
using LinearRamp = juce::LinearSmoothedValue<float>;

/** Ramp length in whole steps: floor(time * rate), as the framework's ramp computes it. */
inline int rampSteps (double timeSeconds, double sampleRate) noexcept
{
    return static_cast<int> (std::floor (timeSeconds * sampleRate));
}

/** Sets the steps per ramp (which snaps the current value to the target), then snaps to a value. */
inline void prepareRamp (LinearRamp& ramp, int steps, float settledValue) noexcept
{
    ramp.reset (steps);
    ramp.setCurrentAndTargetValue (settledValue);
}

/** Starts a ramp towards a new target, unless the target is already the present one
    (within float tolerance), so a parameter that has not moved never restarts a ramp. */
inline void setRampTarget (LinearRamp& ramp, float target) noexcept
{
    if (juce::approximatelyEqual (ramp.getTargetValue(), target))
        return;

    ramp.setTargetValue (target);
}

/** Writes the ramp's next values, one per sample as getNextValue gives them; a settled ramp
    gives its target every time, so that case is a plain fill. */
inline void fillFromRamp (LinearRamp& ramp, float* destination, size_t numSamples) noexcept
{
    if (! ramp.isSmoothing())
    {
        std::fill_n (destination, numSamples, ramp.getTargetValue());
        return;
    }

    for (size_t i = 0; i < numSamples; ++i)
        destination[i] = ramp.getNextValue();
}

/** The coefficient of a one-pole follower with time constant tau, state += (input - state) x
    coefficient: 1 - exp(-1 / (tau * rate)), computed in double and stored as float. */
inline float onePoleCoefficient (double timeSeconds, double sampleRate) noexcept
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (timeSeconds * sampleRate)));
}

} // namespace velunora::dsp
