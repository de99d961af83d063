#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The plug-in's window: three stage panels with large knobs, a gain-reduction meter and a
    details panel with the remaining parameters. Every control is attached to a parameter, so
    the editor keeps no values of its own.
*/
class VelunoraAudioProcessorEditor : public juce::AudioProcessorEditor
    , private juce::Timer
{
public:
    explicit VelunoraAudioProcessorEditor (VelunoraAudioProcessor&);
    ~VelunoraAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Bar of the compressor's gain reduction, 12 dB full scale, with the value as text. */
    class GrMeter : public juce::Component
    {
    public:
        ~GrMeter() override;
        void paint (juce::Graphics&) override;

        /** Written only by the editor's timer, read only by paint (both on the message thread). */
        float displayedDb = 0.0f;
    };

private:
    /** Makes the embedded Japanese-capable face the default sans-serif face while editors are
        open; shared by all open editors (see the source file for why it is process-wide). */
    class DefaultTypeface;

    friend struct EditorTestAccess;

    void timerCallback() override;

    void setupRotary (juce::Component& parent, juce::Slider& slider, juce::Label& label, const juce::String& text);
    void setupSlider (juce::Component& parent, juce::Slider& slider, juce::Label& label, const juce::String& text);
    void setupCombo (juce::Component& parent, juce::ComboBox& box, juce::Label& label, const juce::String& text, const char* parameterID);
    void applyDetailsState();

    // Declared first so the face stays installed until every child is gone.
    juce::SharedResourcePointer<DefaultTypeface> defaultTypeface;

    VelunoraAudioProcessor& processorRef;

    juce::Label grLabel;
    juce::Image logo;
    juce::Rectangle<int> headerArea;
    GrMeter grMeter;

    juce::GroupComponent eqGroup, compGroup, satGroup;
    juce::ToggleButton toneOn, compOn, satOn;
    juce::Slider toneKnob, amountKnob, makeupKnob, warmthKnob;
    juce::Label toneLabel, amountLabel, makeupLabel, warmthLabel;

    juce::TextButton detailsButton;
    bool detailsOpen = false;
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
