#pragma once

#include "StageHelpers.h"

namespace velunora::dsp
{
/** Adaptive input conditioner: low shelf and exciter driven by a slow analysis of the voice.

    NOT YET IMPLEMENTED: this stage currently passes every block through untouched. Its
    analysis, shelf, exciter and crossfade arrive with the dynamics work.
*/
class InputConditioner
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
    void reset() {}
    void setEnabled (bool on) noexcept { enabled = on; }
    void process (const Context&) noexcept {}

private:
    double sampleRate = 44100.0;
    bool enabled = false;
};

} // namespace velunora::dsp
