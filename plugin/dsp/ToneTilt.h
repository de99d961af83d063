#pragma once

#include "StageHelpers.h"

namespace velunora::dsp
{
/** Seven-filter tone tilt from dark to bright.

    NOT YET IMPLEMENTED: this stage currently passes every block through untouched. Its
    filters and crossfade arrive with the colour and output work.
*/
class ToneTilt
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
    void reset() {}
    void setTilt (float value) noexcept { tilt = value; }
    void setEnabled (bool on) noexcept { enabled = on; }
    void process (const Context&) noexcept {}

private:
    double sampleRate = 44100.0;
    float tilt = 50.0f;
    bool enabled = true;
};

} // namespace velunora::dsp
