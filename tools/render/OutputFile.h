#pragma once

#include "Options.h"
#include "UnnamedFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace RenderCommand
{
/** How outputs are written: format, sample size, float. */
struct OutputSpec
{
    OutputFormat format = OutputFormat::wav;
    int bits = 24;
    bool floatSamples = false;
};

/** An output being written beside its final name, without a name of its own (PendingFile).
    Nothing appears at the final name until commit(); destroying it before then leaves nothing. */
class OutputFile
{
public:
    OutputFile (const juce::File& destination, const OutputSpec& spec);
    ~OutputFile();

    /** Creates the temporary file and its writer; tags are the input reader's metadata. */
    Error open (double sampleRate, int channels, const juce::StringPairArray& inputTags, const juce::String& inputFormatName);

    /** Writes a block; 16-bit output gets TPDF dither first, which is why the block is not const
        (the dithered samples are what a meter should see). */
    Error write (juce::AudioBuffer<float>& buffer, int start, int numSamples);

    /** Finishes the file, reads it back to check it, and gives it its final name. */
    Error commit();

    /** Tags the input had that this format cannot carry (a note for the report). */
    const juce::String& getTagNote() const { return tagNote; }

private:
    Error completeFloatHeader();

    juce::File destination;
    OutputSpec spec;
    std::unique_ptr<PendingFile> pending;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::Random ditherNoise;
    juce::String tagNote;
    juce::int64 framesWritten = 0;
};
} // namespace RenderCommand
