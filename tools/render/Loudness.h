#pragma once

#include "LoudnessRange.h"
#include "TruePeak.h"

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

/** Measures audio handed to it block by block: integrated loudness with libebur128, loudness
    range from its 100 ms block powers (LoudnessRange), sample and true peak with TruePeakMeter. */
class LoudnessMeter
{
public:
    enum class Measure
    {
        everything, // integrated, range, sample peak, true peak
        integratedOnly, // the cheapest: what a loudness search needs
        integratedAndPeaks // integrated, sample peak, true peak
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
    void feed (const float* frames, int numFrames);

    // libebur128's state, kept out of this header: its type is an unnamed struct that cannot
    // be declared ahead.
    struct State;
    std::unique_ptr<State> state;
    std::unique_ptr<TruePeakMeter> peaks;
    std::unique_ptr<LoudnessRange> range;
    int numChannels;
    int blockFrames = 0, framesInBlock = 0; // the 100 ms blocks of the loudness range
    std::vector<float> interleaved;
};
} // namespace RenderCommand
