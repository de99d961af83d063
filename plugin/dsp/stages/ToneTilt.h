#pragma once

#include "dsp/blocks/Basics.h"
#include "dsp/blocks/DryWetSwitch.h"
#include "dsp/blocks/FilterDesigns.h"
#include "dsp/blocks/MultiChannelBiquad.h"

namespace velunora::dsp
{
/** Seven-filter tone tilt from dark (bass lifted, treble cut) to bright (bass cut, presence and
    air lifted): a steady 45 Hz high-pass, then six bands whose gains follow one control. */
class ToneTilt
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;
        coefficientsDirty = true;
        updateCoefficients();

        for (auto* filter : filters())
            filter->prepare (spec);

        dryWet.prepare (spec);
    }

    /** Clears the filter memories and settles the crossfade; the tilt and its design stay. */
    void reset() noexcept
    {
        for (auto* filter : filters())
            filter->reset();

        dryWet.reset();
    }

    /** Tiny moves are ignored so automation jitter never costs a redesign. */
    void setTilt (float value) noexcept
    {
        if (movedPast (value, tilt, 0.0001f))
        {
            tilt = value;
            coefficientsDirty = true;
        }
    }

    void setEnabled (bool on) noexcept { dryWet.setEnabled (on); }

    void process (const Context& context) noexcept
    {
        // Off and settled: the filters keep their state as it was, so switching back on
        // resumes without a transient.
        if (dryWet.isSettledOff())
            return;

        if (coefficientsDirty)
            updateCoefficients();

        auto block = context.getOutputBlock();
        const auto numChannels = dryWet.usableChannels (block);
        dryWet.copyDryIfFading (block, numChannels);

        MultiChannelBiquad::processCascade (filters(), block);

        dryWet.crossfade (block, numChannels);
    }

    /** Writes all seven designs for the current rate and tilt into the existing coefficient
        objects, so the per-channel filters keep their memories. */
    void updateCoefficients() noexcept
    {
        const auto x = juce::jlimit (0.0f, 100.0f, tilt) / 25.0f;
        const auto segment = juce::jlimit (0, 3, static_cast<int> (x));
        const auto fraction = x - static_cast<float> (segment);

        const auto gainOf = [segment, fraction] (const GainRow& row)
        {
            const auto index = static_cast<size_t> (segment);
            return decibelsToGain (row[index] + fraction * (row[index + 1] - row[index]));
        };

        assignCoefficients (rumbleCut, designs::highPass (sampleRate, 45.0, kButterworthQ));
        assignCoefficients (bassShelf, designs::lowShelf (sampleRate, 110.0, 0.9f, gainOf (bassShelfDb)));
        assignCoefficients (mudBand, designs::peak (sampleRate, 220.0, 1.2f, gainOf (mudBandDb)));
        assignCoefficients (boxBand, designs::peak (sampleRate, 500.0, 1.0f, gainOf (boxBandDb)));
        assignCoefficients (presenceBand, designs::peak (sampleRate, 2700.0, 1.0f, gainOf (presenceBandDb)));
        assignCoefficients (sibilanceBand, designs::peak (sampleRate, 6500.0, 2.0f, gainOf (sibilanceBandDb)));
        assignCoefficients (airShelf, designs::highShelf (sampleRate, 11000.0, 0.9f, gainOf (airShelfDb)));

        coefficientsDirty = false;
    }

private:
    /** Band gains in dB at tone_tilt 0, 25, 50, 75 and 100; linear in between. */
    using GainRow = std::array<float, 5>;
    static constexpr GainRow bassShelfDb { 12.0f, 7.0f, 1.0f, -4.0f, -8.0f };
    static constexpr GainRow mudBandDb { -6.0f, -4.0f, -1.5f, -1.5f, -1.5f };
    static constexpr GainRow boxBandDb { 0.0f, 0.0f, 0.0f, 0.7f, 2.0f };
    static constexpr GainRow presenceBandDb { 1.5f, 2.2f, 3.0f, 4.5f, 6.0f };
    static constexpr GainRow sibilanceBandDb { 0.0f, 0.0f, -0.7f, -2.5f, -4.0f };
    static constexpr GainRow airShelfDb { -8.0f, -3.0f, 1.0f, 6.0f, 11.0f };

    /** The filters in processing order. */
    std::array<MultiChannelBiquad*, 7> filters() noexcept
    {
        return { &rumbleCut, &bassShelf, &mudBand, &boxBand, &presenceBand, &sibilanceBand, &airShelf };
    }

    double sampleRate = 44100.0;
    // A steady high-pass below the voice, then the six bands the tilt moves, low to high.
    MultiChannelBiquad rumbleCut, bassShelf, mudBand, boxBand, presenceBand, sibilanceBand, airShelf;
    float tilt = 50.0f;
    bool coefficientsDirty = true;
    DryWetSwitch dryWet { true };
};

} // namespace velunora::dsp
