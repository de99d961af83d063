#include "LoudnessRange.h"

#include <algorithm>
#include <cmath>

namespace RenderCommand
{
namespace
{
    double loudnessOf (double power) { return -0.691 + 10.0 * std::log10 (power); }

    /** The value at a percentile of sorted values by nearest rank: the round (p n)-th, counted
        from 1. (EBU Tech 3342's example rounds p (n - 1) instead; on a 20 s clip, with 170
        windows, the two can be 0.3 LU apart, and the reference meters count ranks.) */
    double percentile (const std::vector<double>& sorted, double fraction)
    {
        const auto rank = static_cast<size_t> (fraction * static_cast<double> (sorted.size()) + 0.5);
        return sorted[std::clamp<size_t> (rank, 1, sorted.size()) - 1];
    }
} // namespace

void LoudnessRange::addBlockPower (double power)
{
    recent[blocksSeen % blocksPerWindow] = power;
    ++blocksSeen;

    if (blocksSeen < blocksPerWindow)
        return;

    // Summed afresh each time: a running sum would drift over hours of blocks.
    auto sum = 0.0;

    for (const auto p : recent)
        sum += p;

    windowPowers.push_back (sum / blocksPerWindow);
}

double LoudnessRange::rangeLu() const
{
    constexpr double absoluteGateLufs = -70.0, relativeGateLu = -20.0;

    auto meanPower = 0.0;
    size_t aboveAbsolute = 0;

    for (const auto power : windowPowers)
        if (power > 0.0 && loudnessOf (power) >= absoluteGateLufs)
        {
            meanPower += power;
            ++aboveAbsolute;
        }

    if (aboveAbsolute == 0)
        return 0.0;

    const auto relativeGate = loudnessOf (meanPower / static_cast<double> (aboveAbsolute)) + relativeGateLu;
    std::vector<double> gated;

    for (const auto power : windowPowers)
        if (power > 0.0)
            if (const auto loudness = loudnessOf (power); loudness >= absoluteGateLufs && loudness >= relativeGate)
                gated.push_back (loudness);

    if (gated.size() < 2)
        return 0.0;

    std::sort (gated.begin(), gated.end());
    return percentile (gated, 0.95) - percentile (gated, 0.10);
}
} // namespace RenderCommand
