#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Bar of the compressor's gain reduction, 12 dB full scale, with the value as text. */
class GainReductionMeter : public juce::Component
{
public:
    ~GainReductionMeter() override;

    /** Takes a new reading (dB of gain reduction). The meter shows it, and repaints itself, only
        when it moved by more than 0.05 dB from the value shown. */
    void showReading (float readingDb);

    void paint (juce::Graphics&) override;

    /** The value shown; written only by showReading, read only by paint (both on the message thread). */
    float displayedDb = 0.0f;
};
