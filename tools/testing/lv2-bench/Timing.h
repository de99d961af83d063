#pragma once

// The timed loop and the line it prints. Only the blocks are timed: reading the file, loading
// the plug-in and writing the output stay out of the figures, which are what the peer
// comparison puts side by side.

#include "Options.h"

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <string>

namespace lv2bench
{
inline double seconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}

struct Timing
{
    double cpu = 0.0, wall = 0.0, slowestBlock = 0.0;
};

/** Runs `block` for every block index, timing the loop; block 0 is left out of the slowest
    block because it includes the plug-in's lazy set-up. A template so that the block's work
    is all the loop adds to the figures. */
template <typename Block>
Timing timeBlocks (size_t numBlocks, Block&& block)
{
    Timing timing;
    const auto cpu0 = seconds (CLOCK_PROCESS_CPUTIME_ID);
    const auto wall0 = seconds (CLOCK_MONOTONIC);

    for (size_t b = 0; b < numBlocks; ++b)
    {
        const auto t0 = seconds (CLOCK_MONOTONIC);
        block (b);
        const auto dt = seconds (CLOCK_MONOTONIC) - t0;

        if (b > 0)
            timing.slowestBlock = std::max (timing.slowestBlock, dt);
    }

    timing.cpu = seconds (CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    timing.wall = seconds (CLOCK_MONOTONIC) - wall0;
    return timing;
}

/** Flush-to-zero and denormals-are-zero on this thread, as a DAW's audio thread has them. */
void flushDenormalsToZero();

/** The one output line: uri, block, frames, cpu_s, wall_s, max_block_us, latency and rtf. */
void report (const std::string& uri, const Options& options, size_t frames, const Timing& timing, int latency);
} // namespace lv2bench
