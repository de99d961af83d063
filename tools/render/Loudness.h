#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace RenderCommand
{
/** EBU R128 / ITU-R BS.1770-4 figures of a whole file. Silence gives -inf for the levels and 0
    for the range. A mono file is measured as one channel, as BS.1770 does. */
struct LoudnessFigures
{
    double integratedLufs = -HUGE_VAL;
    double rangeLu = 0.0;
    double samplePeakDbfs = -HUGE_VAL;
    double truePeakDbtp = -HUGE_VAL;
};

/** Measures audio handed to it block by block with libebur128. */
class LoudnessMeter
{
public:
    enum class Measure
    {
        everything, // integrated, range, sample peak, true peak
        integratedOnly, // the cheapest: what a loudness search needs
        integratedAndPeaks
    };

    LoudnessMeter (int channels, double sampleRate, Measure what);
    ~LoudnessMeter();

    /** False when libebur128 could not be set up for this layout and rate. */
    bool isValid() const;

    void add (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    /** Interleaved frames, as a capture file holds them. */
    void addInterleaved (const float* frames, int numFrames);

    LoudnessFigures figures() const;

    static juce::String libraryVersion();

private:
    // libebur128's state, kept out of this header: its type is an unnamed struct that cannot
    // be declared ahead.
    struct State;
    std::unique_ptr<State> state;
    Measure measure;
    int numChannels;
    std::vector<float> interleaved;
};
} // namespace RenderCommand
