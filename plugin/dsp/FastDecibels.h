#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace velunora::dsp
{
namespace detail
{
    // Four lanes of each kind. Element-wise arithmetic, comparisons and conversions on them are the
    // same IEEE operations as on single values, whatever vector width the compiler maps them to.
    using Float4 = float __attribute__ ((vector_size (16)));
    using Int4 = std::int32_t __attribute__ ((vector_size (16)));
    using Double4 = double __attribute__ ((vector_size (32)));
    using Long4 = std::int64_t __attribute__ ((vector_size (32)));

    __attribute__ ((always_inline)) inline Float4 selectLanes (Int4 mask, Float4 a, Float4 b) noexcept
    {
        return (Float4) ((mask & (Int4) a) | (~mask & (Int4) b));
    }

    /** log10 of four positive floats, computed in double and rounded once. x = m 2^e with m in
        [sqrt(1/2), sqrt(2)); ln m = 2 atanh (s) with s = (m - 1) / (m + 1), |s| < 0.1716, from its
        series up to s^21 (remainder below 1e-18 relative); then log10 x = e log10(2) + ln m log10(e).
        Every step keeps about 1e-16 relative precision, so the float result is the correctly
        rounded log10 except, at worst, one ulp away where the true value lies within 1e-8 ulp of
        a rounding boundary. +inf gives +inf; zero, negative, subnormal and NaN inputs are outside
        the domain (the callers never pass them). */
    __attribute__ ((always_inline)) inline Float4 log10Lanes (Float4 x) noexcept
    {
        const auto bits = (Int4) x;
        auto exponent = ((bits >> 23) & 0xff) - 127;
        auto mantissa = (Float4) ((bits & 0x007fffff) | 0x3f800000);
        // Above sqrt(2) (just below it, in float), halve the mantissa and count one more octave.
        const auto upper = mantissa > 1.41421354f;
        mantissa = selectLanes (upper, mantissa * 0.5f, mantissa);
        exponent -= upper;

        const auto m = __builtin_convertvector(mantissa, Double4);
        const auto e = __builtin_convertvector(exponent, Double4);
        const auto s = (m - 1.0) / (m + 1.0);
        const auto z = s * s;

        auto q = z * (1.0 / 21.0) + 1.0 / 19.0;
        q = q * z + 1.0 / 17.0;
        q = q * z + 1.0 / 15.0;
        q = q * z + 1.0 / 13.0;
        q = q * z + 1.0 / 11.0;
        q = q * z + 1.0 / 9.0;
        q = q * z + 1.0 / 7.0;
        q = q * z + 1.0 / 5.0;
        q = q * z + 1.0 / 3.0;
        q = q * z + 1.0;

        const auto lnMantissa = (s + s) * q;
        const auto result = e * 0.30102999566398119521 + lnMantissa * 0.43429448190325182765;
        const auto rounded = __builtin_convertvector(result, Float4);
        return selectLanes (x > std::numeric_limits<float>::max(), x, rounded);
    }

    /** 10^y of four floats, computed in double and rounded once: 10^y = 2^k 2^f with k the nearest
        integer to y log2(10) and |f| <= 1/2. log2(10) is split into a high part of 26 bits, whose
        product with a float is exact, and the rest, so f carries no rounding worth counting; 2^f =
        e^(f ln 2) from its Taylor series up to the 13th power (remainder below 5e-18). The float
        result is the correctly rounded 10^y except, at worst, one ulp away within 1e-7 ulp of a
        rounding boundary; results beyond the float range give +inf and 0 as the library's pow
        does. y is clamped to +-200 first, so 2^k stays a finite double. */
    __attribute__ ((always_inline)) inline Float4 exp10Lanes (Float4 y) noexcept
    {
        const Float4 limit { 200.0f, 200.0f, 200.0f, 200.0f };
        y = selectLanes (y > limit, limit, y);
        y = selectLanes (y < -limit, -limit, y);
        const auto wide = __builtin_convertvector(y, Double4);

        // 3.32192809... = high + low, high with 26 significant bits.
        constexpr double log2TenHigh = 3.3219280838966369628906250;
        constexpr double log2TenLow = 1.0990725384979694429e-08;
        // Adding 1.5 x 2^52 rounds to an integer, which then sits in the low bits of the sum.
        constexpr double roundingShift = 6755399441055744.0;

        const auto scaled = wide * log2TenHigh;
        const auto shifted = scaled + roundingShift;
        const auto k = shifted - roundingShift;
        const auto f = (scaled - k) + wide * log2TenLow;
        const auto u = f * 0.69314718055994530942;

        auto p = u * (1.0 / 6227020800.0) + 1.0 / 479001600.0;
        p = p * u + 1.0 / 39916800.0;
        p = p * u + 1.0 / 3628800.0;
        p = p * u + 1.0 / 362880.0;
        p = p * u + 1.0 / 40320.0;
        p = p * u + 1.0 / 5040.0;
        p = p * u + 1.0 / 720.0;
        p = p * u + 1.0 / 120.0;
        p = p * u + 1.0 / 24.0;
        p = p * u + 1.0 / 6.0;
        p = p * u + 0.5;
        p = p * u + 1.0;
        p = p * u + 1.0;

        // 2^k from its exponent field: exact, and k + 1023 stays within 1..2046.
        const auto integer = (Long4) shifted - (Long4) (Double4 {} + roundingShift);
        const auto twoToK = (Double4) ((integer + 1023) << 52);
        return __builtin_convertvector(p * twoToK, Float4);
    }

    enum class Function
    {
        log10,
        exp10
    };

    /** The function over a row, four floats at a time. Forced inline, down to the lanes, so the
        AVX form below is AVX code throughout. */
    template <Function function>
    __attribute__ ((always_inline)) inline Float4 lanes (Float4 x) noexcept
    {
        return function == Function::log10 ? log10Lanes (x) : exp10Lanes (x);
    }

    template <Function function>
    __attribute__ ((always_inline)) inline void overRows (const float* in, float* out, size_t numSamples) noexcept
    {
        size_t i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            Float4 x;
            __builtin_memcpy (&x, in + i, sizeof x);
            const auto y = lanes<function> (x);
            __builtin_memcpy (out + i, &y, sizeof y);
        }

        if (i < numSamples)
        {
            // The tail through the same lanes, padded with 1 (inside every domain).
            Float4 x { 1.0f, 1.0f, 1.0f, 1.0f };
            __builtin_memcpy (&x, in + i, (numSamples - i) * sizeof (float));
            const auto y = lanes<function> (x);
            __builtin_memcpy (out + i, &y, (numSamples - i) * sizeof (float));
        }
    }

    inline void fastLog10Rows (const float* in, float* out, size_t numSamples) noexcept
    {
        overRows<Function::log10> (in, out, numSamples);
    }

    inline void fastExp10Rows (const float* in, float* out, size_t numSamples) noexcept
    {
        overRows<Function::exp10> (in, out, numSamples);
    }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #define VELUNORA_FAST_DECIBELS_AVX 1

    // The same lanes compiled for AVX (four doubles per instruction, no FMA, so every operation
    // rounds as in the baseline form and the results are identical), chosen once at load time.
    __attribute__ ((target ("avx"))) inline void fastLog10RowsAvx (const float* in, float* out, size_t numSamples) noexcept
    {
        overRows<Function::log10> (in, out, numSamples);
    }

    __attribute__ ((target ("avx"))) inline void fastExp10RowsAvx (const float* in, float* out, size_t numSamples) noexcept
    {
        overRows<Function::exp10> (in, out, numSamples);
    }

    inline const bool decibelsHaveAvx = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();
#endif
} // namespace detail

/** log10 over a row of positive finite floats or +inf (for example RMS levels, which carry a
    small offset so they are never 0): at most one ulp from the correctly rounded value, and
    within two of the library's log10f (the test checks every float from 1e-9 up). `out` may be
    `in`. */
inline void fastLog10 (const float* in, float* out, size_t numSamples) noexcept
{
#if VELUNORA_FAST_DECIBELS_AVX
    if (detail::decibelsHaveAvx)
        return detail::fastLog10RowsAvx (in, out, numSamples);
#endif
    detail::fastLog10Rows (in, out, numSamples);
}

/** The framework's decibel conversion with its default -100 dB floor over a row:
    dB > -100 ? 10^(dB * 0.05) : 0, with the product dB * 0.05 rounded to float as the framework
    rounds it and 10^y within one ulp of the correctly rounded value and two of the library's
    powf (the test checks every y from -5 to the float overflow). `out` may be `in`. */
inline void fastDecibelsToGain (const float* decibels, float* gains, size_t numSamples) noexcept
{
    constexpr size_t chunk = 64;
    float exponents[chunk];

    for (size_t start = 0; start < numSamples; start += chunk)
    {
        const auto length = numSamples - start < chunk ? numSamples - start : chunk;

        for (size_t i = 0; i < length; ++i)
            exponents[i] = decibels[start + i] * 0.05f;

#if VELUNORA_FAST_DECIBELS_AVX
        if (detail::decibelsHaveAvx)
            detail::fastExp10RowsAvx (exponents, exponents, length);
        else
#endif
            detail::fastExp10Rows (exponents, exponents, length);

        for (size_t i = 0; i < length; ++i)
            gains[start + i] = decibels[start + i] > -100.0f ? exponents[i] : 0.0f;
    }
}

} // namespace velunora::dsp
