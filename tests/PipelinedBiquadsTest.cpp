#include "dsp/blocks/PipelinedBiquads.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using velunora::dsp::PipelinedBiquads;

namespace
{
using Makers = juce::dsp::IIR::ArrayCoefficients<float>;

/** A filter design of each kind the stages use, at a frequency and gain drawn from `random`. */
std::array<float, 6> randomDesign (std::mt19937& random, double sampleRate)
{
    std::uniform_real_distribution<float> hz (30.0f, 0.45f * static_cast<float> (sampleRate));
    std::uniform_real_distribution<float> gain (0.25f, 4.0f);
    std::uniform_real_distribution<float> q (0.5f, 2.5f);

    switch (random() % 5)
    {
        case 0:
            return Makers::makeHighPass (sampleRate, hz (random), q (random));
        case 1:
            return Makers::makeLowPass (sampleRate, hz (random), q (random));
        case 2:
            return Makers::makeLowShelf (sampleRate, hz (random), q (random), gain (random));
        case 3:
            return Makers::makeHighShelf (sampleRate, hz (random), q (random), gain (random));
        default:
            return Makers::makePeakFilter (sampleRate, hz (random), q (random), gain (random));
    }
}

/** Runs NumFilters random designs through the framework's filters (one per filter and channel,
    each block filter after filter, with the framework's snap to zero after each) and through the
    pipeline (snapping the states after each block as the stages do), on blocks of random length
    with stretches of silence (so states decay into the snap), and counts differing samples. */
template <size_t NumFilters>
size_t differingSamples (size_t channels, double sampleRate, unsigned seed)
{
    std::mt19937 random (seed);
    using Pipeline = PipelinedBiquads<NumFilters>;
    std::array<typename Pipeline::Coefficients, NumFilters> coefficients;
    std::vector<juce::dsp::IIR::Filter<float>> framework;
    std::array<std::array<typename Pipeline::State, NumFilters>, 2> states {};

    for (size_t f = 0; f < NumFilters; ++f)
    {
        const auto design = randomDesign (random, sampleRate);
        juce::dsp::IIR::Coefficients<float>::Ptr shared = new juce::dsp::IIR::Coefficients<float> (design);
        std::copy_n (shared->getRawCoefficients(), 5, coefficients[f].begin());

        for (size_t ch = 0; ch < channels; ++ch)
        {
            framework.emplace_back (shared);
            framework.back().reset();
        }
    }

    std::uniform_int_distribution<size_t> blockLength (1, 512);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    size_t differing = 0;

    for (int block = 0; block < 120; ++block)
    {
        const auto length = blockLength (random);
        // Every fourth block is silent, or nearly so, so the states shrink towards the snap.
        const auto level = block % 4 == 3 ? (block % 8 == 3 ? 0.0f : 1.0e-7f) : 1.0f;
        std::vector<std::vector<float>> ours (channels, std::vector<float> (length));

        for (auto& row : ours)
            for (auto& x : row)
                x = level * noise (random);

        auto theirs = ours;

        for (size_t ch = 0; ch < channels; ++ch)
        {
            float* rows[] = { theirs[ch].data() };
            juce::dsp::AudioBlock<float> audio (rows, 1, length);

            for (size_t f = 0; f < NumFilters; ++f)
                framework[f * channels + ch].process (juce::dsp::ProcessContextReplacing<float> (audio));
        }

        std::array<typename Pipeline::State*, NumFilters> leftStates, rightStates;

        for (size_t f = 0; f < NumFilters; ++f)
        {
            leftStates[f] = &states[0][f];
            rightStates[f] = &states[1][f];
        }

        Pipeline::process (coefficients, leftStates, rightStates, ours[0].data(), channels > 1 ? ours[1].data() : nullptr, length);

        for (auto& channelStates : states)
            for (auto& state : channelStates)
                for (auto& value : state)
                    juce::dsp::util::snapToZero (value);

        for (size_t ch = 0; ch < channels; ++ch)
            for (size_t i = 0; i < length; ++i)
                if (std::memcmp (&ours[ch][i], &theirs[ch][i], sizeof (float)) != 0 && differing++ == 0)
                    ADD_FAILURE() << NumFilters << " filters, block " << block << ", channel " << ch << ", sample " << i << ": framework "
                                  << theirs[ch][i] << ", pipeline " << ours[ch][i];
    }

    return differing;
}

template <size_t NumFilters>
void expectIdentical()
{
    unsigned seed = 11 * NumFilters;

    for (const size_t channels : { 1u, 2u })
        for (const double rate : { 44100.0, 96000.0 })
            EXPECT_EQ (differingSamples<NumFilters> (channels, rate, seed++), 0u) << NumFilters << " filters, " << channels << " channels, " << rate << " Hz";
}
} // namespace

// Odd and even cascade lengths (a lone last filter in its vector, or a full one), the lengths the
// stages use (the make-up pair, the tone tilt's seven), blocks from 1 sample (shorter than the
// pipeline) to 512, mono and stereo.
TEST (PipelinedBiquads, MatchTheFrameworksFiltersBitForBit)
{
    expectIdentical<1>();
    expectIdentical<2>();
    expectIdentical<3>();
    expectIdentical<7>();
    expectIdentical<8>();
}
