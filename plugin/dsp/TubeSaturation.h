#pragma once

#include "StageHelpers.h"

namespace velunora::dsp
{
/** Four-times oversampled tube saturation with a triode and a pentode curve.

    NOT YET IMPLEMENTED: this stage currently passes every block through untouched and
    reports no latency. Its oversampler, curves and delayed dry path arrive with the colour
    and output work.
*/
class TubeSaturation
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
    void reset() {}
    void setParameters (bool on, float warmth, int type) noexcept
    {
        enabled = on;
        juce::ignoreUnused (warmth, type);
    }
    void process (const Context&) noexcept {}

    /** The oversampler's latency rounded to the nearest whole sample. */
    int getLatencySamples() const noexcept { return latencySamples; }

private:
    double sampleRate = 44100.0;
    bool enabled = true;
    int latencySamples = 0;
};

} // namespace velunora::dsp
