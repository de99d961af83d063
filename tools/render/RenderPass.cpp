#include "RenderPass.h"

#include "PluginProcessor.h"
#include "WarmUp.h"

#include <cmath>

namespace RenderCommand
{
namespace
{
    constexpr double longestTailSeconds = 10.0;

    // The ring counts as died away below this (-96 dBFS).
    constexpr float silentOutput = 1.6e-5f;

    /** Half a cosine from 1 down to 0 over `length` samples; the last sample of the fade is 0. */
    float fadeGain (juce::int64 fromEnd, juce::int64 length)
    {
        return static_cast<float> (0.5 * (1.0 - std::cos (juce::MathConstants<double>::pi * static_cast<double> (fromEnd - 1) / static_cast<double> (length))));
    }
} // namespace

Error runPass (InputAudio& input, const ProcessorSetup& setup, const Assignments& overrides, PassListener& listener, const PassProgress& progress, const std::atomic<bool>& cancel, PassFacts& facts)
{
    auto processor = std::make_unique<VelunoraAudioProcessor>();

    if (setup.state.getSize() > 0)
        processor->setStateInformation (setup.state.getData(), static_cast<int> (setup.state.getSize()));

    applyAssignments (*processor, setup.assignments);
    applyAssignments (*processor, overrides);
    facts.parameters = currentValues (*processor);

    const auto channels = input.channels;
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);

    if (! processor->setBusesLayout (buses))
        return "the processor refused a " + juce::String (channels) + "-channel layout";

    const auto blockSize = setup.blockSize;
    processor->setRateAndBufferSizeDetails (input.sampleRate, blockSize);
    processor->prepareToPlay (input.sampleRate, blockSize);
    const auto latency = processor->getLatencySamples();
    facts.latencySamples = latency;
    facts.warmUpSeconds = 0.0;

    if (setup.warmUp)
        if (auto error = warmUp (*processor, input, blockSize, latency, listener, cancel, facts.warmUpSeconds); error.isNotEmpty())
            return error;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    const auto length = input.length;

    // The input is followed by silence, and the first `latency` output samples are dropped, so
    // the output has the input's length and alignment. With the tail kept, the silence goes on
    // until the output has died away, and all of it is written.
    const auto longestTail = static_cast<juce::int64> (longestTailSeconds * input.sampleRate);
    const auto fadeLength = std::max<juce::int64> (1, static_cast<juce::int64> (endFadeSeconds * input.sampleRate));
    juce::int64 processed = 0, written = 0, outputLength = setup.keepTail ? -1 : length;
    int blocksSinceProgress = 0;

    while (outputLength < 0 || written < outputLength)
    {
        if (cancel.load())
            return "interrupted";

        const auto count = static_cast<int> (outputLength < 0 ? blockSize : std::min<juce::int64> (blockSize, outputLength - written + latency - std::min<juce::int64> (processed, latency)));
        buffer.setSize (channels, count, false, false, true);
        buffer.clear();

        const auto fromInput = static_cast<int> (juce::jlimit<juce::int64> (0, count, length - processed));

        if (fromInput > 0)
        {
            if (! input.reader->read (&buffer, 0, fromInput, processed, true, true))
                return "reading '" + input.file.getFullPathName() + "' failed";

            listener.inputRead (buffer, fromInput);
        }

        processor->processBlock (buffer, midi);
        processed += count;

        const auto skip = static_cast<int> (juce::jlimit<juce::int64> (0, count, latency - (processed - count)));
        auto toWrite = count - skip;

        // The tail ends with the first block past the input that has died away (or at the
        // longest tail); what comes after the input so far is the tail.
        if (outputLength < 0 && written + toWrite > length)
        {
            const auto quiet = buffer.getMagnitude (skip, toWrite) < silentOutput;

            if (quiet || written + toWrite - length >= longestTail)
                outputLength = written + toWrite;
        }

        if (outputLength >= 0)
            toWrite = static_cast<int> (std::min<juce::int64> (toWrite, outputLength - written));

        if (toWrite > 0)
        {
            // The last samples fade to zero.
            if (outputLength >= 0)
                for (int i = 0; i < toWrite; ++i)
                    if (const auto fromEnd = outputLength - (written + i); fromEnd <= fadeLength)
                        for (int ch = 0; ch < channels; ++ch)
                            buffer.setSample (ch, skip + i, buffer.getSample (ch, skip + i) * fadeGain (fromEnd, fadeLength));

            if (auto error = listener.outputReady (buffer, skip, toWrite); error.isNotEmpty())
                return error;

            written += toWrite;
        }

        if (progress != nullptr && ++blocksSinceProgress * blockSize >= 16384)
        {
            blocksSinceProgress = 0;
            progress (static_cast<double> (std::min (processed, length)) / static_cast<double> (length));
        }
    }

    facts.tailFrames = written - length;

    if (progress != nullptr)
        progress (1.0);

    return {};
}
} // namespace RenderCommand
