#pragma once

#include "StageHelpers.h"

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

        dryBuffer.setSize (static_cast<int> (spec.numChannels), std::max (1, static_cast<int> (spec.maximumBlockSize)));
        prepareRamp (enableRamp, rampSteps (0.008, sampleRate), enabled ? 1.0f : 0.0f);
    }

    /** Clears the filter memories and settles the crossfade; the tilt and its design stay. */
    void reset() noexcept
    {
        for (auto* filter : filters())
            filter->reset();

        enableRamp.setCurrentAndTargetValue (enabled ? 1.0f : 0.0f);
    }

    /** Tiny moves are ignored so automation jitter never costs a redesign. */
    void setTilt (float value) noexcept
    {
        if (std::abs (value - tilt) > 0.0001f)
        {
            tilt = value;
            coefficientsDirty = true;
        }
    }

    void setEnabled (bool on) noexcept
    {
        enabled = on;
        setRampTarget (enableRamp, on ? 1.0f : 0.0f);
    }

    void process (const Context& context) noexcept
    {
        // Off and settled: the filters keep their state as it was, so switching back on
        // resumes without a transient.
        if (! enabled && ! enableRamp.isSmoothing())
            return;

        if (coefficientsDirty)
            updateCoefficients();

        auto block = context.getOutputBlock();
        const auto numChannels = usableChannels (dryBuffer, block);
        // Only a crossfade reads the dry copy.
        if (enableRamp.isSmoothing())
            copyToScratch (block, dryBuffer, numChannels);

        StereoFilter* const inOrder[] = { &highPass45, &lowShelf110, &peak220, &peak500, &peak2700, &peak6500, &highShelf11k };
        StereoFilter::processCascade (inOrder, block);

        if (enableRamp.isSmoothing())
            crossfadeWithDry (block, dryBuffer, numChannels, enableRamp);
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

        assignCoefficients (highPass45, designs::highPass (sampleRate, 45.0, kButterworthQ));
        assignCoefficients (lowShelf110, designs::lowShelf (sampleRate, 110.0, 0.9f, gainOf (lowShelf110Db)));
        assignCoefficients (peak220, designs::peak (sampleRate, 220.0, 1.2f, gainOf (peak220Db)));
        assignCoefficients (peak500, designs::peak (sampleRate, 500.0, 1.0f, gainOf (peak500Db)));
        assignCoefficients (peak2700, designs::peak (sampleRate, 2700.0, 1.0f, gainOf (peak2700Db)));
        assignCoefficients (peak6500, designs::peak (sampleRate, 6500.0, 2.0f, gainOf (peak6500Db)));
        assignCoefficients (highShelf11k, designs::highShelf (sampleRate, 11000.0, 0.9f, gainOf (highShelf11kDb)));

        coefficientsDirty = false;
    }

private:
    /** Band gains in dB at tone_tilt 0, 25, 50, 75 and 100; linear in between. */
    using GainRow = std::array<float, 5>;
    static constexpr GainRow lowShelf110Db { 12.0f, 7.0f, 1.0f, -4.0f, -8.0f };
    static constexpr GainRow peak220Db { -6.0f, -4.0f, -1.5f, -1.5f, -1.5f };
    static constexpr GainRow peak500Db { 0.0f, 0.0f, 0.0f, 0.7f, 2.0f };
    static constexpr GainRow peak2700Db { 1.5f, 2.2f, 3.0f, 4.5f, 6.0f };
    static constexpr GainRow peak6500Db { 0.0f, 0.0f, -0.7f, -2.5f, -4.0f };
    static constexpr GainRow highShelf11kDb { -8.0f, -3.0f, 1.0f, 6.0f, 11.0f };

    /** The filters in processing order. */
    std::array<StereoFilter*, 7> filters() noexcept
    {
        return { &highPass45, &lowShelf110, &peak220, &peak500, &peak2700, &peak6500, &highShelf11k };
    }

    double sampleRate = 44100.0;
    StereoFilter highPass45, lowShelf110, peak220, peak500, peak2700, peak6500, highShelf11k;
    float tilt = 50.0f;
    bool enabled = true;
    bool coefficientsDirty = true;
    LinearRamp enableRamp { 0.0f };
    juce::AudioBuffer<float> dryBuffer;
};

} // namespace velunora::dsp
