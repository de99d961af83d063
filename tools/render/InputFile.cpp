#include "InputFile.h"

#include <optional>

namespace RenderCommand
{
namespace
{
    juce::uint32 littleEndian32 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
    juce::uint32 bigEndian32 (const juce::uint8* p) { return juce::ByteOrder::bigEndianInt (p); }

    /** Where the sample data of an uncompressed file starts, found by walking its chunks (RIFF,
        RF64 and AIFF). Nothing when the layout is not one of these or the data chunk is missing. */
    std::optional<juce::int64> findSampleDataOffset (const juce::File& file)
    {
        juce::FileInputStream in (file);

        if (in.failedToOpen())
            return std::nullopt;

        juce::uint8 header[12];

        if (in.read (header, 12) != 12)
            return std::nullopt;

        const auto tag = juce::String::fromUTF8 (reinterpret_cast<const char*> (header), 4);
        const auto form = juce::String::fromUTF8 (reinterpret_cast<const char*> (header + 8), 4);
        const auto riff = (tag == "RIFF" || tag == "RF64") && form == "WAVE";
        const auto aiff = tag == "FORM" && (form == "AIFF" || form == "AIFC");

        if (! riff && ! aiff)
            return std::nullopt;

        // A few hundred chunks is far more than any real file has; the bound keeps a crafted
        // file from making this walk long.
        for (int chunk = 0; chunk < 1000; ++chunk)
        {
            const auto chunkStart = in.getPosition();
            juce::uint8 chunkHeader[16];

            if (in.read (chunkHeader, 8) != 8)
                return std::nullopt;

            const auto id = juce::String::fromUTF8 (reinterpret_cast<const char*> (chunkHeader), 4);
            const auto size = static_cast<juce::int64> (riff ? littleEndian32 (chunkHeader + 4) : bigEndian32 (chunkHeader + 4));

            if (riff && id == "data")
                return chunkStart + 8;

            if (aiff && id == "SSND")
            {
                // The sound chunk starts with an offset to the first sample and a block size.
                if (in.read (chunkHeader + 8, 8) != 8)
                    return std::nullopt;

                return chunkStart + 16 + bigEndian32 (chunkHeader + 8);
            }

            // Chunks are padded to an even size in both formats.
            if (! in.setPosition (chunkStart + 8 + size + (size & 1)))
                return std::nullopt;
        }

        return std::nullopt;
    }
} // namespace

Error openInput (const juce::File& file, InputAudio& input)
{
    input.file = file;

    if (file.isDirectory())
        return "input '" + file.getFullPathName() + "' is a directory";

    if (! file.existsAsFile())
        return "input file '" + file.getFullPathName() + "' does not exist";

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    input.reader.reset (formats.createReaderFor (file));

    if (input.reader == nullptr)
        return "cannot read '" + file.getFullPathName() + "' as audio (WAV, AIFF, FLAC or Ogg Vorbis)";

    auto& reader = *input.reader;
    input.channels = static_cast<int> (reader.numChannels);
    input.sampleRate = reader.sampleRate;
    input.length = reader.lengthInSamples;

    const auto name = "'" + file.getFileName() + "'";
    const auto formatName = reader.getFormatName();
    const auto uncompressed = formatName.startsWith ("WAV") || formatName.startsWith ("AIFF");

    // The framework's WAV and AIFF readers accept any sample size in the header but decode
    // only these; for any other they leave the buffer as it was, which would be rendered as
    // if it were the file's audio.
    const auto bits = reader.bitsPerSample;

    if (uncompressed && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return name + " has " + juce::String (bits) + "-bit samples; only 8, 16, 24 and 32 bits can be read";

    if (input.channels < 1 || input.channels > 2)
        return name + " has " + juce::String (input.channels) + " channels; only mono and stereo voices are supported";

    if (! (input.sampleRate >= 1000.0 && input.sampleRate <= 768000.0) || input.length < 0)
        return name + " has an unsupported sample rate or length";

    // A header can claim more audio than the file holds (a recording cut short, a damaged
    // file). An uncompressed file holds no more frames than its bytes after the start of the
    // sample data allow; reading on would render silence that is not in the file.
    if (uncompressed)
    {
        const auto bytesPerFrame = static_cast<juce::int64> (input.channels) * static_cast<juce::int64> (bits / 8);
        const auto dataStart = findSampleDataOffset (file).value_or (0);
        const auto held = std::max<juce::int64> (0, file.getSize() - dataStart) / bytesPerFrame;

        if (held < input.length)
        {
            const auto seconds = [&] (juce::int64 frames)
            { return formatDuration (static_cast<double> (frames) / input.sampleRate); };
            input.warnings.add (name + " is shorter than its header says: the header claims " + juce::String (input.length) + " frames ("
                                + seconds (input.length) + ") but the file holds " + juce::String (held) + " (" + seconds (held)
                                + "); only those are used");
            input.length = held;
        }
    }

    if (input.length == 0)
        return name + " has no audio frames";

    return {};
}
} // namespace RenderCommand
