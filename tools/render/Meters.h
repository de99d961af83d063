#pragma once

#include "Loudness.h"
#include "OutputFile.h"
#include "RenderPass.h"

namespace RenderCommand
{
/** Measures what it is handed: the input as read, and the output as written. */
class Meters : public PassListener
{
public:
    Meters (const InputAudio& input, bool measureInput, OutputFile* outputFile)
        : file (outputFile)
    {
        if (measureInput)
            inputMeter = std::make_unique<LoudnessMeter> (input.channels, input.sampleRate, LoudnessMeter::Measure::everything);

        if (file != nullptr)
            outputMeter = std::make_unique<LoudnessMeter> (input.channels, input.sampleRate, LoudnessMeter::Measure::everything);
    }

    void inputRead (const juce::AudioBuffer<float>& buffer, int numSamples) override
    {
        if (inputMeter != nullptr)
            inputMeter->add (buffer, 0, numSamples);
    }

    Error outputReady (juce::AudioBuffer<float>& buffer, int start, int numSamples) override
    {
        if (file == nullptr)
            return {};

        // Written first: a 16-bit file's dither belongs to what is measured.
        if (auto error = file->write (buffer, start, numSamples); error.isNotEmpty())
            return error;

        outputMeter->add (buffer, start, numSamples);
        return {};
    }

    std::unique_ptr<LoudnessMeter> inputMeter, outputMeter;

private:
    OutputFile* file;
};
} // namespace RenderCommand
