#pragma once

// Raw interleaved 32-bit float files (sox's -t f32): no header to parse, so the peer comparison
// feeds every host the very same samples and compares outputs with cmp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lv2bench
{
/** One row of samples per channel. */
using Rows = std::vector<std::vector<float>>;

/** The whole file, one row per channel, each padded with zeros to whole blocks so the timing loop
    never reads past a row; frames is set to the frames the file really holds. */
Rows readRaw (const std::string& path, uint32_t channels, uint32_t blockSize, size_t& frames);

/** Writes the first frames of every row, interleaved. */
void writeRaw (const std::string& path, const Rows& rows, size_t frames);
} // namespace lv2bench
