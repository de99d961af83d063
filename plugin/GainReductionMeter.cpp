#include "GainReductionMeter.h"

#include "EditorLookAndFeel.h"

#include <cmath>

using namespace EditorPalette;

GainReductionMeter::~GainReductionMeter() = default;

void GainReductionMeter::showReading (float readingDb)
{
    // Small movements would repaint 30 times a second for nothing visible.
    if (std::abs (readingDb - displayedDb) > 0.05f)
    {
        displayedDb = readingDb;
        repaint();
    }
}

void GainReductionMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (kLine);
    g.fillRoundedRectangle (bounds, 3.0f);

    // 12 dB is full scale. Written as "greater than" so a NaN reading draws no bar.
    const auto fraction = std::min (displayedDb / 12.0f, 1.0f);
    if (fraction > 0.001f)
    {
        g.setColour (kBeniro);
        g.fillRoundedRectangle (bounds.withWidth (fraction * bounds.getWidth()), 3.0f);
    }

    g.setColour (kInk2);
    g.setFont (juce::Font (11.0f));
    g.drawText (juce::String (displayedDb, 1) + " dB",
                juce::Rectangle<int> (6, 0, std::max (0, getWidth() - 12), getHeight()),
                juce::Justification::centredRight,
                true);
}
