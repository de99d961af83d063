#pragma once

#include <cstdint>

namespace velunora::dsp
{
/** Four floats that one instruction works on together, and the mask a comparison of two of them
    gives (all bits set in a lane where it holds, none where it does not).

    These are GCC/Clang vector extensions rather than SSE or NEON intrinsics: the arithmetic is
    written once with the ordinary operators, and the compiler picks the instructions for the
    target (SSE2 or AVX on x86-64, NEON on Arm). Each lane's +, -, *, / and comparison is the IEEE
    operation on one float, so a lane computes bit for bit what the scalar code computes; that is
    what lets every fast loop here match its plain form exactly.

    On a processor without vector registers (x86 without SSE2, Arm without NEON) the compiler
    lowers each vector operation to the scalar instructions it would use for single floats: the
    same results, only slower. (Checked with GCC 12: built for aarch64 with +nosimd, these types
    compile to scalar fadd/fmul/fdiv and give the same bits as the NEON build; built for x86-64 with
    -mno-sse they compile to x87 code.) */
using FloatLanes = float __attribute__ ((vector_size (16)));
using LaneMask = std::int32_t __attribute__ ((vector_size (16)));

/** The value in all four lanes. */
inline FloatLanes splat (float value) noexcept
{
    return FloatLanes { value, value, value, value };
}

} // namespace velunora::dsp
