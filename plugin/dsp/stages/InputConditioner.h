#pragma once

#include "dsp/blocks/Basics.h"
#include "dsp/blocks/DryWetSwitch.h"
#include "dsp/blocks/FilterDesigns.h"
#include "dsp/blocks/MultiChannelBiquad.h"
#include "dsp/blocks/Ramps.h"

namespace velunora::dsp
{
/** Adaptive input conditioner. It listens to a mono mix of the voice and, slowly, gives a thin
    voice up to +4 dB of low shelf at 120 Hz and a dull voice up to 0.7 x a synthetic top band
    (the 2.5 kHz region rectified into harmonics, kept between 5.5 and 13 kHz). */
class InputConditioner
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;

        createCoefficients (lowBandFilter, designs::lowPass (sampleRate, lowBandHz, kButterworthQ));
        createCoefficients (highBandFilter, designs::highPass (sampleRate, highBandHz, kButterworthQ));
        lowBandFilter.reset();
        highBandFilter.reset();

        assignCoefficients (exciterSource, designs::bandPass (sampleRate, exciterSourceHz, exciterSourceQ));
        assignCoefficients (exciterHighPass, designs::highPass (sampleRate, exciterLowestHz, kButterworthQ));
        assignCoefficients (exciterLowPass, designs::lowPass (sampleRate, exciterHighestHz, kButterworthQ));

        assignCoefficients (lowEndShelf, designs::lowShelf (sampleRate, lowEndShelfHz, kButterworthQ, 1.0f));
        appliedShelfDb = 0.0f;

        lowEndShelf.prepare (spec);
        exciterSource.prepare (spec);
        exciterHighPass.prepare (spec);
        exciterLowPass.prepare (spec);

        energyCoeff = onePoleCoefficient (0.03, sampleRate);

        const auto adaptationSteps = rampSteps (1.2, sampleRate);
        prepareRamp (shelfGainDb, adaptationSteps, 0.0f);
        prepareRamp (exciterAmount, adaptationSteps, 0.0f);

        exciterBuffer.setSize (static_cast<int> (spec.numChannels), std::max (1, static_cast<int> (spec.maximumBlockSize)));
        dryWet.prepare (spec);

        reset();
    }

    /** Clears every memory and the adaptation; the shelf's design is left as it is and goes
        flat at the next processed sub-block, because its ramp is then back at 0 dB. */
    void reset() noexcept
    {
        lowBandFilter.reset();
        highBandFilter.reset();
        lowEndShelf.reset();
        exciterSource.reset();
        exciterHighPass.reset();
        exciterLowPass.reset();

        lowBandEnergy = highBandEnergy = fullBandEnergy = energyFloor;

        shelfGainDb.setCurrentAndTargetValue (0.0f);
        exciterAmount.setCurrentAndTargetValue (0.0f);
        dryWet.reset();
    }

    void setEnabled (bool on) noexcept { dryWet.setEnabled (on); }

    void process (const Context& context) noexcept
    {
        // Off and settled: the analysis stays frozen, so switching on again resumes from it.
        if (dryWet.isSettledOff())
            return;

        auto& block = context.getOutputBlock();
        const auto numSamples = block.getNumSamples();
        const auto n = dryWet.usableChannels (block);

        dryWet.copyDryIfFading (block, n);
        copyToScratch (block, exciterBuffer, n);

        analyse (block, n);
        updateTargets();

        const auto steps = static_cast<int> (numSamples);
        const auto s = shelfGainDb.skip (steps);
        const auto e = exciterAmount.skip (steps);

        if (movedPast (s, appliedShelfDb, 0.1f))
        {
            const auto g = juce::jlimit (0.0f, maxShelfDb, s);
            assignCoefficients (lowEndShelf, designs::lowShelf (sampleRate, lowEndShelfHz, kButterworthQ, decibelsToGain (g)));
            appliedShelfDb = g;
        }

        lowEndShelf.process (context);

        if (numSamples == 0)
            return;

        // The exciter source is the stage input, before the shelf.
        auto exciterBlock = juce::dsp::AudioBlock<float> (exciterBuffer).getSubBlock (0, numSamples);
        const Context exciterContext (exciterBlock);

        exciterSource.process (exciterContext);

        // Full-wave rectification turns the source band into its even harmonics.
        for (size_t ch = 0; ch < n; ++ch)
            juce::FloatVectorOperations::abs (exciterBlock.getChannelPointer (ch), exciterBlock.getChannelPointer (ch), steps);

        exciterHighPass.process (exciterContext);
        exciterLowPass.process (exciterContext);

        for (size_t ch = 0; ch < n; ++ch)
            juce::FloatVectorOperations::addWithMultiply (block.getChannelPointer (ch), exciterBlock.getChannelPointer (ch), e, steps);

        dryWet.crossfade (block, n);
    }

    // Read-only views of the adaptation, for tests and diagnostics.
    float getShelfGainDb() const noexcept { return shelfGainDb.getCurrentValue(); }
    float getShelfTargetDb() const noexcept { return shelfGainDb.getTargetValue(); }
    float getExciterAmount() const noexcept { return exciterAmount.getCurrentValue(); }
    float getExciterTarget() const noexcept { return exciterAmount.getTargetValue(); }
    float getAppliedShelfDb() const noexcept { return appliedShelfDb; }
    float getFullBandEnergy() const noexcept { return fullBandEnergy; }
    float getLowBandEnergy() const noexcept { return lowBandEnergy; }
    float getHighBandEnergy() const noexcept { return highBandEnergy; }
    const juce::dsp::IIR::Coefficients<float>& getLowEndShelfCoefficients() const noexcept { return *lowEndShelf.coefficients; }
    const juce::dsp::IIR::Coefficients<float>& getExciterSourceCoefficients() const noexcept { return *exciterSource.coefficients; }
    const juce::dsp::IIR::Coefficients<float>& getExciterHighPassCoefficients() const noexcept { return *exciterHighPass.coefficients; }
    const juce::dsp::IIR::Coefficients<float>& getExciterLowPassCoefficients() const noexcept { return *exciterLowPass.coefficients; }

private:
    // The analysis bands, and the corrections with their tuning.
    static constexpr double lowBandHz = 250.0, highBandHz = 6000.0;
    static constexpr double lowEndShelfHz = 120.0;
    static constexpr float maxShelfDb = 4.0f;
    static constexpr double exciterSourceHz = 2500.0, exciterLowestHz = 5500.0, exciterHighestHz = 13000.0;
    static constexpr float exciterSourceQ = 0.8f;
    static constexpr float energyFloor = 1.0e-9f;

    /** Runs the mono mix of the stage input through the two band filters and the 30 ms
        energy followers, one sample at a time. */
    void analyse (const juce::dsp::AudioBlock<float>& block, size_t n) noexcept
    {
        const auto channelScale = 1.0f / static_cast<float> (std::max<size_t> (1, n));

        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            float m = 0.0f;

            for (size_t ch = 0; ch < n; ++ch)
                m += block.getChannelPointer (ch)[i];

            m *= channelScale;

            const auto lo = lowBandFilter.processSample (m);
            const auto hi = highBandFilter.processSample (m);

            fullBandEnergy += (m * m - fullBandEnergy) * energyCoeff;
            lowBandEnergy += (lo * lo - lowBandEnergy) * energyCoeff;
            highBandEnergy += (hi * hi - highBandEnergy) * energyCoeff;
        }
    }

    /** New ramp targets from the band balance, once per sub-block; quiet input (at or below
        -45 dB) keeps the previous targets, so pauses and fades never steer the correction. */
    void updateTargets() noexcept
    {
        const auto fullDb = 10.0f * std::log10 (fullBandEnergy + 1.0e-12f);

        if (fullDb <= -45.0f)
            return;

        const auto lowShortfall = -10.0f - (10.0f * std::log10 (lowBandEnergy + 1.0e-12f) - fullDb);
        setRampTarget (shelfGainDb, lowShortfall < 0.0f ? 0.0f : std::min (lowShortfall, maxShelfDb));

        const auto highShortfall = -10.0f - (10.0f * std::log10 (highBandEnergy + 1.0e-12f) - fullDb);
        setRampTarget (exciterAmount, highShortfall < 0.0f ? 0.0f : 0.7f * std::min (highShortfall, 12.0f) / 12.0f);
    }

    double sampleRate = 44100.0;
    // Analysis of the mono mix: the band below 250 Hz and the band above 6 kHz.
    juce::dsp::IIR::Filter<float> lowBandFilter;
    juce::dsp::IIR::Filter<float> highBandFilter;
    float lowBandEnergy = energyFloor;
    float highBandEnergy = energyFloor;
    float fullBandEnergy = energyFloor;
    float energyCoeff = 0.0f;
    // The low-end correction, and the exciter's source band and the two bounds of what it adds.
    MultiChannelBiquad lowEndShelf;
    MultiChannelBiquad exciterSource;
    MultiChannelBiquad exciterHighPass;
    MultiChannelBiquad exciterLowPass;
    LinearRamp shelfGainDb;
    LinearRamp exciterAmount;
    float appliedShelfDb = -1.0f;
    juce::AudioBuffer<float> exciterBuffer;
    DryWetSwitch dryWet { false };
};

} // namespace velunora::dsp
