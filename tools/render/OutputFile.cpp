#include "OutputFile.h"

namespace RenderCommand
{
namespace
{
    // The framework's Ogg Vorbis reader names the comments it reads with these keys; the WAV
    // writer stores RIFF INFO items under their four-letter IDs.
    struct TagName
    {
        const char* oggKey;
        const char* riffInfo;
    };

    constexpr TagName oggToRiff[] = {
        { "id3title", "INAM" },
        { "id3artist", "IART" },
        { "id3album", "IPRD" },
        { "id3comment", "ICMT" },
        { "id3date", "ICRD" },
        { "id3genre", "IGNR" },
        { "id3trackNumber", "ITRK" },
    };

    /** The tags the output format can carry from this input, through the framework's writers:
        a WAV's chunks (INFO, bext, cue points ...) go to WAV and an AIFF's to AIFF as they are,
        Ogg comments become RIFF INFO items in a WAV. The framework's FLAC writer stores none. */
    juce::StringPairArray tagsFor (OutputFormat format, const juce::StringPairArray& tags, const juce::String& inputFormat, juce::String& note)
    {
        // The readers add keys that describe the file rather than tag it: where the metadata
        // came from, and a WAV's channel mask. Alone they are no tags, and handed to the WAV
        // writer they would still make it add a sampler chunk.
        auto meaningful = tags;
        meaningful.remove ("MetaDataSource");
        meaningful.remove ("ChannelMask");

        juce::StringPairArray result;

        if (meaningful.size() == 0)
            return result;

        const auto fromWav = inputFormat.startsWith ("WAV");
        const auto fromAiff = inputFormat.startsWith ("AIFF");
        const auto fromOgg = inputFormat.startsWith ("Ogg");

        if ((format == OutputFormat::wav && fromWav) || (format == OutputFormat::aiff && fromAiff))
            result = meaningful;
        else if (format == OutputFormat::wav && fromOgg)
        {
            for (const auto& tag : oggToRiff)
                if (tags.containsKey (tag.oggKey))
                    result.set (tag.riffInfo, tags[tag.oggKey]);
        }

        if (result.size() == 0)
            note = "the input's tags are not copied: " + extensionFor (format).substring (1).toUpperCase() + " output cannot hold " + inputFormat.upToFirstOccurrenceOf (" ", false, false) + " tags";

        return result;
    }

    std::unique_ptr<juce::AudioFormat> makeFormat (OutputFormat format)
    {
        switch (format)
        {
            case OutputFormat::flac:
                return std::make_unique<juce::FlacAudioFormat>();
            case OutputFormat::aiff:
                return std::make_unique<juce::AiffAudioFormat>();
            case OutputFormat::wav:
                break;
        }

        return std::make_unique<juce::WavAudioFormat>();
    }
} // namespace

OutputFile::OutputFile (const juce::File& file, const OutputSpec& outputSpec)
    : destination (file), spec (outputSpec), ditherNoise (0x5eed)
{
}

OutputFile::~OutputFile()
{
    writer.reset(); // closes the stream before the file goes
}

Error OutputFile::open (double sampleRate, int channels, const juce::StringPairArray& inputTags, const juce::String& inputFormatName)
{
    // Written beside the output without a name and linked into place only when complete, so a
    // failed, interrupted or killed run never leaves a partial file or touches an existing one.
    pending = std::make_unique<PendingFile> (destination);

    if (auto error = pending->create(); error.isNotEmpty())
        return error;

    auto stream = pending->createOutputStream();

    const auto format = makeFormat (spec.format);
    const auto tags = tagsFor (spec.format, inputTags, inputFormatName, tagNote);
    const auto bits = spec.floatSamples ? 32 : spec.bits;
    writer.reset (format->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), bits, tags, 0));

    if (writer == nullptr)
        return "cannot write " + format->getFormatName() + " at " + juce::String (sampleRate, 0) + " Hz, " + juce::String (bits) + " bits to '" + destination.getFullPathName() + "'";

    stream.release(); // the writer owns it now
    return {};
}

Error OutputFile::write (juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    // TPDF dither for 16 bits: the difference of two uniform values spans +-1 step of the
    // output. It turns the quantisation error of quiet passages into a steady noise floor at
    // about -96 dBFS instead of distortion that follows the signal. The framework's writers
    // truncate towards minus infinity (they drop the low bits of a 32-bit value), so half a step
    // is added as well: truncating then rounds to the nearest step, without a DC offset.
    // 24-bit output is written as before, without dither: its error is far below the noise of
    // any voice recording. The generator is seeded, so renders repeat exactly.
    if (spec.bits == 16 && ! spec.floatSamples)
    {
        constexpr float step = 1.0f / 32768.0f;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            auto* samples = buffer.getWritePointer (ch, start);

            for (int i = 0; i < numSamples; ++i)
                samples[i] += (ditherNoise.nextFloat() - ditherNoise.nextFloat() + 0.5f) * step;
        }
    }

    if (! writer->writeFromAudioSampleBuffer (buffer, start, numSamples))
        return "writing '" + destination.getFullPathName() + "' failed (disk full?)";

    framesWritten += numSamples;

    return {};
}

Error OutputFile::commit()
{
    const auto failed = "writing '" + destination.getFullPathName() + "' failed (disk full?)";

    // Only the WAV writer can report a failed flush; the others finish their headers when they
    // are closed, so the closed file is read back: its header must count every frame written.
    if (writer == nullptr || (spec.format == OutputFormat::wav && ! writer->flush()))
        return failed;

    writer.reset();

    if (spec.format == OutputFormat::wav && spec.floatSamples)
        if (auto error = completeFloatHeader(); error.isNotEmpty())
            return error;

    std::unique_ptr<juce::AudioFormatReader> check (makeFormat (spec.format)->createReaderFor (pending->createInputStream().release(), true));

    if (check == nullptr || check->lengthInSamples != framesWritten)
        return failed;

    check.reset();
    return pending->commit();
}

Error OutputFile::completeFloatHeader()
{
    // The framework writes float samples with a 16-byte format chunk and no fact chunk, which
    // only PCM may have: a WAV of any other format needs the format chunk's extension size
    // (cbSize, 0 here) and a fact chunk with the frame count. Its header has room to spare, a
    // JUNK chunk kept for growing into RF64, so the two fit in place:
    //   before: JUNK (8 + 52), fmt (8 + 16)
    //   after:  fmt (8 + 18), fact (8 + 4), JUNK (8 + 38)
    // A file that did grow into RF64 already has the extensible format chunk, and is left alone.
    constexpr int headerBytes = 96;
    juce::uint8 header[headerBytes];
    auto in = pending->createInputStream();

    if (in == nullptr || in->read (header, headerBytes) != headerBytes)
        return "reading back '" + destination.getFullPathName() + "' failed";

    auto tag = [&] (int at, const char* name)
    { return std::memcmp (header + at, name, 4) == 0; };
    auto size = [&] (int at)
    { return juce::ByteOrder::littleEndianInt (header + at + 4); };

    if (! (tag (0, "RIFF") && tag (8, "WAVE") && tag (12, "JUNK") && size (12) == 52 && tag (72, "fmt ") && size (72) == 16
           && juce::ByteOrder::littleEndianShort (header + 80) == 3))
        return {};

    juce::MemoryOutputStream replacement;
    replacement.write ("fmt ", 4);
    replacement.writeInt (18);
    replacement.write (header + 80, 16); // format, channels, rate, bytes per second, block, bits
    replacement.writeShort (0); // no extension
    replacement.write ("fact", 4);
    replacement.writeInt (4);
    replacement.writeInt (static_cast<int> (framesWritten));
    replacement.write ("JUNK", 4);
    replacement.writeInt (38);
    replacement.writeRepeatedByte (0, 38);
    jassert (replacement.getDataSize() == headerBytes - 12);

    if (! pending->overwrite (12, replacement.getData(), replacement.getDataSize()))
        return "writing '" + destination.getFullPathName() + "' failed (disk full?)";

    return {};
}
} // namespace RenderCommand
