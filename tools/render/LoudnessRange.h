#pragma once

#include <vector>

namespace RenderCommand
{
/** Loudness range (EBU Tech 3342) from short-term loudness taken every 100 ms.

    Each short-term value is the mean power of the last 3 s, made of thirty 100 ms blocks of
    K-weighted power; the first comes once 3 s have been heard. Values below -70 LUFS are gated
    out, then those more than 20 LU below the power mean of the rest; the range is the distance
    between the 10th and the 95th percentile of what remains.

    Stepping every 100 ms is what the reference meters do; a 1 s step sees a tenth as many
    windows, and on clips under a minute it misses peaks and dips of the short-term loudness,
    so it reads up to 0.7 LU low. */
class LoudnessRange
{
public:
    /** The mean K-weighted power of the next 100 ms block, summed over the channels with their
        weights (BS.1770: loudness = -0.691 + 10 log10 (power)). */
    void addBlockPower (double power);

    /** In LU; 0 when fewer than two windows pass the gates (silence, or under 3 s). */
    double rangeLu() const;

private:
    static constexpr int blocksPerWindow = 30;

    std::vector<double> windowPowers;
    double recent[blocksPerWindow] {}; // the last thirty block powers, a ring
    int blocksSeen = 0;
};
} // namespace RenderCommand
