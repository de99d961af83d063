/*
 * Sets the editor's shared colours from EditorPalette, giving each widget colour id one palette
 * entry, and offers three helpers that restyle single components on top of that scheme.
 */
#include "EditorLookAndFeel.h"

using namespace EditorPalette;

EditorLookAndFeel::EditorLookAndFeel()
{
    setColour (juce::GroupComponent::textColourId, kBeniro);
    setColour (juce::GroupComponent::outlineColourId, kLine);

    setColour (juce::ToggleButton::textColourId, kInk);
    setColour (juce::ToggleButton::tickColourId, kBeniro);
    setColour (juce::ToggleButton::tickDisabledColourId, kLine);

    // Rotary and linear sliders share the value box; the linear ones draw the thumb and track.
    setColour (juce::Slider::rotarySliderFillColourId, kBeniro);
    setColour (juce::Slider::rotarySliderOutlineColourId, kLine);
    setColour (juce::Slider::thumbColourId, kBeniro);
    setColour (juce::Slider::trackColourId, kBeniro.withAlpha (static_cast<juce::uint8> (0x8C)));
    setColour (juce::Slider::backgroundColourId, kLine);
    setColour (juce::Slider::textBoxTextColourId, kInk);
    setColour (juce::Slider::textBoxOutlineColourId, kLine);

    setColour (juce::ComboBox::textColourId, kInk);
    setColour (juce::ComboBox::backgroundColourId, kLine);
    setColour (juce::ComboBox::arrowColourId, kBeniro);

    setColour (juce::TextButton::buttonColourId, kLine);
    setColour (juce::TextButton::textColourOffId, kInk);
    setColour (juce::TextButton::textColourOnId, kBeniro);

    setColour (juce::Label::textColourId, kInk2);
}

// Overrides colours on this knob alone: its thumb takes kInk instead of the kBeniro set above, and
// its value box loses its outline.
void EditorLookAndFeel::styleMainKnob (juce::Slider& knob)
{
    knob.setColour (juce::Slider::thumbColourId, kInk);
    knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
}

// Main captions take kInk, while every other label keeps the kInk2 the constructor gives them.
void EditorLookAndFeel::styleMainCaption (juce::Label& caption)
{
    caption.setColour (juce::Label::textColourId, kInk);
}

// The constructor sets no ComboBox outline colour, so boxes passed here get kLine as their
// outline.
void EditorLookAndFeel::styleComboBox (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::outlineColourId, kLine);
}
