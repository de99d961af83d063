#include "PluginEditor.h"

#include "BinaryData.h"

#include <cmath>

namespace
{
const juce::Colour kSumi { 0xFF16140F };
const juce::Colour kInk { 0xFFF1EAD8 };
const juce::Colour kInk2 { 0xFFB0A795 };
const juce::Colour kLine { 0xFF342F26 };
const juce::Colour kBeniro { 0xFFEE6B54 };

constexpr int kWidth = 440;
constexpr int kClosedHeight = 540;
constexpr int kOpenHeight = 940;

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

// One stage panel with its switch on the left and one captioned knob: the equaliser and the
// saturation panel share it.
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

void stylePanel (juce::GroupComponent& group, const juce::String& title)
{
    group.setText (title);
    group.setColour (juce::GroupComponent::textColourId, kBeniro);
    group.setColour (juce::GroupComponent::outlineColourId, kLine);
}

void styleToggle (juce::ToggleButton& toggle, const juce::String& text)
{
    toggle.setButtonText (text);
    toggle.setColour (juce::ToggleButton::textColourId, kInk);
    toggle.setColour (juce::ToggleButton::tickColourId, kBeniro);
    toggle.setColour (juce::ToggleButton::tickDisabledColourId, kLine);
}
} // namespace

//==============================================================================
// The framework resolves every font through the default look and feel, not through the
// look and feel of the component being painted, so a per-editor look and feel cannot change
// the face of texts that the framework's own drawing code creates (toggle texts, panel
// titles). The embedded face therefore becomes the default sans-serif face of the default
// look and feel for as long as any editor is open, and is removed with the last one.
class VelunoraAudioProcessorEditor::DefaultTypeface
{
public:
    DefaultTypeface()
        : typeface (juce::Typeface::createSystemTypefaceFor (BinaryData::VLPGothicsubset_ttf, static_cast<size_t> (BinaryData::VLPGothicsubset_ttfSize)))
    {
        // A face that failed to load has no name; the system face is better than no text.
        if (typeface == nullptr || typeface->getName().isEmpty())
            return;

        lookAndFeel = &juce::LookAndFeel::getDefaultLookAndFeel();
        lookAndFeel->setDefaultSansSerifTypeface (typeface);
    }

    ~DefaultTypeface()
    {
        if (auto* installedOn = lookAndFeel.get())
            installedOn->setDefaultSansSerifTypeface (nullptr);
    }

private:
    juce::Typeface::Ptr typeface;
    juce::WeakReference<juce::LookAndFeel> lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE (DefaultTypeface)
};

//==============================================================================
VelunoraAudioProcessorEditor::VelunoraAudioProcessorEditor (VelunoraAudioProcessor& p)
    : AudioProcessorEditor (p)
    , processorRef (p)
{
    logo = juce::ImageCache::getFromMemory (BinaryData::velunoratransparent_png, BinaryData::velunoratransparent_pngSize);

    grLabel.setText ("GR", juce::dontSendNotification);
    grLabel.setColour (juce::Label::textColourId, kInk2);
    addAndMakeVisible (grLabel);
    addAndMakeVisible (grMeter);

    stylePanel (eqGroup, "Equalizer");
    addAndMakeVisible (eqGroup);
    stylePanel (compGroup, "Compressor");
    addAndMakeVisible (compGroup);
    stylePanel (satGroup, "Saturation");
    addAndMakeVisible (satGroup);

    styleToggle (toneOn, "On");
    addAndMakeVisible (toneOn);
    setupRotary (*this, toneKnob, toneLabel, utf8 ("音色"));

    styleToggle (compOn, "On");
    addAndMakeVisible (compOn);
    setupRotary (*this, amountKnob, amountLabel, utf8 ("圧縮"));
    setupRotary (*this, makeupKnob, makeupLabel, utf8 ("音圧"));

    styleToggle (satOn, "On");
    addAndMakeVisible (satOn);
    setupRotary (*this, warmthKnob, warmthLabel, utf8 ("温かみ"));

    detailsButton.setClickingTogglesState (true);
    detailsButton.setColour (juce::TextButton::buttonColourId, kLine);
    detailsButton.setColour (juce::TextButton::textColourOffId, kInk);
    detailsButton.setColour (juce::TextButton::textColourOnId, kBeniro);
    detailsButton.onClick = [this]
    { applyDetailsState(); };
    addAndMakeVisible (detailsButton);

    detailsViewport.setViewedComponent (&detailsContent, false);
    detailsViewport.setScrollBarsShown (true, false, false, false);
    addChildComponent (detailsViewport);

    stylePanel (inGroup, "IN");
    detailsContent.addAndMakeVisible (inGroup);
    stylePanel (compDetailsGroup, "Compressor");
    detailsContent.addAndMakeVisible (compDetailsGroup);
    stylePanel (satDetailsGroup, "Saturation");
    detailsContent.addAndMakeVisible (satDetailsGroup);
    stylePanel (outGroup, "OUT");
    detailsContent.addAndMakeVisible (outGroup);

    setupCombo (detailsContent, ratioBox, ratioLabel, utf8 ("硬さ"), ParamIDs::compRatio);
    setupSlider (detailsContent, scHpfSlider, scHpfLabel, "SC HPF");
    setupSlider (detailsContent, mixSlider, mixLabel, "Mix");
    setupCombo (detailsContent, typeBox, typeLabel, "Type", ParamIDs::satType);
    styleToggle (preOn, utf8 ("前処理"));
    detailsContent.addAndMakeVisible (preOn);
    setupSlider (detailsContent, outGainSlider, outGainLabel, utf8 ("出力"));
    styleToggle (limiterOn, utf8 ("保護リミッタ"));
    detailsContent.addAndMakeVisible (limiterOn);
    setupSlider (detailsContent, ceilingSlider, ceilingLabel, utf8 ("天井"));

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
}

//==============================================================================
void VelunoraAudioProcessorEditor::setupRotary (juce::Component& parent, juce::Slider& slider, juce::Label& label, const juce::String& text)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 18);
    slider.setColour (juce::Slider::rotarySliderFillColourId, kBeniro);
    slider.setColour (juce::Slider::thumbColourId, kInk);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, kLine);
    slider.setColour (juce::Slider::textBoxTextColourId, kInk);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    parent.addAndMakeVisible (slider);

    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, kInk);
    parent.addAndMakeVisible (label);
}

void VelunoraAudioProcessorEditor::setupSlider (juce::Component& parent, juce::Slider& slider, juce::Label& label, const juce::String& text)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 20);
    slider.setColour (juce::Slider::thumbColourId, kBeniro);
    slider.setColour (juce::Slider::trackColourId, kBeniro.withAlpha (static_cast<juce::uint8> (0x8C)));
    slider.setColour (juce::Slider::backgroundColourId, kLine);
    slider.setColour (juce::Slider::textBoxTextColourId, kInk);
    slider.setColour (juce::Slider::textBoxOutlineColourId, kLine);
    parent.addAndMakeVisible (slider);

    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, kInk2);
    parent.addAndMakeVisible (label);
}

void VelunoraAudioProcessorEditor::setupCombo (juce::Component& parent, juce::ComboBox& box, juce::Label& label, const juce::String& text, const char* parameterID)
{
    // A missing or non-choice parameter leaves the box empty rather than failing.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processorRef.apvts.getParameter (parameterID)))
        box.addItemList (choice->choices, 1);

    box.setColour (juce::ComboBox::textColourId, kInk);
    box.setColour (juce::ComboBox::backgroundColourId, kLine);
    box.setColour (juce::ComboBox::outlineColourId, kLine);
    box.setColour (juce::ComboBox::arrowColourId, kBeniro);
    parent.addAndMakeVisible (box);

    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, kInk2);
    parent.addAndMakeVisible (label);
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

    setSize (getWidth(), detailsOpen ? kOpenHeight : kClosedHeight);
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
    g.fillAll (kSumi);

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

    g.setColour (kInk);
    g.setFont (font);
    g.drawText (name, juce::Rectangle<int> (x0 + h + 10, y, t + 8, h), juce::Justification::centredLeft, true);
}

void VelunoraAudioProcessorEditor::timerCallback()
{
    const auto reading = processorRef.getGainReductionDb();

    // Small movements would repaint 30 times a second for nothing visible.
    if (std::abs (reading - grMeter.displayedDb) > 0.05f)
    {
        grMeter.displayedDb = reading;
        grMeter.repaint();
    }
}

//==============================================================================
VelunoraAudioProcessorEditor::GrMeter::~GrMeter() = default;

void VelunoraAudioProcessorEditor::GrMeter::paint (juce::Graphics& g)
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
