#include "PluginEditor.h"

#include "EditorLogo.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
constexpr int kWidth = 440;
constexpr int kClosedHeight = 540;
constexpr int kOpenHeight = 940;

// The open editor never gets shorter than this, even on a display with less room: its details
// viewport then still shows a whole panel (the tallest is 120), and the host's window has to
// scroll or overhang instead.
constexpr int kSmallestOpenHeight = kClosedHeight + 122;

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Insets stop at a size of 0, so a host that imposes a tiny window never produces a
// negative width or height further down the layout.
juce::Rectangle<int> inset (juce::Rectangle<int> r, int left, int top, int right, int bottom)
{
    return { r.getX() + left, r.getY() + top, std::max (0, r.getWidth() - left - right), std::max (0, r.getHeight() - top - bottom) };
}

juce::Rectangle<int> inset (juce::Rectangle<int> r, int dx, int dy) { return inset (r, dx, dy, dx, dy); }

// Integer halving truncates toward zero, as C++ division does, also when the box is larger
// than the area.
juce::Rectangle<int> centred (juce::Rectangle<int> area, int w, int h)
{
    return { area.getX() + (area.getWidth() - w) / 2, area.getY() + (area.getHeight() - h) / 2, w, h };
}

juce::Rectangle<int> panelContent (juce::Rectangle<int> panel) { return inset (panel, 12, 24, 12, 12); }
juce::Rectangle<int> detailsPanelContent (juce::Rectangle<int> panel) { return inset (panel, 10, 24, 10, 10); }

// One stage panel with its switch on the left and one captioned knob: the tone tilt's panel and
// the saturation panel share it.
void layOutSingleKnobPanel (juce::Rectangle<int> panel, juce::Component& toggle, juce::Label& caption, juce::Slider& knob)
{
    auto content = panelContent (panel);
    toggle.setBounds (centred (content.removeFromLeft (76), 64, 24));
    caption.setBounds (content.removeFromTop (16));
    knob.setBounds (centred (content, std::min (118, content.getWidth()), std::min (78, content.getHeight())));
}

void layOutCaptionRow (juce::Rectangle<int>& content, juce::Label& caption, juce::Component& control)
{
    auto row = content.removeFromTop (28);
    caption.setBounds (row.removeFromLeft (96));
    control.setBounds (inset (row, 2, 3));
}

void layOutToggleRow (juce::Rectangle<int>& content, juce::Component& toggle)
{
    toggle.setBounds (inset (content.removeFromTop (28), 2, 2));
}

void addPanel (juce::Component& parent, juce::GroupComponent& group, const juce::String& title)
{
    group.setText (title);
    parent.addAndMakeVisible (group);
}

void addToggle (juce::Component& parent, juce::ToggleButton& toggle, const juce::String& text)
{
    toggle.setButtonText (text);
    parent.addAndMakeVisible (toggle);
}
} // namespace

//==============================================================================
VelunoraAudioProcessorEditor::VelunoraAudioProcessorEditor (VelunoraAudioProcessor& p)
    : AudioProcessorEditor (p)
    , processorRef (p)
{
    logo = EditorLogo::get();

    grLabel.setText ("GR", juce::dontSendNotification);
    addAndMakeVisible (grLabel);
    addAndMakeVisible (grMeter);

    // The tone tilt's panel: users read "Equalizer" over it and "Tone" as its parameter's name;
    // in the code the stage is ToneTilt throughout, and eqGroup is the panel's component ID.
    addPanel (*this, eqGroup, "Equalizer");
    addPanel (*this, compGroup, "Compressor");
    addPanel (*this, satGroup, "Saturation");

    addToggle (*this, toneOn, "On");
    setupRotary (*this, toneKnob, toneLabel, utf8 ("音色"));

    addToggle (*this, compOn, "On");
    setupRotary (*this, amountKnob, amountLabel, utf8 ("圧縮"));
    setupRotary (*this, makeupKnob, makeupLabel, utf8 ("音圧"));

    addToggle (*this, satOn, "On");
    setupRotary (*this, warmthKnob, warmthLabel, utf8 ("温かみ"));

    detailsButton.setClickingTogglesState (true);
    detailsButton.onClick = [this]
    { applyDetailsState(); };
    addAndMakeVisible (detailsButton);

    detailsViewport.setViewedComponent (&detailsContent, false);
    detailsViewport.setScrollBarsShown (true, false, false, false);
    addChildComponent (detailsViewport);

    addPanel (detailsContent, inGroup, "IN");
    addPanel (detailsContent, compDetailsGroup, "Compressor");
    addPanel (detailsContent, satDetailsGroup, "Saturation");
    addPanel (detailsContent, outGroup, "OUT");

    setupCombo (detailsContent, ratioBox, ratioLabel, utf8 ("硬さ"), ParamIDs::compRatio);
    setupSlider (detailsContent, scHpfSlider, scHpfLabel, "SC HPF");
    setupSlider (detailsContent, mixSlider, mixLabel, "Mix");
    setupCombo (detailsContent, typeBox, typeLabel, "Type", ParamIDs::satType);
    addToggle (detailsContent, preOn, utf8 ("前処理"));
    setupSlider (detailsContent, outGainSlider, outGainLabel, utf8 ("出力"));
    addToggle (detailsContent, limiterOn, utf8 ("保護リミッタ"));
    setupSlider (detailsContent, ceilingSlider, ceilingLabel, utf8 ("天井"));

    setComponentIDs();

    // Once every child is in place: each one takes its colours from the look as it changes.
    setLookAndFeel (&lookAndFeel);

    auto& state = processorRef.apvts;
    toneOnAttachment = std::make_unique<ButtonAttachment> (state, ParamIDs::toneOn, toneOn);
    toneTiltAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::toneTilt, toneKnob);
    compOnAttachment = std::make_unique<ButtonAttachment> (state, ParamIDs::compOn, compOn);
    amountAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::compAmount, amountKnob);
    makeupAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::compMake, makeupKnob);
    satOnAttachment = std::make_unique<ButtonAttachment> (state, ParamIDs::satOn, satOn);
    warmthAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::satWarmth, warmthKnob);
    preOnAttachment = std::make_unique<ButtonAttachment> (state, ParamIDs::preOn, preOn);
    ratioAttachment = std::make_unique<ComboBoxAttachment> (state, ParamIDs::compRatio, ratioBox);
    scHpfAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::compScHpf, scHpfSlider);
    mixAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::compMix, mixSlider);
    typeAttachment = std::make_unique<ComboBoxAttachment> (state, ParamIDs::satType, typeBox);
    outGainAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::outGain, outGainSlider);
    limiterOnAttachment = std::make_unique<ButtonAttachment> (state, ParamIDs::outLimiter, limiterOn);
    ceilingAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::outCeiling, ceilingSlider);

    detailsViewport.setVisible (detailsOpen);
    detailsButton.setButtonText (utf8 (detailsOpen ? "詳細 ▴" : "詳細 ▾"));

    setSize (kWidth, kClosedHeight);
    startTimer (33);
}

VelunoraAudioProcessorEditor::~VelunoraAudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
void VelunoraAudioProcessorEditor::setupRotary (juce::Component& parent, juce::Slider& slider, juce::Label& label, const juce::String& text)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 18);
    EditorLookAndFeel::styleMainKnob (slider);
    parent.addAndMakeVisible (slider);

    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    EditorLookAndFeel::styleMainCaption (label);
    parent.addAndMakeVisible (label);
}

void VelunoraAudioProcessorEditor::setupSlider (juce::Component& parent, juce::Slider& slider, juce::Label& label, const juce::String& text)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 20);
    parent.addAndMakeVisible (slider);

    label.setText (text, juce::dontSendNotification);
    parent.addAndMakeVisible (label);
}

void VelunoraAudioProcessorEditor::setupCombo (juce::Component& parent, juce::ComboBox& box, juce::Label& label, const juce::String& text, const char* parameterID)
{
    // A missing or non-choice parameter leaves the box empty rather than failing.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processorRef.apvts.getParameter (parameterID)))
        box.addItemList (choice->choices, 1);

    EditorLookAndFeel::styleComboBox (box);
    parent.addAndMakeVisible (box);

    label.setText (text, juce::dontSendNotification);
    parent.addAndMakeVisible (label);
}

void VelunoraAudioProcessorEditor::setComponentIDs()
{
    const std::pair<juce::Component*, const char*> children[] = {
        { &grLabel, "grLabel" },
        { &grMeter, "grMeter" },
        { &eqGroup, "eqGroup" },
        { &compGroup, "compGroup" },
        { &satGroup, "satGroup" },
        { &toneOn, "toneOn" },
        { &compOn, "compOn" },
        { &satOn, "satOn" },
        { &toneKnob, "toneKnob" },
        { &amountKnob, "amountKnob" },
        { &makeupKnob, "makeupKnob" },
        { &warmthKnob, "warmthKnob" },
        { &toneLabel, "toneLabel" },
        { &amountLabel, "amountLabel" },
        { &makeupLabel, "makeupLabel" },
        { &warmthLabel, "warmthLabel" },
        { &detailsButton, "detailsButton" },
        { &detailsViewport, "detailsViewport" },
        { &detailsContent, "detailsContent" },
        { &compDetailsGroup, "compDetailsGroup" },
        { &satDetailsGroup, "satDetailsGroup" },
        { &inGroup, "inGroup" },
        { &outGroup, "outGroup" },
        { &preOn, "preOn" },
        { &limiterOn, "limiterOn" },
        { &ratioBox, "ratioBox" },
        { &typeBox, "typeBox" },
        { &ratioLabel, "ratioLabel" },
        { &typeLabel, "typeLabel" },
        { &scHpfSlider, "scHpfSlider" },
        { &mixSlider, "mixSlider" },
        { &outGainSlider, "outGainSlider" },
        { &ceilingSlider, "ceilingSlider" },
        { &scHpfLabel, "scHpfLabel" },
        { &mixLabel, "mixLabel" },
        { &outGainLabel, "outGainLabel" },
        { &ceilingLabel, "ceilingLabel" },
    };

    for (const auto& [component, id] : children)
        component->setComponentID (id);
}

// Runs after the button has flipped its own toggle state.
void VelunoraAudioProcessorEditor::applyDetailsState()
{
    detailsOpen = detailsButton.getToggleState();
    detailsViewport.setVisible (detailsOpen);

    // The button repaints only when its text actually changes.
    const auto text = utf8 (detailsOpen ? "詳細 ▴" : "詳細 ▾");
    if (detailsButton.getButtonText() != text)
        detailsButton.setButtonText (text);

    setSize (getWidth(), detailsOpen ? openHeight() : kClosedHeight);
}

// The full open height where it fits; where it does not, as much as there is, and the details
// viewport scrolls what it cannot show.
int VelunoraAudioProcessorEditor::openHeight() const
{
    const auto limit = heightLimitSource != nullptr ? heightLimitSource() : availableHeightOnDisplay();
    return std::clamp (limit, kSmallestOpenHeight, kOpenHeight);
}

int VelunoraAudioProcessorEditor::availableHeightOnDisplay() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();

    // On screen, the room from the editor's top edge to the bottom of the display's user area,
    // less what its window puts below it: a host's window puts its title bar and its own
    // controls above the editor, so the display's height alone would still leave the bottom of
    // the details off-screen.
    if (auto* peer = getPeer())
    {
        if (const auto* display = displays.getDisplayForRect (getScreenBounds()))
        {
            auto window = getTopLevelComponent()->getScreenBounds();

            if (const auto frame = peer->getFrameSizeIfPresent())
                window = frame->addedTo (window);

            return heightBelowTopEdge (getLocalArea (nullptr, display->userArea), getLocalArea (nullptr, window), getLocalBounds());
        }
    }

    if (const auto* display = displays.getPrimaryDisplay())
        return display->userArea.getHeight();

    return kOpenHeight;
}

int VelunoraAudioProcessorEditor::heightBelowTopEdge (juce::Rectangle<int> displayArea, juce::Rectangle<int> window, juce::Rectangle<int> editor)
{
    // The window's edge below the editor (the standalone window's one-pixel border, a native
    // frame) grows with the editor's height only in position, so it has to fit as well.
    const auto belowEditor = std::max (0, window.getBottom() - editor.getBottom());
    return displayArea.getBottom() - editor.getY() - belowEditor;
}

void VelunoraAudioProcessorEditor::setHeightLimitSource (std::function<int()> source)
{
    heightLimitSource = std::move (source);
}

//==============================================================================
void VelunoraAudioProcessorEditor::resized()
{
    auto area = inset (getLocalBounds(), 14, 14);

    headerArea = area.removeFromTop (44);
    area.removeFromTop (12);

    const auto eqBounds = area.removeFromTop (116);
    eqGroup.setBounds (eqBounds);
    layOutSingleKnobPanel (eqBounds, toneOn, toneLabel, toneKnob);

    area.removeFromTop (10);
    const auto compBounds = area.removeFromTop (158);
    compGroup.setBounds (compBounds);
    {
        auto content = panelContent (compBounds);

        auto meterRow = content.removeFromBottom (20);
        grLabel.setBounds (meterRow.removeFromLeft (28));
        grMeter.setBounds (meterRow);
        content.removeFromBottom (8);

        compOn.setBounds (centred (content.removeFromLeft (60), 56, 24));

        auto left = content.removeFromLeft (content.getWidth() / 2);
        auto right = content;

        amountLabel.setBounds (left.removeFromTop (16));
        amountKnob.setBounds (centred (left, std::min (100, left.getWidth()), std::min (74, left.getHeight())));
        makeupLabel.setBounds (right.removeFromTop (16));
        makeupKnob.setBounds (centred (right, std::min (100, right.getWidth()), std::min (74, right.getHeight())));
    }

    area.removeFromTop (10);
    const auto satBounds = area.removeFromTop (116);
    satGroup.setBounds (satBounds);
    layOutSingleKnobPanel (satBounds, satOn, warmthLabel, warmthKnob);

    area.removeFromTop (10);
    detailsButton.setBounds (area.removeFromTop (26));

    // While closed, the viewport and its content keep the bounds they last had.
    if (! detailsOpen)
        return;

    area.removeFromTop (8);
    detailsViewport.setBounds (area);
    detailsContent.setSize (std::max (200, detailsViewport.getWidth() - detailsViewport.getScrollBarThickness()), 400);

    auto details = detailsContent.getLocalBounds();

    inGroup.setBounds (details.removeFromTop (64));
    details.removeFromTop (8);
    compDetailsGroup.setBounds (details.removeFromTop (120));
    details.removeFromTop (8);
    satDetailsGroup.setBounds (details.removeFromTop (64));
    details.removeFromTop (8);
    outGroup.setBounds (details.removeFromTop (120));

    auto inContent = detailsPanelContent (inGroup.getBounds());
    layOutToggleRow (inContent, preOn);

    auto compContent = detailsPanelContent (compDetailsGroup.getBounds());
    layOutCaptionRow (compContent, ratioLabel, ratioBox);
    layOutCaptionRow (compContent, scHpfLabel, scHpfSlider);
    layOutCaptionRow (compContent, mixLabel, mixSlider);

    auto satContent = detailsPanelContent (satDetailsGroup.getBounds());
    layOutCaptionRow (satContent, typeLabel, typeBox);

    auto outContent = detailsPanelContent (outGroup.getBounds());
    layOutCaptionRow (outContent, outGainLabel, outGainSlider);
    layOutToggleRow (outContent, limiterOn);
    layOutCaptionRow (outContent, ceilingLabel, ceilingSlider);
}

//==============================================================================
void VelunoraAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (EditorPalette::kSumi);

    // Before the first layout there is no header to draw into.
    if (headerArea.getWidth() < 1 || headerArea.getHeight() < 1)
        return;

    const auto h = headerArea.getHeight();
    const juce::Font font (static_cast<float> (h) * 0.5f);
    const juce::String name ("Velunora");
    const auto t = static_cast<int> (std::ceil (font.getStringWidthFloat (name)));

    // Logo square, gap and name are centred as one group; the logo's square stays reserved
    // even when the image could not be decoded, so the name never jumps.
    const auto w = h + 10 + t;
    const auto x0 = headerArea.getX() + headerArea.getWidth() / 2 - w / 2;
    const auto y = headerArea.getY();

    if (logo.isValid())
    {
        g.setOpacity (1.0f);
        g.drawImage (logo, juce::Rectangle<int> (x0, y, h, h).toFloat(), juce::RectanglePlacement::centred);
    }

    g.setColour (EditorPalette::kInk);
    g.setFont (font);
    g.drawText (name, juce::Rectangle<int> (x0 + h + 10, y, t + 8, h), juce::Justification::centredLeft, true);
}

void VelunoraAudioProcessorEditor::timerCallback()
{
    grMeter.showReading (processorRef.getGainReductionDb());
}
