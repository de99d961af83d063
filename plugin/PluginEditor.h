#pragma once

#include "EditorLookAndFeel.h"
#include "EditorTypeface.h"
#include "GainReductionMeter.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The plug-in's window: three stage panels with large knobs, a gain-reduction meter and a
    details panel with the remaining parameters. Every control is attached to a parameter, so
    the editor keeps no values of its own. Every child carries its member's name as its
    component ID.
*/
class VelunoraAudioProcessorEditor : public juce::AudioProcessorEditor
    , private juce::Timer
{
public:
    explicit VelunoraAudioProcessorEditor (VelunoraAudioProcessor&);
    ~VelunoraAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Replaces where the open editor's height limit comes from: a function that returns the
        height, in the editor's own pixels, that the open editor may take at most; asked each time
        the details open. Without one, the limit is the room below the editor's top edge on the
        display it is on, or the height of the main display's user area while it is not on
        screen. Where the limit is below 940, the details viewport scrolls. */
    void setHeightLimitSource (std::function<int()> source);

    /** The height an editor whose top edge is at editor's top may take, so that its window,
        outer edge included, ends at the bottom of displayArea at the latest; window is the
        editor's outermost window with any native frame, editor the editor at its present size,
        both in the same coordinates as displayArea. What the editor takes as its limit while on
        screen. */
    static int heightBelowTopEdge (juce::Rectangle<int> displayArea, juce::Rectangle<int> window, juce::Rectangle<int> editor);

private:
    // Lets the tests and the editor snapshot tool run the timer and reach the header.
    friend struct EditorTestAccess;

    void timerCallback() override;

    void setupRotary (juce::Component& parent, juce::Slider& slider, juce::Label& label, const juce::String& text);
    void setupSlider (juce::Component& parent, juce::Slider& slider, juce::Label& label, const juce::String& text);
    void setupCombo (juce::Component& parent, juce::ComboBox& box, juce::Label& label, const juce::String& text, const char* parameterID);
    void setComponentIDs();
    void applyDetailsState();
    int openHeight() const;
    int availableHeightOnDisplay() const;

    // Declared first so the face stays installed, and the look exists, until every child is gone.
    juce::SharedResourcePointer<EditorTypeface> typeface;
    EditorLookAndFeel lookAndFeel;

    VelunoraAudioProcessor& processorRef;

    juce::Label grLabel;
    juce::Image logo;
    juce::Rectangle<int> headerArea;
    GainReductionMeter grMeter;

    juce::GroupComponent eqGroup, compGroup, satGroup;
    juce::ToggleButton toneOn, compOn, satOn;
    juce::Slider toneKnob, amountKnob, makeupKnob, warmthKnob;
    juce::Label toneLabel, amountLabel, makeupLabel, warmthLabel;

    juce::TextButton detailsButton;
    bool detailsOpen = false;
    std::function<int()> heightLimitSource;
    juce::Viewport detailsViewport;
    juce::Component detailsContent;

    juce::GroupComponent compDetailsGroup, satDetailsGroup, inGroup, outGroup;
    juce::ToggleButton preOn, limiterOn;
    juce::ComboBox ratioBox, typeBox;
    juce::Label ratioLabel, typeLabel;
    juce::Slider scHpfSlider, mixSlider, outGainSlider, ceilingSlider;
    juce::Label scHpfLabel, mixLabel, outGainLabel, ceilingLabel;

    // Declared last so they are destroyed before the controls they refer to.
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    std::unique_ptr<ButtonAttachment> toneOnAttachment, compOnAttachment, satOnAttachment, preOnAttachment, limiterOnAttachment;
    std::unique_ptr<SliderAttachment> toneTiltAttachment, amountAttachment, makeupAttachment, warmthAttachment,
        scHpfAttachment, mixAttachment, outGainAttachment, ceilingAttachment;
    std::unique_ptr<ComboBoxAttachment> ratioAttachment, typeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelunoraAudioProcessorEditor)
};
