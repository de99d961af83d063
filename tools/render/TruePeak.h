#pragma once

#include <cstddef>
#include <vector>

namespace RenderCommand
{
/** The true peak of a signal: the largest magnitude of the waveform the samples stand for,
    between the samples as well as at them, read at 32 points per sample with a windowed sinc of
    512 taps per point. The signal counts as silent before its first sample and after its last,
    as a file is to any meter, so a file that starts or stops on a step has that step's overshoot.

    Why so long a sinc: on clipped voice the overshoots between samples are made of the top of
    the band, right up to half the sample rate, and an interpolator reads them only as far as
    its pass band reaches. libebur128's (4 points per sample, 12 taps each) reads 0.1 to 1 dB
    under an ideal reconstruction there, a 64-tap sinc 0.15 to 0.4 dB, this one within 0.05 dB
    (measured on rendered, clipped takes; see the README).

    How, without 31 long interpolations per sample: a 64-tap sinc reads every sample interval at
    its quarter points, and only an interval whose quarter points come within 1.5 dB of the
    largest peak so far (what a band-limited waveform can rise between quarter points, 0.69 dB,
    with room to spare, plus the most that the top of the band, which the short sinc leaves out,
    can add there) is read with the long sinc: at its quarter points, then by bisection on the
    32 points from each quarter point that stands above its neighbours. The plain form, the long
    sinc at every point of every interval, is exhaustivePeak; a test holds the two together. */
class TruePeakMeter
{
public:
    explicit TruePeakMeter (int channels);

    /** Interleaved frames, in order. */
    void addInterleaved (const float* frames, int numFrames);

    /** Largest magnitude at the samples so far (linear). */
    double samplePeak() const { return samples; }

    /** Largest magnitude of the waveform so far, including its decay after the last sample
        (linear). */
    double truePeak() const;

    /** The long sinc at every one of the 32 points of every sample interval of one channel: the
        plain form. */
    static double exhaustivePeak (const std::vector<float>& channel);

    /** Taps per point of the long and the short interpolator, and points per sample. */
    static constexpr int taps = 512, guideTaps = 64, phases = 32;

private:
    struct Channel
    {
        // The samples still needed by the intervals to come, with zeros before the first.
        std::vector<float> history;
        // Scratch: the quarter points of the intervals being read.
        std::vector<float> quarters;
        // The next interval to read: from history[next] to history[next + 1].
        size_t next = taps / 2 - 1;
    };

    /** Reads the intervals of one channel whose samples on both sides are all there, raising
        `largest` to the highest point found. */
    static void readIntervals (Channel& channel, double& largest);

    std::vector<Channel> channelStates;
    double samples = 0.0, peak = 0.0;
};
} // namespace RenderCommand
