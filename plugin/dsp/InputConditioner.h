#pragma once

#include "StageHelpers.h"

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

        createCoefficients (lowPass250, designs::lowPass (sampleRate, 250.0, kButterworthQ));
        createCoefficients (highPass6k, designs::highPass (sampleRate, 6000.0, kButterworthQ));
        lowPass250.reset();
        highPass6k.reset();

        assignCoefficients (bandPass2500, designs::bandPass (sampleRate, 2500.0, bandPassQ));
        assignCoefficients (highPass5500, designs::highPass (sampleRate, 5500.0, kButterworthQ));
        assignCoefficients (lowPass13k, designs::lowPass (sampleRate, 13000.0, kButterworthQ));

        assignCoefficients (lowShelf120, designs::lowShelf (sampleRate, 120.0, kButterworthQ, 1.0f));
        appliedShelfDb = 0.0f;

        lowShelf120.prepare (spec);
        bandPass2500.prepare (spec);
        highPass5500.prepare (spec);
        lowPass13k.prepare (spec);

        energyCoeff = onePoleCoefficient (0.03, sampleRate);

        const auto adaptationSteps = rampSteps (1.2, sampleRate);
        prepareRamp (shelfGainDb, adaptationSteps, 0.0f);
        prepareRamp (exciterAmount, adaptationSteps, 0.0f);

        const auto numChannels = static_cast<int> (spec.numChannels);
        const auto numSamples = std::max (1, static_cast<int> (spec.maximumBlockSize));
        exciterBuffer.setSize (numChannels, numSamples);
        dryBuffer.setSize (numChannels, numSamples);

        prepareRamp (enableRamp, rampSteps (0.008, sampleRate), enabled ? 1.0f : 0.0f);

        reset();
    }

    /** Clears every memory and the adaptation; the shelf's design is left as it is and goes
        flat at the next processed sub-block, because its ramp is then back at 0 dB. */
    void reset() noexcept
    {
        lowPass250.reset();
        highPass6k.reset();
        lowShelf120.reset();
        bandPass2500.reset();
        highPass5500.reset();
        lowPass13k.reset();

        lowBandEnergy = highBandEnergy = fullBandEnergy = energyFloor;

        shelfGainDb.setCurrentAndTargetValue (0.0f);
        exciterAmount.setCurrentAndTargetValue (0.0f);
        enableRamp.setCurrentAndTargetValue (enabled ? 1.0f : 0.0f);
    }

    void setEnabled (bool on) noexcept
    {
        enabled = on;
        setRampTarget (enableRamp, on ? 1.0f : 0.0f);
    }

    void process (const Context& context) noexcept
    {
        // Off and settled: the analysis stays frozen, so switching on again resumes from it.
        if (! enabled && ! enableRamp.isSmoothing())
            return;

        auto& block = context.getOutputBlock();
        const auto numSamples = block.getNumSamples();
        const auto n = usableChannels (dryBuffer, block);

        // Only a crossfade reads the dry copy.
        if (enableRamp.isSmoothing())
            copyToScratch (block, dryBuffer, n);
        copyToScratch (block, exciterBuffer, n);

        analyse (block, n);
        updateTargets();

        const auto steps = static_cast<int> (numSamples);
        const auto s = shelfGainDb.skip (steps);
        const auto e = exciterAmount.skip (steps);

        if (std::abs (s - appliedShelfDb) > 0.1f)
        {
            const auto g = juce::jlimit (0.0f, 4.0f, s);
            assignCoefficients (lowShelf120, designs::lowShelf (sampleRate, 120.0, kButterworthQ, decibelsToGain (g)));
            appliedShelfDb = g;
        }

        lowShelf120.process (context);

        if (numSamples == 0)
            return;

        // The exciter source is the stage input, before the shelf.
        auto exciterBlock = juce::dsp::AudioBlock<float> (exciterBuffer).getSubBlock (0, numSamples);
        const Context exciterContext (exciterBlock);

        bandPass2500.process (exciterContext);

        // Full-wave rectification turns the 2.5 kHz band into its even harmonics.
        for (size_t ch = 0; ch < n; ++ch)
            juce::FloatVectorOperations::abs (exciterBlock.getChannelPointer (ch), exciterBlock.getChannelPointer (ch), steps);

        highPass5500.process (exciterContext);
        lowPass13k.process (exciterContext);

        for (size_t ch = 0; ch < n; ++ch)
            juce::FloatVectorOperations::addWithMultiply (block.getChannelPointer (ch), exciterBlock.getChannelPointer (ch), e, steps);

        if (enableRamp.isSmoothing())
            crossfadeWithDry (block, dryBuffer, n, enableRamp);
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
    const juce::dsp::IIR::Coefficients<float>& getLowShelfCoefficients() const noexcept { return *lowShelf120.state; }
    const juce::dsp::IIR::Coefficients<float>& getBandPassCoefficients() const noexcept { return *bandPass2500.state; }
    const juce::dsp::IIR::Coefficients<float>& getHighPassCoefficients() const noexcept { return *highPass5500.state; }
    const juce::dsp::IIR::Coefficients<float>& getLowPassCoefficients() const noexcept { return *lowPass13k.state; }

private:
    static constexpr float bandPassQ = 0.8f;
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

            const auto lo = lowPass250.processSample (m);
            const auto hi = highPass6k.processSample (m);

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
        setRampTarget (shelfGainDb, lowShortfall < 0.0f ? 0.0f : std::min (lowShortfall, 4.0f));

        const auto highShortfall = -10.0f - (10.0f * std::log10 (highBandEnergy + 1.0e-12f) - fullDb);
        setRampTarget (exciterAmount, highShortfall < 0.0f ? 0.0f : 0.7f * std::min (highShortfall, 12.0f) / 12.0f);
    }

    double sampleRate = 44100.0;
    bool enabled = false;
    juce::dsp::IIR::Filter<float> lowPass250;
    juce::dsp::IIR::Filter<float> highPass6k;
    float lowBandEnergy = energyFloor;
    float highBandEnergy = energyFloor;
    float fullBandEnergy = energyFloor;
    float energyCoeff = 0.0f;
    StereoFilter lowShelf120;
    StereoFilter bandPass2500;
    StereoFilter highPass5500;
    StereoFilter lowPass13k;
    LinearRamp shelfGainDb;
    LinearRamp exciterAmount;
    float appliedShelfDb = -1.0f;
    juce::AudioBuffer<float> exciterBuffer;
    juce::AudioBuffer<float> dryBuffer;
    LinearRamp enableRamp;
};

} // namespace velunora::dsp
