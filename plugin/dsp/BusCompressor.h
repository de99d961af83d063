#pragma once

#include "StageHelpers.h"

#include <atomic>

namespace velunora::dsp
{
/** Bus compressor with soft knee, side-chain high-pass, expander and make-up.

    NOT YET IMPLEMENTED: this stage currently passes every block through untouched and
    publishes no gain reduction. Its signal processing arrives with the dynamics work.
*/
class BusCompressor
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) { sampleRate = spec.sampleRate; }
    void reset() {}
    void setEnabled (bool on) noexcept { enabled = on; }
    void setParameters (float amount, float makeup, int ratioIndex, float scHpf, float mix) noexcept
    {
        juce::ignoreUnused (amount, makeup, ratioIndex, scHpf, mix);
    }
    void process (const Context&) noexcept {}

    /** Largest gain reduction of the last processed sub-block in dB, for the editor's meter. */
    std::atomic<float> gainReductionDb { 0.0f };

private:
    double sampleRate = 44100.0;
    bool enabled = true;
};

} // namespace velunora::dsp
