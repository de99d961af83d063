#pragma once

// Meters the renderer's figures are checked against, made independently of its own: an ideal
// band-limited reconstruction for the true peak, and ffmpeg's EBU R128 meter (the one delivery
// checks commonly run) when it is installed.
#include "RenderTestSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <optional>

namespace RenderTest
{
/** The true peak of the ideal (brick-wall, band-limited) reconstruction of the signal with
    silence on both sides, sampled 16 times per sample: overlapping blocks are each taken to the
    frequency domain and back with their spectrum zero-padded 16 times. Each block contributes only
    its middle, a quarter of a block away from its edges, where the block's cut no longer matters.
    In dBTP. */
inline double idealTruePeakDb (const juce::AudioBuffer<float>& buffer)
{
    constexpr int order = 14, size = 1 << order, factor = 16, guard = size / 4, hop = size - 2 * guard;
    juce::dsp::FFT forward (order), inverse (order + 4);
    std::vector<float> spectrum (2 * size), upsampled (2 * size * factor);
    const auto length = buffer.getNumSamples();
    double largest = 0.0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);

        // Blocks start before the signal and end after it, so the ringing around its first and
        // last samples is read as well.
        for (int start = -size; start < length + guard; start += hop)
        {
            std::fill (spectrum.begin(), spectrum.end(), 0.0f);

            for (int i = 0; i < size; ++i)
                if (const auto n = start + i; n >= 0 && n < length)
                    spectrum[static_cast<size_t> (i)] = x[n];

            forward.performRealOnlyForwardTransform (spectrum.data(), true);

            // The same bins in a spectrum 16 times as long; the Nyquist bin stands for both its
            // signs in the short spectrum, so it keeps half its weight in the long one.
            std::fill (upsampled.begin(), upsampled.end(), 0.0f);
            std::copy (spectrum.begin(), spectrum.begin() + size + 2, upsampled.begin());
            upsampled[static_cast<size_t> (size)] *= 0.5f;
            upsampled[static_cast<size_t> (size + 1)] *= 0.5f;
            inverse.performRealOnlyInverseTransform (upsampled.data());

            for (int i = guard * factor; i < (size - guard) * factor; ++i)
                largest = std::max (largest, std::abs (static_cast<double> (upsampled[static_cast<size_t> (i)]) * factor));
        }
    }

    return 20.0 * std::log10 (largest);
}

/** What ffmpeg's ebur128 filter reads, from its per-frame metadata (more digits than its summary
    prints). */
struct FfmpegReading
{
    double truePeakDbtp = -HUGE_VAL;
    double loudnessRangeLu = 0.0;
    double integratedLufs = -HUGE_VAL;
};

/** ffmpeg's reading of a file, or nothing when ffmpeg is not installed. */
inline std::optional<FfmpegReading> ffmpegReading (const juce::File& file)
{
    static const auto ffmpeg = findProgram ("ffmpeg");

    if (ffmpeg.empty())
        return std::nullopt;

    const auto metadata = file.getSiblingFile (file.getFileNameWithoutExtension() + "-ffmpeg.txt");
    const auto filter = "ebur128=peak=true:metadata=1,ametadata=mode=print:file=" + metadata.getFullPathName().toStdString();
    const auto run = runProgram ({ ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-i", file.getFullPathName().toStdString(), "-af", filter, "-f", "null", "-" });
    EXPECT_EQ (run.exitCode, 0) << run.err;

    FfmpegReading reading;
    double peak = 0.0;

    for (const auto& line : juce::StringArray::fromLines (metadata.loadFileAsString()))
    {
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();

        if (line.startsWith ("lavfi.r128.true_peak="))
            peak = std::max (peak, value);
        else if (line.startsWith ("lavfi.r128.LRA="))
            reading.loudnessRangeLu = value;
        else if (line.startsWith ("lavfi.r128.I="))
            reading.integratedLufs = value;
    }

    metadata.deleteFile();
    reading.truePeakDbtp = 20.0 * std::log10 (peak);
    return reading;
}
} // namespace RenderTest
