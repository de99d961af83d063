/*
 * Sets this thread's denormal handling and prints the one result line.
 */
#include "Timing.h"

#include <cstdio>

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

namespace lv2bench
{
void flushDenormalsToZero()
{
#if defined(__SSE__)
    // ORs in the flush-to-zero and denormals-are-zero bits and keeps the rest of the control
    // register; without SSE nothing changes.
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

void report (const std::string& uri, const Options& options, size_t frames, const Timing& timing, int latency)
{
    const auto audioSeconds = static_cast<double> (frames) / options.rate;
    // The rtf is 0 when no CPU time was measured, rather than a division by zero.
    std::printf ("uri=%s block=%u frames=%zu cpu_s=%.4f wall_s=%.4f max_block_us=%.1f latency=%d rtf=%.1f\n", uri.c_str(), options.blockSize, frames, timing.cpu, timing.wall, 1.0e6 * timing.slowestBlock, latency, timing.cpu > 0.0 ? audioSeconds / timing.cpu : 0.0);
}
} // namespace lv2bench
