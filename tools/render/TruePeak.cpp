#include "TruePeak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>

namespace RenderCommand
{
namespace
{
    constexpr size_t phaseCount = TruePeakMeter::phases;
    constexpr size_t longTaps = TruePeakMeter::taps, longHalf = longTaps / 2;
    constexpr size_t shortTaps = TruePeakMeter::guideTaps, shortHalf = shortTaps / 2;
    constexpr double pi = 3.14159265358979323846;

    // A Kaiser window of this shape: images of the band 80 dB down, and the pass band flat to
    // within 0.01 dB up to 0.49 (long sinc) and 0.42 (short sinc) of the sample rate.
    constexpr double kaiserBeta = 8.0;

    // Between points a quarter sample apart a waveform band-limited to half the sample rate rises
    // at most by 1 / cos (pi / 8), 0.69 dB, and the short sinc reads the waveform below the top of
    // the band as the long one does to within a few hundredths of a dB. An interval whose quarter
    // points, with the most the top of the band can add, lie further under the largest peak so
    // far than 1.5 dB cannot hold a larger one.
    constexpr float candidateRatio = 0.84f; // -1.5 dB

    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;

        for (int k = 1; k < 60; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }

        return sum;
    }

    /** One interpolator: point p (0 to 31) of interval n, the point p / 32 of the way from sample
        n to sample n + 1, out of the `taps` samples around it, n - (taps / 2 - 1) to n + taps / 2.
        Tap j weighs its sample by a Kaiser-windowed sinc of its distance from the point; each
        point's taps sum to 1, so no point lifts or lowers the level, and point 0 is sample n. */
    template <size_t taps>
    struct Interpolator
    {
        static constexpr size_t half = taps / 2;
        std::array<std::array<float, taps>, phaseCount> table {};

        Interpolator()
        {
            for (size_t p = 0; p < phaseCount; ++p)
            {
                std::array<double, taps> row {};
                double sum = 0.0;

                for (size_t j = 0; j < taps; ++j)
                {
                    // Distance in samples from the point to the sample under tap j.
                    const auto t = static_cast<double> (p) / static_cast<double> (phaseCount) - (static_cast<double> (j) - static_cast<double> (half - 1));
                    const auto sinc = std::abs (t) < 1.0e-12 ? 1.0 : std::sin (pi * t) / (pi * t);
                    const auto r = t / static_cast<double> (half);
                    const auto window = std::abs (r) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / besselI0 (kaiserBeta) : 0.0;
                    row[j] = sinc * window;
                    sum += row[j];
                }

                for (size_t j = 0; j < taps; ++j)
                    table[p][j] = static_cast<float> (row[j] / sum);
            }
        }

        /** The point at `phase` (0 to 32) of the interval that starts at `sample`, in eight
            independent sums so that the additions overlap (one running sum would wait on each in
            turn). Points 0 and 32 are the samples at either end. */
        float at (const float* sample, size_t phase) const
        {
            if (phase == 0 || phase >= phaseCount)
                return sample[phase == 0 ? 0 : 1];

            const auto* x = sample - (half - 1);
            const auto& h = table[phase];
            float sums[8] {};

            for (size_t j = 0; j < taps; j += 8)
                for (size_t k = 0; k < 8; ++k)
                    sums[k] += h[j + k] * x[j + k];

            return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
        }
    };

    const Interpolator<longTaps>& longSinc()
    {
        static const auto interpolator = std::make_unique<Interpolator<longTaps>>();
        return *interpolator;
    }

    const Interpolator<shortTaps>& shortSinc()
    {
        static const auto interpolator = std::make_unique<Interpolator<shortTaps>>();
        return *interpolator;
    }

    /** The highest magnitude near `centre` (a point of the interval that starts at `sample`, 0 to
        32, 32 being the next sample) by bisection: steps of 4, 2 and 1 points, each towards the
        higher neighbour. A quarter sample holds at most one crest of a band-limited waveform. */
    template <typename Read>
    std::pair<size_t, float> climb (size_t centre, float centreValue, Read&& read)
    {
        for (size_t step = phaseCount / 8; step >= 1; step /= 2)
        {
            const auto left = centre >= step ? centre - step : centre;
            const auto right = std::min (centre + step, phaseCount);

            for (const auto candidate : { left, right })
                if (candidate != centre)
                    if (const auto value = read (candidate); value > centreValue)
                    {
                        centreValue = value;
                        centre = candidate;
                    }
        }

        return { centre, centreValue };
    }
} // namespace

TruePeakMeter::TruePeakMeter (int channels)
    : channelStates (static_cast<size_t> (std::max (1, channels)))
{
    // Silence before the first sample: the history starts full of zeros.
    for (auto& channel : channelStates)
        channel.history.assign (longTaps - 1, 0.0f);
}

void TruePeakMeter::addInterleaved (const float* frames, int numFrames)
{
    if (numFrames <= 0)
        return;

    const auto numChannels = channelStates.size();

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        auto& history = channelStates[ch].history;
        const auto start = history.size();
        history.resize (start + static_cast<size_t> (numFrames));

        for (size_t i = 0; i < static_cast<size_t> (numFrames); ++i)
        {
            const auto x = frames[i * numChannels + ch];
            history[start + i] = x;
            samples = std::max (samples, static_cast<double> (std::abs (x)));
        }

        readIntervals (channelStates[ch], peak);
    }
}

double TruePeakMeter::truePeak() const
{
    // The waveform goes on after the last sample, into silence: the remaining intervals are read
    // with zeros after the end, on copies, so that more audio can still be added.
    auto result = peak;

    for (auto channel : channelStates)
    {
        channel.history.resize (channel.history.size() + longTaps, 0.0f);
        readIntervals (channel, result);
    }

    return std::max (result, samples);
}

void TruePeakMeter::readIntervals (Channel& channel, double& largest)
{
    // Interval i runs from history[i] to history[i + 1] and needs the long sinc's samples around
    // it, history[i - 255 ... i + 256].
    auto& history = channel.history;
    const auto first = channel.next;

    if (history.size() < first + longHalf + 1)
        return;

    const auto end = history.size() - longHalf; // one past the last interval that can be read
    const auto count = end - first;
    auto& quarters = channel.quarters;
    quarters.assign (3 * count, 0.0f);
    const auto& guide = shortSinc();
    const auto& fine = longSinc();

    // The short sinc's quarter points of every interval, one tap at a time over all intervals:
    // the inner loop walks the samples in order with no sum carried across it, so it vectorises.
    for (size_t q = 0; q < 3; ++q)
    {
        const auto& row = guide.table[(q + 1) * phaseCount / 4];
        auto* out = quarters.data() + q * count;

        for (size_t j = 0; j < shortTaps; ++j)
        {
            const auto c = row[j];
            const auto* x = history.data() + first - (shortHalf - 1) + j;

            for (size_t i = 0; i < count; ++i)
                out[i] += c * x[i];
        }
    }

    auto peakSoFar = static_cast<float> (largest);

    for (size_t i = 0; i < count; ++i)
    {
        const auto* sample = history.data() + first + i;
        float points[5] { sample[0], quarters[i], quarters[count + i], quarters[2 * count + i], sample[1] };
        auto highest = 0.0f;

        for (auto& point : points)
        {
            point = std::abs (point);
            highest = std::max (highest, point);
        }

        // What the short sinc leaves out, the band just under half the sample rate, swings the
        // samples from one to the next: half their difference around here bounds it.
        auto topOfBand = 0.0f;

        for (int k = -1; k <= 1; ++k)
            topOfBand = std::max (topOfBand, 0.5f * std::abs (sample[k + 1] - sample[k]));

        // Where the interval and the samples beside it are all zero (digital silence, before
        // the first sound), no point of it can stand above the points of the sound itself;
        // without this, a silent stretch before anything louder than zero had been found would
        // be read with the long sinc at every interval.
        if (! (highest + topOfBand >= candidateRatio * peakSoFar) || ! (highest + topOfBand > 0.0f))
            continue;

        // The long sinc at the quarter points, then a climb from each that stands above its
        // neighbours (a crest is within an eighth of a sample of one).
        for (size_t k = 1; k < 4; ++k)
            points[k] = std::abs (fine.at (sample, k * (phaseCount / 4)));

        for (size_t k = 0; k < 5; ++k)
        {
            const auto aboveLeft = k == 0 || points[k] >= points[k - 1];
            const auto aboveRight = k == 4 || points[k] >= points[k + 1];

            if (! (aboveLeft && aboveRight))
                continue;

            const auto crest = climb (k * (phaseCount / 4), points[k], [&] (size_t p)
                                      { return std::abs (fine.at (sample, p)); });
            peakSoFar = std::max (peakSoFar, crest.second);
        }
    }

    largest = std::max (largest, static_cast<double> (peakSoFar));

    // Keep what the next intervals need: from 255 samples before the next one on.
    const auto keepFrom = end - (longHalf - 1);
    history.erase (history.begin(), history.begin() + static_cast<std::ptrdiff_t> (keepFrom));
    channel.next = longHalf - 1;
}

double TruePeakMeter::exhaustivePeak (const std::vector<float>& channel)
{
    // The signal with silence on both sides, every point of every interval, one plain sum each.
    std::vector<float> padded (longTaps, 0.0f);
    padded.insert (padded.end(), channel.begin(), channel.end());
    padded.resize (padded.size() + longTaps, 0.0f);
    const auto& h = longSinc().table;
    double largest = 0.0;

    for (size_t n = longHalf - 1; n + longHalf < padded.size(); ++n)
    {
        for (size_t p = 0; p < phaseCount; ++p)
        {
            double sum = 0.0;

            for (size_t j = 0; j < longTaps; ++j)
                sum += static_cast<double> (h[p][j]) * padded[n - (longHalf - 1) + j];

            largest = std::max (largest, std::abs (sum));
        }
    }

    return largest;
}
} // namespace RenderCommand
