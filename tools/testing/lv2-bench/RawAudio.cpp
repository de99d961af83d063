/*
 * Loads and saves whole raw float files as per-channel rows: readRaw reads the file in 4096-float
 * chunks, then de-interleaves it into zero-padded rows, and writeRaw interleaves the first frames
 * of each row back out.
 */
#include "RawAudio.h"

#include "Options.h"

#include <cstdio>

namespace lv2bench
{
Rows readRaw (const std::string& path, uint32_t channels, uint32_t blockSize, size_t& frames)
{
    auto* file = std::fopen (path.c_str(), "rb");

    if (file == nullptr)
        fail ("cannot open " + path);

    std::vector<float> interleaved;
    float chunk[4096];
    size_t got = 0;

    while ((got = std::fread (chunk, sizeof (float), 4096, file)) > 0)
        interleaved.insert (interleaved.end(), chunk, chunk + got);

    std::fclose (file);
    // Trailing samples that do not fill a whole frame are dropped: 10 floats over 3 channels give
    // 3 frames.
    frames = interleaved.size() / channels;
    // Rounds up to whole blocks: 1000 frames at block 256 pad to 1024, and the padding stays zero.
    const auto padded = (frames + blockSize - 1) / blockSize * blockSize;
    Rows rows (channels, std::vector<float> (padded, 0.0f));

    for (size_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            rows[c][f] = interleaved[f * channels + c];

    return rows;
}

void writeRaw (const std::string& path, const Rows& rows, size_t frames)
{
    auto* file = std::fopen (path.c_str(), "wb");

    if (file == nullptr)
        fail ("cannot write " + path);

    std::vector<float> interleaved (frames * rows.size());

    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < rows.size(); ++c)
            interleaved[f * rows.size() + c] = rows[c][f];

    std::fwrite (interleaved.data(), sizeof (float), interleaved.size(), file);
    std::fclose (file);
}
} // namespace lv2bench
