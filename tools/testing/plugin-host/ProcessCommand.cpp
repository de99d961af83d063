/*
 * Reads a whole mono or stereo file into memory and creates an instance prepared at the file's own
 * rate with matching buses. It applies the --set and --text changes and processes the audio in
 * place, block by block. The result is written as 32-bit float WAV, and a report gives the latency
 * read after the last block and the final values.
 */
#include "Commands.h"

#include "ParameterLookup.h"
#include "Report.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace pluginhost
{
int process (const Options& options, Loader& loader)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));

    if (reader == nullptr)
        return fail ("cannot read '" + options.input.getFullPathName() + "'");

    const auto channels = static_cast<int> (reader->numChannels);
    const auto length = static_cast<int> (reader->lengthInSamples);

    // The int length above is used only after this check on the 64-bit count bounds it to 1 << 27
    // = 134217728 samples.
    if (channels < 1 || channels > 2 || reader->lengthInSamples > (1 << 27))
        return fail ("only mono or stereo files of reasonable length are processed");

    juce::AudioBuffer<float> audio (channels, length);
    reader->read (&audio, 0, length, 0, true, true);
    const auto sampleRate = reader->sampleRate;
    reader.reset();

    juce::String error;
    auto instance = loader.createPrepared (sampleRate, options.blockSize, channels, error);

    if (instance == nullptr)
        return fail (error);

    // Changes arrive after preparation and before the first block, as automation would.
    if (auto assignmentError = applyAssignments (*instance, options.assignments); assignmentError.isNotEmpty())
        return fail (assignmentError, usageError);

    // The host passes the blocks through untouched: no latency compensation, so the output is
    // exactly what the plug-in returned, block by block.
    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += options.blockSize)
    {
        // The last block is shorter. With 1000 samples and a block size of 512, blocks start at 0
        // and 512 and hold 512 and 488 samples.
        const auto count = std::min (options.blockSize, length - start);
        // With avoidReallocating true, shrinking for the last block keeps the memory already
        // allocated.
        block.setSize (channels, count, false, false, true);

        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, audio, ch, start, count);

        instance->processBlock (block, midi);

        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, start, block, ch, 0, count);
    }

    const auto latency = instance->getLatencySamples();
    instance->releaseResources();

    // The old file is deleted first because FileOutputStream appends to an existing file.
    options.output.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (options.output);

    if (stream->failedToOpen())
        return fail ("cannot write '" + options.output.getFullPathName() + "'");

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), 32, {}, 0));

    if (writer == nullptr)
        return fail ("cannot create a 32-bit float WAV writer");

    // Once createWriterFor succeeds, the writer owns the stream, so the unique_ptr gives it up. On
    // failure the unique_ptr still deletes it.
    stream.release();

    if (! writer->writeFromAudioSampleBuffer (audio, 0, length) || ! writer->flush())
        return fail ("writing '" + options.output.getFullPathName() + "' failed");

    writer.reset();

    // The report follows the file, so a failed write leaves no report.
    auto report = describePlugin (loader, *instance);
    report->setProperty ("sampleRate", sampleRate);
    report->setProperty ("channels", channels);
    report->setProperty ("samples", length);
    report->setProperty ("blockSize", options.blockSize);
    report->setProperty ("latency", latency);
    report->setProperty ("values", parameterValues (*instance));

    if (auto writeError = writeReport (options, report.get()); writeError.isNotEmpty())
        return fail (writeError);

    return 0;
}
} // namespace pluginhost
