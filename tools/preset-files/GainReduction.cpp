// velunora-gain-reduction: what the compressor's gain-reduction meter reads over a voice file,
// for the measurements of the factory presets (scripts/measure-presets.py).
//
//   velunora-gain-reduction [--preset NAME] [--set ID=VALUE ...] INPUT
//
// A fresh processor, set up like the renderer's (a factory preset, then --set values), runs the
// file in 512-sample blocks at its own rate. After each block it reads the processor's gain
// reduction, the value the editor's meter shows (the compressor's largest reduction in the
// block, in dB). It prints one JSON object: the mean of that reading over the blocks in which
// the voice is present (input RMS above -60 dBFS, so pauses do not count), its maximum, and
// the number of such blocks.

#include "FactoryPresets.h"
#include "InputFile.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
constexpr int blockSize = 512;
constexpr float voiceGateDb = -60.0f;

int fail (const juce::String& message)
{
    std::cerr << "velunora-gain-reduction: error: " << message << "\n";
    return 1;
}

float rmsDb (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    double sum = 0.0;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < numSamples; ++i)
            sum += static_cast<double> (buffer.getSample (channel, i)) * buffer.getSample (channel, i);

    const auto meanSquare = sum / std::max (1, buffer.getNumChannels() * numSamples);
    return meanSquare > 0.0 ? static_cast<float> (10.0 * std::log10 (meanSquare)) : -200.0f;
}

int run (const juce::StringArray& arguments)
{
    VelunoraAudioProcessor processor;
    RenderCommand::Assignments values;
    juce::StringArray sets;
    juce::String inputPath;

    for (int i = 0; i < arguments.size(); ++i)
    {
        if (arguments[i] == "--preset" && i + 1 < arguments.size())
        {
            const auto* preset = RenderCommand::findFactoryPreset (arguments[++i]);

            if (preset == nullptr)
                return fail ("unknown preset '" + arguments[i] + "'; the presets are: " + RenderCommand::factoryPresetNames());

            if (auto error = RenderCommand::presetAssignments (processor, *preset, values); error.isNotEmpty())
                return fail (error);
        }
        else if (arguments[i] == "--set" && i + 1 < arguments.size())
            sets.add (arguments[++i]);
        else if (inputPath.isEmpty() && ! arguments[i].startsWith ("-"))
            inputPath = arguments[i];
        else
            return fail ("usage: velunora-gain-reduction [--preset NAME] [--set ID=VALUE ...] INPUT");
    }

    if (auto error = RenderCommand::parseAssignments (processor, sets, values); error.isNotEmpty())
        return fail (error);

    RenderCommand::InputAudio input;

    if (auto error = RenderCommand::openInput (juce::File::getCurrentWorkingDirectory().getChildFile (inputPath), input); error.isNotEmpty())
        return fail (error);

    RenderCommand::applyAssignments (processor, values);

    const auto layout = input.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);

    if (! processor.setBusesLayout (buses))
        return fail ("the processor refused the file's channels");

    processor.setRateAndBufferSizeDetails (input.sampleRate, blockSize);
    processor.prepareToPlay (input.sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (input.channels, blockSize);
    juce::MidiBuffer midi;
    double sum = 0.0;
    float largest = 0.0f;
    int voiced = 0;

    for (juce::int64 start = 0; start < input.length; start += blockSize)
    {
        const auto count = static_cast<int> (std::min<juce::int64> (blockSize, input.length - start));
        buffer.clear();
        input.reader->read (&buffer, 0, count, start, true, true);
        const auto level = rmsDb (buffer, count);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), input.channels, count);
        processor.processBlock (block, midi);

        const auto reduction = processor.getGainReductionDb();
        largest = std::max (largest, reduction);

        if (level > voiceGateDb)
        {
            sum += reduction;
            ++voiced;
        }
    }

    std::cout << "{\"meanDb\":" << (voiced > 0 ? sum / voiced : 0.0) << ",\"maxDb\":" << largest << ",\"voicedBlocks\":" << voiced << "}\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    juce::ScopedJuceInitialiser_GUI framework;
    return run (arguments);
}
