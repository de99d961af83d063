#include "dsp/FastDecibels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using velunora::dsp::fastDecibelsToGain;
using velunora::dsp::fastLog10;

namespace
{
/** Floats mapped onto a line of integers, so the difference of two is their distance in ulps
    (+0 and -0 meet at 0). */
std::int64_t ulpIndex (float value)
{
    std::int32_t bits = 0;
    std::memcpy (&bits, &value, sizeof bits);
    return bits < 0 ? -static_cast<std::int64_t> (bits & 0x7fffffff) : static_cast<std::int64_t> (bits);
}

std::int64_t ulpDistance (float a, float b)
{
    // Equal infinities are 0 apart; anything against a NaN is far.
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b) ? 0 : std::numeric_limits<std::int32_t>::max();

    return std::llabs (ulpIndex (a) - ulpIndex (b));
}

float fromBits (std::uint32_t bits)
{
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

std::uint32_t bitsOf (float value)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

/** Worst distances of a fast row function from the library's float function and from the value
    computed in double and rounded once (the correctly rounded value, or its neighbour when the
    double result sits on a tie). */
struct Worst
{
    std::int64_t fromLibrary = 0, fromRounded = 0;
    float atLibrary = 0.0f, atRounded = 0.0f;

    void merge (const Worst& other)
    {
        if (other.fromLibrary > fromLibrary)
        {
            fromLibrary = other.fromLibrary;
            atLibrary = other.atLibrary;
        }

        if (other.fromRounded > fromRounded)
        {
            fromRounded = other.fromRounded;
            atRounded = other.atRounded;
        }
    }
};

struct Range
{
    std::uint32_t first, last, stride;
    bool negativeToo;
};

/** Every `stride`-th float of each range (and its negative where asked), through the row form the
    stages call, in rows of 4096 (so every row is whole lanes and the tail path is covered by the
    test below). The ranges are split between two threads. */
template <typename Fast, typename Library, typename Rounded>
Worst sweep (const std::vector<Range>& ranges, Fast&& fast, Library&& library, Rounded&& rounded)
{
    const auto run = [&] (unsigned part, unsigned parts, Worst& worst)
    {
        std::vector<float> inputs, outputs;
        inputs.reserve (4096);

        const auto flush = [&]
        {
            outputs.resize (inputs.size());
            fast (inputs.data(), outputs.data(), inputs.size());

            for (size_t i = 0; i < inputs.size(); ++i)
            {
                const auto x = inputs[i];
                const auto fromLibrary = ulpDistance (outputs[i], library (x));
                const auto fromRounded = ulpDistance (outputs[i], rounded (x));

                if (fromLibrary > worst.fromLibrary)
                {
                    worst.fromLibrary = fromLibrary;
                    worst.atLibrary = x;
                }

                if (fromRounded > worst.fromRounded)
                {
                    worst.fromRounded = fromRounded;
                    worst.atRounded = x;
                }
            }

            inputs.clear();
        };

        for (const auto& range : ranges)
        {
            // Interleaved stretches of 2^20 floats, so both threads get a share of every range.
            std::uint64_t stretch = 0;

            for (std::uint64_t start = range.first; start <= range.last; start += std::uint64_t { range.stride } << 20, ++stretch)
            {
                if (stretch % parts != part)
                    continue;

                const auto end = std::min<std::uint64_t> (range.last + 1, start + (std::uint64_t { range.stride } << 20));

                for (auto bits = start; bits < end; bits += range.stride)
                {
                    const auto x = fromBits (static_cast<std::uint32_t> (bits));
                    inputs.push_back (x);

                    if (range.negativeToo)
                        inputs.push_back (-x);

                    if (inputs.size() >= 4096)
                        flush();
                }
            }
        }

        flush();
    };

    Worst first, second;
    std::thread helper (run, 1u, 2u, std::ref (second));
    run (0u, 2u, first);
    helper.join();
    first.merge (second);
    return first;
}
} // namespace

// The compressor takes the log of its RMS level, sqrt(mean square) + 1e-9, so every float from
// 1e-9 up to sqrt(FLT_MAX) (just under 2^64) can reach it, and +inf once the mean square has
// overflowed; each of those floats is checked, the rest of the positive range on a stride.
// Bounds: the library's log10f is itself up to 2 ulps from the true value; the fast form at most
// one from the correctly rounded value (its own error is near 1e-16 relative).
TEST (FastDecibels, Log10StaysWithinAnUlpOfTheRoundedValueForEveryLevel)
{
    const auto worst = sweep (
        { { bitsOf (1.0e-9f), bitsOf (0x1.0p64f), 1u, false },
          { bitsOf (0x1.0p64f), bitsOf (std::numeric_limits<float>::max()), 97u, false },
          { bitsOf (std::numeric_limits<float>::min()), bitsOf (1.0e-9f), 97u, false } },
        [] (const float* in, float* out, size_t n)
        { fastLog10 (in, out, n); },
        [] (float x)
        { return std::log10 (x); },
        [] (float x)
        { return static_cast<float> (std::log10 (static_cast<double> (x))); });

    std::printf ("log10: worst %d ulp from log10f (x = %.9g), %d from the rounded value (x = %.9g)\n", static_cast<int> (worst.fromLibrary), static_cast<double> (worst.atLibrary), static_cast<int> (worst.fromRounded), static_cast<double> (worst.atRounded));
    EXPECT_LE (worst.fromLibrary, 2) << "at x = " << worst.atLibrary;
    EXPECT_LE (worst.fromRounded, 1) << "at x = " << worst.atRounded;

    const auto infinity = std::numeric_limits<float>::infinity();
    float y = 0.0f;
    fastLog10 (&infinity, &y, 1);
    EXPECT_EQ (y, infinity);
}

// The decibel conversion raises 10 to y = dB * 0.05 (rounded to float) for every dB above -100,
// so y runs over every float above -5. Every float from -5 to 39 is checked (10^y overflows the
// float range from 38.53 on), except within 2^-26 of 0, where 10^y rounds to 1 or a neighbour of
// it and a stride suffices; beyond 39, a stride, expecting +inf as the library's powf gives.
TEST (FastDecibels, PowerOfTenStaysWithinAnUlpOfTheRoundedValueAboveMinus100Db)
{
    const auto exp10Rows = [] (const float* in, float* out, size_t n)
    {
    // The conversion itself multiplies by 0.05 first; here y is given directly, so the rows go
    // through the exponential alone.
#if VELUNORA_FAST_DECIBELS_AVX
        if (velunora::dsp::detail::decibelsHaveAvx)
            return velunora::dsp::detail::fastExp10RowsAvx (in, out, n);
#endif
        velunora::dsp::detail::fastExp10Rows (in, out, n);
    };

    const auto worst = sweep (
        { { 0u, bitsOf (0x1.0p-26f), 97u, true },
          { bitsOf (0x1.0p-26f), bitsOf (5.0f), 1u, true },
          { bitsOf (5.0f), bitsOf (39.0f), 1u, false },
          { bitsOf (39.0f), bitsOf (std::numeric_limits<float>::max()), 97u, false } },
        exp10Rows,
        [] (float y)
        { return std::pow (10.0f, y); },
        [] (float y)
        { return static_cast<float> (std::pow (10.0, static_cast<double> (y))); });

    std::printf ("10^y: worst %d ulp from powf (y = %.9g), %d from the rounded value (y = %.9g)\n", static_cast<int> (worst.fromLibrary), static_cast<double> (worst.atLibrary), static_cast<int> (worst.fromRounded), static_cast<double> (worst.atRounded));
    EXPECT_LE (worst.fromLibrary, 2) << "at y = " << worst.atLibrary;
    EXPECT_LE (worst.fromRounded, 1) << "at y = " << worst.atRounded;
}

// The conversion as the stages call it: the framework's floor (0 at -100 dB and below, and for
// NaN and -inf, which compare false), the product dB * 0.05 rounded to float as the framework
// rounds it, and every row length (whole lanes and each tail length) giving the same values.
TEST (FastDecibels, DecibelsToGainFollowsTheFrameworksConversion)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
    const float floorCases[] = { -100.0f, -100.0001f, -1.0e30f, -infinity, nan };

    for (const auto dB : floorCases)
    {
        float gain = 1.0f;
        fastDecibelsToGain (&dB, &gain, 1);
        EXPECT_EQ (gain, 0.0f) << "dB = " << dB;
        EXPECT_EQ (juce::Decibels::decibelsToGain (dB), 0.0f) << "dB = " << dB;
    }

    std::vector<float> decibels;

    for (int i = 0; i < 3000; ++i)
        decibels.push_back (-99.99f + 0.0437f * static_cast<float> (i) + (i % 7 == 0 ? 1.0e-4f : 0.0f));

    decibels.push_back (0.0f);
    decibels.push_back (-0.0f);
    decibels.push_back (800.0f);

    std::vector<float> gains (decibels.size());
    fastDecibelsToGain (decibels.data(), gains.data(), decibels.size());

    for (size_t i = 0; i < decibels.size(); ++i)
        ASSERT_LE (ulpDistance (gains[i], juce::Decibels::decibelsToGain (decibels[i])), 2) << "dB = " << decibels[i];

    EXPECT_EQ (gains[decibels.size() - 3], 1.0f);
    EXPECT_EQ (gains.back(), infinity);

    for (size_t length = 0; length <= 9; ++length)
    {
        for (size_t offset = 0; offset < 5; ++offset)
        {
            std::vector<float> part (length);
            fastDecibelsToGain (decibels.data() + 100 + offset, part.data(), length);

            for (size_t i = 0; i < length; ++i)
                ASSERT_EQ (part[i], gains[100 + offset + i]) << "length " << length << ", offset " << offset;

            std::vector<float> levels (length);
            std::vector<float> logs (length), whole (length);
            for (size_t i = 0; i < length; ++i)
                levels[i] = 1.0e-3f * static_cast<float> (offset + 1) + 0.37f * static_cast<float> (i);
            fastLog10 (levels.data(), logs.data(), length);

            for (size_t i = 0; i < length; ++i)
            {
                fastLog10 (levels.data() + i, whole.data() + i, 1);
                ASSERT_EQ (logs[i], whole[i]) << "length " << length << ", index " << i;
            }
        }
    }
}

#if VELUNORA_FAST_DECIBELS_AVX
// Both instruction sets compute the same operations in the same order, so where the processor
// has AVX the baseline form must still give the same bits (a machine without AVX runs it).
TEST (FastDecibels, BaselineAndAvxFormsAgreeExactly)
{
    if (! velunora::dsp::detail::decibelsHaveAvx)
        GTEST_SKIP() << "no AVX on this processor";

    std::vector<float> inputs;

    for (std::uint32_t bits = bitsOf (1.0e-9f); bits < bitsOf (0x1.0p64f); bits += 9973)
        inputs.push_back (fromBits (bits));

    std::vector<float> baseline (inputs.size()), avx (inputs.size());
    velunora::dsp::detail::fastLog10Rows (inputs.data(), baseline.data(), inputs.size());
    velunora::dsp::detail::fastLog10RowsAvx (inputs.data(), avx.data(), inputs.size());
    EXPECT_EQ (std::memcmp (baseline.data(), avx.data(), inputs.size() * sizeof (float)), 0);

    for (auto& x : inputs)
        x = std::fmod (x, 44.0f) - 5.0f;

    velunora::dsp::detail::fastExp10Rows (inputs.data(), baseline.data(), inputs.size());
    velunora::dsp::detail::fastExp10RowsAvx (inputs.data(), avx.data(), inputs.size());
    EXPECT_EQ (std::memcmp (baseline.data(), avx.data(), inputs.size() * sizeof (float)), 0);
}
#endif
