#pragma once

#include "RenderSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace RenderCommand
{
/** An input file opened for reading, with what it really holds. */
struct InputAudio
{
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 length = 0; // frames that can really be read
    int channels = 0;
    double sampleRate = 0;

    /** Something the user should know that does not stop the render (a file cut short). */
    juce::StringArray warnings;
};

/** Opens an input for rendering or measuring: a folder, a file that is not audio, a file without
    frames or a layout the processor does not take is an error; a header that promises more than
    the file holds is a warning, and only what is there is read. */
Error openInput (const juce::File& file, InputAudio& input);
} // namespace RenderCommand
