#pragma once

#include <cstddef>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace velunora::dsp
{
namespace detail
{
    /** tanh of an argument already clamped to [-10, 10], for a double or a vector of doubles:
        tanh(x) = E / (E + 2) with E = expm1(2x). expm1 comes from a Taylor series at 2x / 64,
        squared back up six times as (1 + q)^2 - 1 = q (2 + q), which keeps its relative
        precision near zero. Truncation and rounding stay near 1e-11 relative, far below a
        float ulp. The same operations in the same order in both forms, so they agree exactly. */
    template <typename Double>
    inline void tanhOfClamped (Double& x) noexcept
    {
#if defined(__clang__)
    // Every product and sum rounds on its own, also where the instruction set has fused
    // multiply-adds (the AVX-512 form), so all forms give the same bits.
    #pragma clang fp contract(off)
#endif
        const Double z = x * (2.0 / 64.0);

        // expm1 (z) for |z| <= 0.3125: terms up to z^11 / 11!, remainder below 2e-13 relative.
        Double q = z * (1.0 / 39916800.0) + 1.0 / 3628800.0;
        q = q * z + 1.0 / 362880.0;
        q = q * z + 1.0 / 40320.0;
        q = q * z + 1.0 / 5040.0;
        q = q * z + 1.0 / 720.0;
        q = q * z + 1.0 / 120.0;
        q = q * z + 1.0 / 24.0;
        q = q * z + 1.0 / 6.0;
        q = q * z + 0.5;
        q = q * z + 1.0;
        q = q * z;

        q = q * (2.0 + q);
        q = q * (2.0 + q);
        q = q * (2.0 + q);
        q = q * (2.0 + q);
        q = q * (2.0 + q);
        q = q * (2.0 + q);

        // In place rather than by value, so vectors wider than the baseline never cross a call.
        x = q / (q + 2.0);
    }

    // Beyond |x| = 10 the float tanh is exactly +-1, so the argument is clamped there (which
    // also maps +-inf to +-1).
    constexpr double tanhClamp = 10.0;
} // namespace detail

/** tanh of a float, computed in double and rounded once, so the result is the correctly rounded
    tanh or its neighbour. */
inline float fastTanh (float x) noexcept
{
    const auto wide = static_cast<double> (x);
    // Written as the vector min and max compare, so a NaN goes the same way in both forms.
    const auto low = wide > -detail::tanhClamp ? wide : -detail::tanhClamp;
    auto clamped = low < detail::tanhClamp ? low : detail::tanhClamp;
    detail::tanhOfClamped (clamped);
    return static_cast<float> (clamped);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #define VELUNORA_FAST_TANH_AVX 1
    #include <immintrin.h>

namespace detail
{
    /** Four doubles at a time on processors with AVX, chosen once at load time. AVX without FMA:
        every operation rounds as the scalar form does, so the results are identical. */
    __attribute__ ((target ("avx"))) inline size_t fastTanhAvx (const float* in, float* out, size_t numSamples) noexcept
    {
        const auto lowest = _mm256_set1_pd (-tanhClamp);
        const auto highest = _mm256_set1_pd (tanhClamp);
        size_t i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            auto x = _mm256_min_pd (_mm256_max_pd (_mm256_cvtps_pd (_mm_loadu_ps (in + i)), lowest), highest);
            tanhOfClamped (x);
            _mm_storeu_ps (out + i, _mm256_cvtpd_ps (x));
        }

        return i;
    }

    inline const bool hasAvx = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();

    #if defined(__clang__)
        #define VELUNORA_NO_CONTRACTION
    #else
        // AVX-512 brings fused multiply-adds; the products and sums must round one by one, as in
        // the other forms.
        #define VELUNORA_NO_CONTRACTION __attribute__ ((optimize ("fp-contract=off")))
    #endif

    /** Eight doubles at a time on processors with AVX-512, the same operations unfused. */
    __attribute__ ((target ("avx512f"))) VELUNORA_NO_CONTRACTION inline size_t fastTanhAvx512 (const float* in, float* out, size_t numSamples) noexcept
    {
        // The zero-masked forms with every lane selected: the plain ones start from an
        // undefined vector, which GCC 12 warns about.
        constexpr __mmask8 all = 0xff;
        const auto lowest = _mm512_set1_pd (-tanhClamp);
        const auto highest = _mm512_set1_pd (tanhClamp);
        size_t i = 0;

        for (; i + 8 <= numSamples; i += 8)
        {
            auto x = _mm512_maskz_min_pd (all, _mm512_maskz_max_pd (all, _mm512_maskz_cvtps_pd (all, _mm256_loadu_ps (in + i)), lowest), highest);
            tanhOfClamped (x);
            _mm256_storeu_ps (out + i, _mm512_maskz_cvtpd_ps (all, x));
        }

        return i;
    }

    #undef VELUNORA_NO_CONTRACTION

    inline const bool hasAvx512 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f") != 0;
    }();
} // namespace detail
#endif

/** fastTanh over a buffer, several doubles at a time where the processor has them; the results
    are identical to the scalar form. `out` may be `in`. */
inline void fastTanh (const float* in, float* out, size_t numSamples) noexcept
{
    size_t i = 0;

#if VELUNORA_FAST_TANH_AVX
    if (detail::hasAvx512)
        i = detail::fastTanhAvx512 (in, out, numSamples);

    if (detail::hasAvx)
        i += detail::fastTanhAvx (in + i, out + i, numSamples - i);
#endif

#if defined(__SSE2__)
    const auto lowest = _mm_set1_pd (-detail::tanhClamp);
    const auto highest = _mm_set1_pd (detail::tanhClamp);

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto x = _mm_loadu_ps (in + i);
        auto a = _mm_cvtps_pd (x);
        auto b = _mm_cvtps_pd (_mm_movehl_ps (x, x));
        a = _mm_min_pd (_mm_max_pd (a, lowest), highest);
        b = _mm_min_pd (_mm_max_pd (b, lowest), highest);
        detail::tanhOfClamped (a);
        detail::tanhOfClamped (b);
        _mm_storeu_ps (out + i, _mm_movelh_ps (_mm_cvtpd_ps (a), _mm_cvtpd_ps (b)));
    }
#endif

    for (; i < numSamples; ++i)
        out[i] = fastTanh (in[i]);
}

} // namespace velunora::dsp
