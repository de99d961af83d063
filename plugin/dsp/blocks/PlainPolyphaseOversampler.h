#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <vector>

namespace velunora::dsp
{
/** The filter settings of the framework's four-times oversampler with the polyphase IIR type and
    maximum quality: per 2x stage and direction, the normalised transition width and the stop
    band. The first stage, which sees the whole band, has half the transition width; each later
    stage's stop band is 10 dB shallower. */
struct HalfBandSettings
{
    float transitionWidth, stopbandDb;

    static HalfBandSettings up (size_t stage) noexcept { return { 0.10f * (stage == 0 ? 0.5f : 1.0f), -90.0f + 10.0f * static_cast<float> (stage) }; }
    static HalfBandSettings down (size_t stage) noexcept { return { 0.12f * (stage == 0 ? 0.5f : 1.0f), -75.0f + 10.0f * static_cast<float> (stage) }; }
};

/** The allpass coefficients (alphas) of one half-band filter in polyphase form, from the
    framework's own designer: the direct branch's sections, and the delayed branch's after the
    plain one-sample delay it starts with (the polyphase split itself provides that delay). The
    framework gives the direct branch the extra section when the count is odd. Allocates. */
struct HalfBandAllpasses
{
    std::vector<float> direct, delayed;

    static HalfBandAllpasses design (const HalfBandSettings& settings)
    {
        const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (settings.transitionWidth, settings.stopbandDb);
        HalfBandAllpasses result;

        const auto collect = [] (const auto& path, int first, std::vector<float>& into)
        {
            // Each section is first order and all-pass: its first coefficient is its alpha.
            for (int i = first; i < path.size(); ++i)
                if (const auto* section = path.getObjectPointer (i))
                    if (const auto* raw = section->getRawCoefficients())
                        into.push_back (raw[0]);
        };

        collect (structure.directPath, 0, result.direct);
        collect (structure.delayedPath, 1, result.delayed);
        jassert (result.direct.size() == result.delayed.size() || result.direct.size() == result.delayed.size() + 1);
        return result;
    }
};

/** The plain form of PolyphaseOversampler: four-times oversampling by two 2x stages of polyphase
    IIR half-band filters, one channel, one stage and one sample at a time, with the operations,
    order and state handling of the framework's oversampler (juce::dsp::Oversampling with the
    polyphase IIR type, maximum quality and no integer-latency compensation). It is the
    definition; the test holds it to the framework's oversampler bit for bit and the fast form to
    it. PolyphaseOversampler runs it wherever its fused form does not fit the designs.

    Each half-band filter is two cascades of first-order allpass sections,
    out = a * in + s; s = in - a * out. Going up, every input sample runs through the direct
    branch (giving the even output) and through the delayed branch (the odd output). Going down,
    the even input runs through the direct branch, the odd one through the delayed branch, and
    each output is the mean of this direct output and the previous delayed output. */
class PlainPolyphaseOversampler
{
public:
    static constexpr size_t numStages = 2;
    static constexpr size_t factor = 4;

    /** Allocates everything for up to maxBlock input samples on numChannels channels. */
    void prepare (size_t newNumChannels, size_t maxBlock)
    {
        numChannels = std::max<size_t> (1, newNumChannels);

        for (size_t n = 0; n < numStages; ++n)
        {
            upFilters[n].design (HalfBandSettings::up (n), numChannels);
            downFilters[n].design (HalfBandSettings::down (n), numChannels);
            buffers[n].setSize (static_cast<int> (numChannels), static_cast<int> (maxBlock << (n + 1)));
        }

        silence.assign (maxBlock, 0.0f);
        discard.assign (maxBlock, 0.0f);
        maxInputSamples = maxBlock;
        reset();
    }

    void reset() noexcept
    {
        for (size_t n = 0; n < numStages; ++n)
        {
            upFilters[n].reset();
            downFilters[n].reset();
            buffers[n].clear();
        }
    }

    /** Upsamples the block (at most the prepared size) and returns the 4x block, one channel per
        prepared channel; a channel the block lacks is run on silence, so every channel's filters
        advance together. */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<float>& input) noexcept
    {
        const auto numSamples = std::min (input.getNumSamples(), maxInputSamples);

        for (size_t ch = 0; ch < numChannels && numSamples > 0; ++ch)
        {
            const auto* in = ch < input.getNumChannels() ? input.getChannelPointer (ch) : silence.data();
            upFilters[0].up (ch, in, buffers[0].getWritePointer (static_cast<int> (ch)), numSamples);
            upFilters[1].up (ch, buffers[0].getReadPointer (static_cast<int> (ch)), buffers[1].getWritePointer (static_cast<int> (ch)), 2 * numSamples);
        }

        return juce::dsp::AudioBlock<float> (buffers[numStages - 1]).getSubBlock (0, numSamples * factor);
    }

    /** Downsamples the 4x block back into the output block, whose length sets the sizes; a
        channel the block lacks is computed and thrown away. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
    {
        const auto numSamples = std::min (output.getNumSamples(), maxInputSamples);

        for (size_t ch = 0; ch < numChannels && numSamples > 0; ++ch)
        {
            auto* out = ch < output.getNumChannels() ? output.getChannelPointer (ch) : discard.data();
            downFilters[1].down (ch, buffers[1].getReadPointer (static_cast<int> (ch)), buffers[0].getWritePointer (static_cast<int> (ch)), 2 * numSamples);
            downFilters[0].down (ch, buffers[0].getReadPointer (static_cast<int> (ch)), out, numSamples);
        }
    }

private:
    /** One 2x stage's half-band filter on every channel. */
    struct HalfBand
    {
        void design (const HalfBandSettings& settings, size_t channels)
        {
            alphas = HalfBandAllpasses::design (settings);
            directStates.assign (channels, std::vector<float> (alphas.direct.size()));
            delayedStates.assign (channels, std::vector<float> (alphas.delayed.size()));
            lastDelayedOutputs.assign (channels, 0.0f);
        }

        void reset() noexcept
        {
            for (auto* states : { &directStates, &delayedStates })
                for (auto& channel : *states)
                    std::fill (channel.begin(), channel.end(), 0.0f);

            std::fill (lastDelayedOutputs.begin(), lastDelayedOutputs.end(), 0.0f);
        }

        /** n input samples give 2n: the direct branch's output, then the delayed branch's. */
        void up (size_t ch, const float* in, float* out, size_t n) noexcept
        {
            for (size_t i = 0; i < n; ++i)
            {
                out[2 * i] = cascade (alphas.direct, directStates[ch], in[i]);
                out[2 * i + 1] = cascade (alphas.delayed, delayedStates[ch], in[i]);
            }

            snapStatesToZero (ch);
        }

        /** 2n input samples give n: the mean of each direct output and the delayed output before
            it. */
        void down (size_t ch, const float* in, float* out, size_t n) noexcept
        {
            auto& previous = lastDelayedOutputs[ch];

            for (size_t i = 0; i < n; ++i)
            {
                const auto direct = cascade (alphas.direct, directStates[ch], in[2 * i]);
                out[i] = (previous + direct) * 0.5f;
                previous = cascade (alphas.delayed, delayedStates[ch], in[2 * i + 1]);
            }

            snapStatesToZero (ch);
        }

        /** x through the allpass sections in series. */
        static float cascade (const std::vector<float>& a, std::vector<float>& s, float x) noexcept
        {
            for (size_t k = 0; k < a.size(); ++k)
            {
                const auto output = a[k] * x + s[k];
                s[k] = x - a[k] * output;
                x = output;
            }

            return x;
        }

        /** The framework clears tiny allpass states after every block (the last delayed output
            stays as it is). */
        void snapStatesToZero (size_t ch) noexcept
        {
            for (auto* states : { &directStates[ch], &delayedStates[ch] })
                for (auto& value : *states)
                    juce::dsp::util::snapToZero (value);
        }

        HalfBandAllpasses alphas;
        std::vector<std::vector<float>> directStates, delayedStates;
        std::vector<float> lastDelayedOutputs;
    };

    std::array<HalfBand, numStages> upFilters, downFilters;
    // Stage n's output at 2^(n+1) times the rate.
    std::array<juce::AudioBuffer<float>, numStages> buffers;
    std::vector<float> silence, discard;
    size_t numChannels = 0;
    size_t maxInputSamples = 0;
};

} // namespace velunora::dsp
