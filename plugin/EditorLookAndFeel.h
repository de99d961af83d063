#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's palette. */
namespace EditorPalette
{
inline const juce::Colour kSumi { 0xFF16140F }; // background
inline const juce::Colour kInk { 0xFFF1EAD8 }; // primary text, the main knobs' thumbs
inline const juce::Colour kInk2 { 0xFFB0A795 }; // secondary text: captions of the details, "GR", the meter's value
inline const juce::Colour kLine { 0xFF342F26 }; // outlines, slider backgrounds, box and button bodies, the meter
inline const juce::Colour kBeniro { 0xFFEE6B54 }; // accent: fills, ticks, panel titles, thumbs, arrows, the meter's bar
} // namespace EditorPalette

/** The framework's default look (its version 4 look in the dark scheme) in the editor's palette.

    Every control class gets its colours here, once, so a control added to the editor looks
    right without a colour of its own. Only the main panels' knobs and their captions differ
    from the details below them; `styleMainKnob` and `styleMainCaption` give them their colours.
    Combo boxes take their outline from `styleComboBox`: the framework draws every text
    button's outline in the combo-box outline colour too, and the details button keeps the
    framework's.
    Drawing and fonts stay the framework's: the framework takes every font from the default
    look and feel, whatever look the component has (see EditorTypeface). */
class EditorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    EditorLookAndFeel();

    /** A main knob: thumb in the primary ink, value box without an outline. */
    static void styleMainKnob (juce::Slider& knob);

    /** A main knob's caption, in the primary ink. */
    static void styleMainCaption (juce::Label& caption);

    /** A combo box's outline, in the line colour. */
    static void styleComboBox (juce::ComboBox& box);

private:
    JUCE_DECLARE_NON_COPYABLE (EditorLookAndFeel)
};
