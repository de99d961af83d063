#pragma once

#include <cstddef>
#include <initializer_list>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace velunora::dsp
{
namespace detail
{
    /** tanh, in place, of N arguments already clamped to [-10, 10], each a double or a vector
        of doubles: tanh(x) = E / (E + 2) with E = expm1(2x). expm1 comes from a Taylor series at
        2x / 64, squared back up six times as (1 + q)^2 - 1 = q (2 + q), which keeps its relative
        precision near zero. Truncation and rounding stay near 1e-11 relative, far below a float
        ulp. The same operations in the same order in every form, so they agree exactly. */
    template <typename Double, size_t N>
    inline void tanhOfClamped (Double (&x)[N]) noexcept
    {
#if defined(__clang__)
    // Every product and sum rounds on its own, also where the instruction set has fused
    // multiply-adds (the AVX-512 form), so all forms give the same bits.
    #pragma clang fp contract(off)
#endif
        // N independent values (or vectors) go through each step together: every step of one
        // waits on the step before, so alone they would leave the arithmetic units idle.
        Double z[N], q[N];

        for (size_t k = 0; k < N; ++k)
            z[k] = x[k] * (2.0 / 64.0);

        // expm1 (z) for |z| <= 0.3125: terms up to z^11 / 11!, remainder below 2e-13 relative.
        for (size_t k = 0; k < N; ++k)
            q[k] = z[k] * (1.0 / 39916800.0) + 1.0 / 3628800.0;

        for (const auto c : { 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0 })
            for (size_t k = 0; k < N; ++k)
                q[k] = q[k] * z[k] + c;

        for (size_t k = 0; k < N; ++k)
            q[k] = q[k] * z[k];

        for (int square = 0; square < 6; ++square)
            for (size_t k = 0; k < N; ++k)
                q[k] = q[k] * (2.0 + q[k]);

        // In place rather than by value, so vectors wider than the baseline never cross a call.
        for (size_t k = 0; k < N; ++k)
            x[k] = q[k] / (q[k] + 2.0);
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
    double clamped[1] = { low < detail::tanhClamp ? low : detail::tanhClamp };
    detail::tanhOfClamped (clamped);
    return static_cast<float> (clamped[0]);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #define VELUNORA_FAST_TANH_AVX 1
    #include <immintrin.h>

namespace detail
{
    /** Four doubles at a time on processors with AVX, chosen once at load time. AVX without FMA:
        every operation rounds as the scalar form does, so the results are identical. */
    __attribute__ ((target ("avx"))) inline __m256d loadClampedAvx (const float* in) noexcept
    {
        return _mm256_min_pd (_mm256_max_pd (_mm256_cvtps_pd (_mm_loadu_ps (in)), _mm256_set1_pd (-tanhClamp)), _mm256_set1_pd (tanhClamp));
    }

    __attribute__ ((target ("avx"))) inline size_t fastTanhAvx (const float* in, float* out, size_t numSamples) noexcept
    {
        size_t i = 0;

        // Four vectors in flight per step, then one at a time.
        for (; i + 16 <= numSamples; i += 16)
        {
            __m256d x[4] = { loadClampedAvx (in + i), loadClampedAvx (in + i + 4), loadClampedAvx (in + i + 8), loadClampedAvx (in + i + 12) };
            tanhOfClamped (x);

            for (size_t k = 0; k < 4; ++k)
                _mm_storeu_ps (out + i + 4 * k, _mm256_cvtpd_ps (x[k]));
        }

        for (; i + 4 <= numSamples; i += 4)
        {
            __m256d x[1] = { loadClampedAvx (in + i) };
            tanhOfClamped (x);
            _mm_storeu_ps (out + i, _mm256_cvtpd_ps (x[0]));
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

    // The zero-masked forms with every lane selected: the plain ones start from an undefined
    // vector, which GCC 12 warns about.
    __attribute__ ((target ("avx512f"))) inline __m512d loadClampedAvx512 (const float* in) noexcept
    {
        constexpr __mmask8 all = 0xff;
        return _mm512_maskz_min_pd (all, _mm512_maskz_max_pd (all, _mm512_maskz_cvtps_pd (all, _mm256_loadu_ps (in)), _mm512_set1_pd (-tanhClamp)), _mm512_set1_pd (tanhClamp));
    }

    __attribute__ ((target ("avx512f"))) inline void storeAvx512 (float* out, __m512d x) noexcept { _mm256_storeu_ps (out, _mm512_maskz_cvtpd_ps (0xff, x)); }

    /** Eight doubles at a time on processors with AVX-512, the same operations unfused. */
    __attribute__ ((target ("avx512f"))) VELUNORA_NO_CONTRACTION inline size_t fastTanhAvx512 (const float* in, float* out, size_t numSamples) noexcept
    {
        size_t i = 0;

        // Eight vectors in flight per step (the division's throughput sets the pace beyond
        // that), then one at a time.
        for (; i + 64 <= numSamples; i += 64)
        {
            __m512d x[8];

            for (size_t k = 0; k < 8; ++k)
                x[k] = loadClampedAvx512 (in + i + 8 * k);

            tanhOfClamped (x);

            for (size_t k = 0; k < 8; ++k)
                storeAvx512 (out + i + 8 * k, x[k]);
        }

        for (; i + 8 <= numSamples; i += 8)
        {
            __m512d x[1] = { loadClampedAvx512 (in + i) };
            tanhOfClamped (x);
            storeAvx512 (out + i, x[0]);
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
        __m128d halves[2] = { _mm_min_pd (_mm_max_pd (_mm_cvtps_pd (x), lowest), highest),
                              _mm_min_pd (_mm_max_pd (_mm_cvtps_pd (_mm_movehl_ps (x, x)), lowest), highest) };
        detail::tanhOfClamped (halves);
        _mm_storeu_ps (out + i, _mm_movelh_ps (_mm_cvtpd_ps (halves[0]), _mm_cvtpd_ps (halves[1])));
    }
#endif

    for (; i < numSamples; ++i)
        out[i] = fastTanh (in[i]);
}

} // namespace velunora::dsp
