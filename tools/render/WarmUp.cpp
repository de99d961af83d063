#include "WarmUp.h"

#include "PluginProcessor.h"
#include "RenderPass.h"

#include <cmath>

namespace RenderCommand
{
namespace
{
    // The first word starts where the opening first comes within this of its loudest sample.
    constexpr float onsetBelowPeak = 0.01f; // -40 dB

    constexpr double fadeSeconds = 0.01, bridgeSeconds = 0.05, longestGapSeconds = 1.0;

    // The file's digital silence stays silent: below -90 dBFS, with room to spare.
    constexpr float silentOutput = 1.6e-5f; // -96 dBFS

    /** The warm-up's signal: frame k plays opening frame `frames[k]` times `gains[k]`. */
    struct Sequence
    {
        std::vector<int> frames;
        std::vector<float> gains;

        void add (int frame, float gain = 1.0f)
        {
            frames.push_back (frame);
            gains.push_back (gain);
        }
    };

    int leadingDigitalSilence (const juce::AudioBuffer<float>& opening)
    {
        for (int i = 0; i < opening.getNumSamples(); ++i)
            for (int ch = 0; ch < opening.getNumChannels(); ++ch)
                if (const auto x = opening.getSample (ch, i); x < 0.0f || x > 0.0f)
                    return i;

        return opening.getNumSamples();
    }

    int firstWord (const juce::AudioBuffer<float>& opening, int searchLength)
    {
        const auto threshold = onsetBelowPeak * opening.getMagnitude (0, searchLength);

        for (int i = 0; i < searchLength; ++i)
            for (int ch = 0; ch < opening.getNumChannels(); ++ch)
                if (std::abs (opening.getSample (ch, i)) >= threshold && threshold > 0.0f)
                    return i;

        return 0;
    }

    Sequence plan (const juce::AudioBuffer<float>& opening, double sampleRate)
    {
        const auto length = opening.getNumSamples();
        const auto speechLength = static_cast<int> (std::lround (warmUpSeconds * sampleRate));
        const auto onset = firstWord (opening, std::min (length, speechLength));
        Sequence sequence;

        // 1. The speech, backwards, ending on the onset; back and forth over what there is when
        // the file is short.
        const auto span = static_cast<juce::int64> (length - onset);
        const auto period = 2 * span;
        const auto fade = onset > 0 ? std::min (speechLength, static_cast<int> (fadeSeconds * sampleRate)) : 0;

        for (int k = 0; k < speechLength; ++k)
        {
            const auto m = static_cast<juce::int64> (speechLength - 1 - k) % period;
            const auto frame = onset + static_cast<int> (m < span ? m : period - 1 - m);
            const auto fromEnd = speechLength - k; // 1 on the last frame
            const auto gain = fromEnd <= fade ? static_cast<float> (0.5 * (1.0 - std::cos (juce::MathConstants<double>::pi * (fromEnd - 1) / fade))) : 1.0f;
            sequence.add (frame, gain);
        }

        // 2. The pause before the first word, backwards, ending on frame 0.
        const auto bridge = std::min (onset, static_cast<int> (bridgeSeconds * sampleRate));

        for (int frame = bridge - 1; frame >= 0; --frame)
            sequence.add (frame);

        return sequence;
    }
} // namespace

Error warmUp (VelunoraAudioProcessor& processor, InputAudio& input, int blockSize, int latency, PassListener& listener, const std::atomic<bool>& cancel, double& seconds)
{
    // The speech may start up to two seconds in and then last two seconds.
    const auto openingLength = static_cast<int> (std::min<juce::int64> (input.length, std::lround (2.0 * warmUpSeconds * input.sampleRate)));
    juce::AudioBuffer<float> opening (input.channels, openingLength);

    if (! input.reader->read (&opening, 0, openingLength, 0, true, true))
        return "reading '" + input.file.getFullPathName() + "' failed";

    const auto sequence = plan (opening, input.sampleRate);
    const auto silentStart = leadingDigitalSilence (opening) > latency;
    const auto total = static_cast<int> (sequence.frames.size());
    const auto longestGap = static_cast<int> (longestGapSeconds * input.sampleRate);
    juce::AudioBuffer<float> buffer (input.channels, blockSize);
    juce::MidiBuffer midi;
    int played = 0;

    // 3. After the sequence, while the file opens on digital silence, silence until the output
    // has died away.
    for (auto dying = true; played < total || (silentStart && dying && played < total + longestGap);)
    {
        if (cancel.load())
            return "interrupted";

        const auto count = played < total ? std::min (blockSize, total - played) : blockSize;
        buffer.setSize (input.channels, count, false, false, true);
        buffer.clear();

        for (int i = 0; i < count && played + i < total; ++i)
        {
            const auto k = static_cast<size_t> (played + i);

            for (int ch = 0; ch < input.channels; ++ch)
                buffer.setSample (ch, i, opening.getSample (ch, sequence.frames[k]) * sequence.gains[k]);
        }

        processor.processBlock (buffer, midi);

        if (auto error = listener.warmUpProcessed (buffer, count); error.isNotEmpty())
            return error;

        played += count;
        dying = played <= total || buffer.getMagnitude (0, count) >= silentOutput;
    }

    seconds = static_cast<double> (played) / input.sampleRate;
    return {};
}
} // namespace RenderCommand
