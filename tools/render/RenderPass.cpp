#include "RenderPass.h"

#include "PluginProcessor.h"

namespace RenderCommand
{
namespace
{
    /** Plays the file's opening to the processor before the render, so that the render's first
        words meet a running processor: the output gain has finished its fade-in, the
        compressor's envelope and the input conditioner's analysis have settled on this voice.

        The opening is played backwards, ending on the first frame (a file shorter than the
        warm-up is played back and forth). Whatever the filters and delay lines hold when the
        render starts then continues smoothly into the first frame, where a forward warm-up
        would leave them holding audio from two seconds in and add a click at the start. */
    Error warmUp (VelunoraAudioProcessor& processor, InputAudio& input, int blockSize, PassListener& listener, const std::atomic<bool>& cancel, double& seconds)
    {
        const auto warmUpLength = static_cast<int> (std::lround (warmUpSeconds * input.sampleRate));
        const auto openingLength = static_cast<int> (std::min<juce::int64> (input.length, warmUpLength));
        juce::AudioBuffer<float> opening (input.channels, openingLength);

        if (! input.reader->read (&opening, 0, openingLength, 0, true, true))
            return "reading '" + input.file.getFullPathName() + "' failed";

        juce::AudioBuffer<float> buffer (input.channels, blockSize);
        juce::MidiBuffer midi;

        // Position k of the warm-up plays frame positionOf (k): the last one plays frame 0, the
        // ones before it walk back into the opening and, past its end, forth again.
        const auto period = 2 * static_cast<juce::int64> (openingLength);
        auto positionOf = [&] (juce::int64 k)
        {
            const auto m = (warmUpLength - 1 - k) % period;
            return static_cast<int> (m < openingLength ? m : period - 1 - m);
        };

        for (juce::int64 done = 0; done < warmUpLength; done += blockSize)
        {
            if (cancel.load())
                return "interrupted";

            const auto count = static_cast<int> (std::min<juce::int64> (blockSize, warmUpLength - done));
            buffer.setSize (input.channels, count, false, false, true);

            for (int ch = 0; ch < input.channels; ++ch)
            {
                const auto* source = opening.getReadPointer (ch);
                auto* destination = buffer.getWritePointer (ch);

                for (int i = 0; i < count; ++i)
                    destination[i] = source[positionOf (done + i)];
            }

            processor.processBlock (buffer, midi);

            if (auto error = listener.warmUpProcessed (buffer, count); error.isNotEmpty())
                return error;
        }

        seconds = static_cast<double> (warmUpLength) / input.sampleRate;
        return {};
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
        if (auto error = warmUp (*processor, input, blockSize, listener, cancel, facts.warmUpSeconds); error.isNotEmpty())
            return error;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    const auto length = input.length;

    // The input is followed by `latency` samples of silence, and the first `latency`
    // output samples are dropped, so the output has the input's length and alignment.
    const auto totalToProcess = length + latency;
    juce::int64 processed = 0, written = 0;
    int blocksSinceProgress = 0;

    while (processed < totalToProcess)
    {
        if (cancel.load())
            return "interrupted";

        const auto count = static_cast<int> (std::min<juce::int64> (blockSize, totalToProcess - processed));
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

        const auto skip = static_cast<int> (juce::jlimit<juce::int64> (0, count, latency - processed));
        const auto toWrite = static_cast<int> (std::min<juce::int64> (count - skip, length - written));

        if (toWrite > 0)
        {
            if (auto error = listener.outputReady (buffer, skip, toWrite); error.isNotEmpty())
                return error;

            written += toWrite;
        }

        processed += count;

        if (progress != nullptr && ++blocksSinceProgress * blockSize >= 16384)
        {
            blocksSinceProgress = 0;
            progress (static_cast<double> (std::min (processed, length)) / static_cast<double> (length));
        }
    }

    if (progress != nullptr)
        progress (1.0);

    return {};
}
} // namespace RenderCommand
