#include "dsp/blocks/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using velunora::dsp::fastTanh;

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

std::int64_t ulpDistance (float a, float b) { return std::llabs (ulpIndex (a) - ulpIndex (b)); }

float fromBits (std::uint32_t bits)
{
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

/** Worst distances of fastTanh from the library's float tanh and from tanh computed in double
    and rounded once (the correctly rounded value, or its neighbour at a tie). */
struct Worst
{
    std::int64_t fromLibrary = 0;
    std::int64_t fromRounded = 0;
    float atLibrary = 0.0f;
    float atRounded = 0.0f;
};

/** Every `stride`-th float whose bit pattern lies in [firstBits, lastBits], both signs, through the
    buffer form (the one the stages use). */
void sweep (std::uint32_t firstBits, std::uint32_t lastBits, std::uint32_t stride, Worst& worst)
{
    std::vector<float> inputs, outputs;
    inputs.reserve (1 << 16);

    const auto flush = [&]
    {
        outputs.resize (inputs.size());
        fastTanh (inputs.data(), outputs.data(), inputs.size());

        for (size_t i = 0; i < inputs.size(); ++i)
        {
            const auto x = inputs[i];
            const auto library = ulpDistance (outputs[i], std::tanh (x));
            const auto rounded = ulpDistance (outputs[i], static_cast<float> (std::tanh (static_cast<double> (x))));

            if (library > worst.fromLibrary)
            {
                worst.fromLibrary = library;
                worst.atLibrary = x;
            }

            if (rounded > worst.fromRounded)
            {
                worst.fromRounded = rounded;
                worst.atRounded = x;
            }
        }

        inputs.clear();
    };

    for (std::uint64_t bits = firstBits; bits <= lastBits; bits += stride)
    {
        const auto x = fromBits (static_cast<std::uint32_t> (bits));
        inputs.push_back (x);
        inputs.push_back (-x);

        if (inputs.size() >= (1 << 16))
            flush();
    }

    flush();
}
} // namespace

// The saturation curves may see any finite float (a drive times a signal after gains). The float
// tanh is exactly +-1 from about 9.01 on and x itself below about 2^-12, where nothing else can
// be a few ulps off; between them every float is checked, outside them a dense stride.
// Bounds: the library's tanhf is itself up to about 2 ulps from the true value, fastTanh at most
// one (its own error is near 1e-11 relative, far below the half ulp of the final rounding).
TEST (FastTanh, StaysWithinAFewUlpsOfTanhOverEveryFiniteFloat)
{
    const auto bitsOf = [] (float value)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof bits);
        return bits;
    };

    struct Range
    {
        std::uint32_t first, last, stride;
    };

    const Range ranges[] = {
        { 0u, bitsOf (0x1.0p-12f), 101u }, // tanh(x) rounds to x or next to it
        { bitsOf (0x1.0p-12f), bitsOf (10.0f), 1u }, // every float
        { bitsOf (10.0f), bitsOf (std::numeric_limits<float>::max()), 101u }, // exactly +-1
    };

    Worst worst;

    for (const auto& range : ranges)
        sweep (range.first, range.last, range.stride, worst);

    EXPECT_LE (worst.fromLibrary, 2) << "at x = " << worst.atLibrary;
    EXPECT_LE (worst.fromRounded, 1) << "at x = " << worst.atRounded;
}

TEST (FastTanh, GivesTheLimitsAndSignedZeroesOfTanh)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float x, expected;
    } cases[] = { { 0.0f, 0.0f }, { -0.0f, -0.0f }, { inf, 1.0f }, { -inf, -1.0f }, { 10.0f, 1.0f }, { -1.0e30f, -1.0f } };

    for (const auto& c : cases)
    {
        const auto y = fastTanh (c.x);
        EXPECT_EQ (y, c.expected) << "x = " << c.x;
        EXPECT_EQ (std::signbit (y), std::signbit (c.expected)) << "x = " << c.x;
    }
}

// The stages call the buffer form; whichever vector width it takes, and for any tail length,
// it must give exactly the scalar form's values, in place or not.
TEST (FastTanh, BufferFormMatchesTheScalarFormExactly)
{
    for (const size_t length : { 0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 31u, 512u, 2051u })
    {
        std::vector<float> inputs (length), outputs (length);

        for (size_t i = 0; i < length; ++i)
            inputs[i] = static_cast<float> (std::sin (0.37 * static_cast<double> (i)) * (1.0 + 0.01 * static_cast<double> (i)));

        fastTanh (inputs.data(), outputs.data(), length);
        auto inPlace = inputs;
        fastTanh (inPlace.data(), inPlace.data(), length);

        for (size_t i = 0; i < length; ++i)
        {
            ASSERT_EQ (outputs[i], fastTanh (inputs[i])) << "length " << length << ", index " << i;
            ASSERT_EQ (inPlace[i], outputs[i]) << "length " << length << ", index " << i;
        }
    }
}
