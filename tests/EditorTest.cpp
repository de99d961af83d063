#include "EditorTestAccess.h"
#include "FrameworkAssertions.h"
#include "SystemMessageQueue.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Access = EditorTestAccess;
using Editor = VelunoraAudioProcessorEditor;

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

const juce::Colour sumi { 0xFF16140F };
const juce::Colour beniro { 0xFFEE6B54 };
const juce::Colour line { 0xFF342F26 };
const juce::Colour ink { 0xFFF1EAD8 };
const juce::Colour ink2 { 0xFFB0A795 };

/** Deletes an editor the way a host does: the processor forgets it first. */
struct HostDeleter
{
    void operator() (juce::AudioProcessorEditor* editor) const
    {
        editor->getAudioProcessor()->editorBeingDeleted (editor);
        delete editor;
    }
};

template <typename EditorType>
using HostedEditor = std::unique_ptr<EditorType, HostDeleter>;

struct Bounds
{
    const char* name;
    int x, y, width, height;
};

/** Delivers every message posted so far on this thread's queue, and whatever they post in turn
    until the queue is quiet.

    Emptying the system queue is not enough on Windows: the framework hands the system a message
    only when its own queue goes from empty to full, so a click that joins a queue another thread
    (the timer thread) has just filled waits for that thread's system message, which may still be
    on its way. A marker posted after everything else, and waited for, cannot be overtaken; if it
    never arrives, the queue itself is broken (a Wine without a display cannot create the window
    the framework posts through), and the test says so. */
void dispatchPendingMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered]
                                     { delivered->store (true); });

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (! delivered->load() && std::chrono::steady_clock::now() < giveUp)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

    ASSERT_TRUE (delivered->load()) << "the message queue did not deliver a posted message";

    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** Draws like the software renderer and also records, as text, every glyph it is asked to draw. */
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

#if JUCE_MAJOR_VERSION >= 8
    // JUCE 8 draws runs of the current font's own glyph indices; each is recorded as the character
    // the font maps to it.
    void drawGlyphs (juce::Span<const uint16_t> glyphs, juce::Span<const juce::Point<float>> positions, const juce::AffineTransform& transform) override
    {
        const auto face = getFont().getTypefacePtr();

        if (face != mappedFace)
        {
            mappedFace = face;
            characters.clear();
            for (juce::juce_wchar c = 0x20; c < 0x10000; ++c)
                if (const auto glyph = face->getNominalGlyphForCodepoint (c))
                    characters.emplace (*glyph, c);
        }

        for (const auto glyph : glyphs)
        {
            const auto found = characters.find (glyph);
            const auto c = found != characters.end() ? found->second : juce::juce_wchar (0xFFFD);

            // Spaces are left out, as the older renderer never draws them.
            if (! juce::CharacterFunctions::isWhitespace (c))
                drawn << juce::String::charToString (c);
        }

        LowLevelGraphicsSoftwareRenderer::drawGlyphs (glyphs, positions, transform);
    }

    juce::Typeface::Ptr mappedFace;
    std::map<uint32_t, juce::juce_wchar> characters; // the first character for each glyph
#else
    // The embedded face is a custom typeface, whose glyph numbers are the characters themselves.
    void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
    {
        drawn << juce::String::charToString (static_cast<juce::juce_wchar> (glyphNumber));
        LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }
#endif

    juce::String drawn;
};

struct Rendering
{
    juce::Image image;
    juce::String glyphs; // without spaces: the renderer is never asked to draw whitespace
};

Rendering render (juce::Component& component)
{
    Rendering result { juce::Image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true), {} };
    GlyphRecorder recorder (result.image);
    juce::Graphics g (recorder);
    component.paintEntireComponent (g, false);
    result.glyphs = recorder.drawn;
    return result;
}

float distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getFloatRed() - b.getFloatRed()) + std::abs (a.getFloatGreen() - b.getFloatGreen()) + std::abs (a.getFloatBlue() - b.getFloatBlue());
}

/** Light pixels (text in the cream ink colours) inside an area drawn over the dark background. */
int countLightPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() > 0.45f)
                ++count;
    return count;
}

/** A height limit that never limits. */
int unlimitedHeight() { return std::numeric_limits<int>::max(); }

class EditorTest : public testing::Test
{
protected:
    // The layout under test must not depend on the display the tests happen to run on.
    EditorTest() { editor->setHeightLimitSource (unlimitedHeight); }

    Editor& editorRef() { return *editor; }

    juce::Component& child (const char* id)
    {
        auto* component = Access::find (*editor, id);
        EXPECT_NE (component, nullptr) << id;
        return component != nullptr ? *component : static_cast<juce::Component&> (*editor);
    }

    juce::TextButton& detailsButton() { return dynamic_cast<juce::TextButton&> (child ("detailsButton")); }
    juce::Viewport& detailsViewport() { return dynamic_cast<juce::Viewport&> (child ("detailsViewport")); }
    GainReductionMeter& grMeter() { return dynamic_cast<GainReductionMeter&> (child ("grMeter")); }

    /** A real click: the button posts it to itself and handles it on the message thread. */
    void clickDetails()
    {
        detailsButton().triggerClick();
        dispatchPendingMessages();
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.apvts.getParameter (id); }
    float raw (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    void setFromHost (const char* id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    VelunoraAudioProcessor processor;
    HostedEditor<Editor> editor { dynamic_cast<Editor*> (processor.createEditorIfNeeded()) };
};

//==============================================================================
TEST_F (EditorTest, ChildrenAreAddedInPaintOrderAndOnlyTheViewportIsHidden)
{
    const std::pair<juce::Component*, std::vector<const char*>> parents[] = {
        { editor.get(), { "grLabel", "grMeter", "eqGroup", "compGroup", "satGroup", "toneOn", "toneKnob", "toneLabel", "compOn", "amountKnob", "amountLabel", "makeupKnob", "makeupLabel", "satOn", "warmthKnob", "warmthLabel", "detailsButton", "detailsViewport" } },
        { &child ("detailsContent"), { "inGroup", "compDetailsGroup", "satDetailsGroup", "outGroup", "ratioBox", "ratioLabel", "scHpfSlider", "scHpfLabel", "mixSlider", "mixLabel", "typeBox", "typeLabel", "preOn", "outGainSlider", "outGainLabel", "limiterOn", "ceilingSlider", "ceilingLabel" } },
    };

    for (const auto& [parent, names] : parents)
    {
        ASSERT_EQ (parent->getNumChildComponents(), static_cast<int> (names.size()));

        for (size_t i = 0; i < names.size(); ++i)
        {
            auto* expected = &child (names[i]);
            EXPECT_EQ (parent->getChildComponent (static_cast<int> (i)), expected) << names[i];
            EXPECT_EQ (expected->isVisible(), expected != &child ("detailsViewport")) << names[i];
        }
    }

    EXPECT_EQ (detailsViewport().getViewedComponent(), &child ("detailsContent"));
}

TEST_F (EditorTest, MainLayoutMatchesTheBoundsTableAt440By540)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 440);
    EXPECT_EQ (editor->getHeight(), 540);
    EXPECT_EQ (Access::headerArea (*editor), juce::Rectangle<int> (14, 14, 412, 44));

    const Bounds table[] = {
        { "eqGroup", 14, 70, 412, 116 },
        { "toneOn", 32, 122, 64, 24 },
        { "toneLabel", 102, 94, 312, 16 },
        { "toneKnob", 199, 110, 118, 64 },
        { "compGroup", 14, 196, 412, 158 },
        { "grLabel", 26, 322, 28, 20 },
        { "grMeter", 54, 322, 360, 20 },
        { "compOn", 28, 255, 56, 24 },
        { "amountLabel", 86, 220, 164, 16 },
        { "amountKnob", 118, 238, 100, 74 },
        { "makeupLabel", 250, 220, 164, 16 },
        { "makeupKnob", 282, 238, 100, 74 },
        { "satGroup", 14, 364, 412, 116 },
        { "satOn", 32, 416, 64, 24 },
        { "warmthLabel", 102, 388, 312, 16 },
        { "warmthKnob", 199, 404, 118, 64 },
        { "detailsButton", 14, 490, 412, 26 },
    };

    for (const auto& row : table)
        EXPECT_EQ (child (row.name).getBounds(), juce::Rectangle<int> (row.x, row.y, row.width, row.height)) << row.name;
}

TEST_F (EditorTest, OpenDetailsLayOutTheViewportAndItsContent)
{
    clickDetails();
    ASSERT_EQ (editor->getHeight(), 940);

    // 412 less the default look's 8-pixel scroll bar.
    EXPECT_EQ (child ("detailsViewport").getBounds(), juce::Rectangle<int> (14, 524, 412, 402));
    EXPECT_EQ (child ("detailsContent").getWidth(), 404);
    EXPECT_EQ (child ("detailsContent").getHeight(), 400);

    const Bounds table[] = {
        { "inGroup", 0, 0, 404, 64 },
        { "preOn", 12, 26, 380, 24 },
        { "compDetailsGroup", 0, 72, 404, 120 },
        { "ratioLabel", 10, 96, 96, 28 },
        { "ratioBox", 108, 99, 284, 22 },
        { "scHpfLabel", 10, 124, 96, 28 },
        { "scHpfSlider", 108, 127, 284, 22 },
        { "mixLabel", 10, 152, 96, 28 },
        { "mixSlider", 108, 155, 284, 22 },
        { "satDetailsGroup", 0, 200, 404, 64 },
        { "typeLabel", 10, 224, 96, 28 },
        { "typeBox", 108, 227, 284, 22 },
        { "outGroup", 0, 272, 404, 120 },
        { "outGainLabel", 10, 296, 96, 28 },
        { "outGainSlider", 108, 299, 284, 22 },
        { "limiterOn", 12, 326, 380, 24 },
        { "ceilingLabel", 10, 352, 96, 28 },
        { "ceilingSlider", 108, 355, 284, 22 },
    };

    for (const auto& row : table)
    {
        auto& component = child (row.name);
        EXPECT_EQ (component.getParentComponent(), &child ("detailsContent")) << row.name;
        EXPECT_EQ (component.getBounds(), juce::Rectangle<int> (row.x, row.y, row.width, row.height)) << row.name;
    }
}

TEST_F (EditorTest, SmallHostSizesGiveNoNegativeSizesAndKnobsShrinkToTheirCells)
{
    struct Size
    {
        int width, height;
    };

    const Size sizes[] = { { 0, 0 }, { 10, 10 }, { 27, 27 }, { 60, 200 }, { 120, 90 }, { 200, 540 }, { 440, 100 } };

    std::function<void (juce::Component&)> checkTree = [&] (juce::Component& component)
    {
        EXPECT_GE (component.getWidth(), 0) << component.getName();
        EXPECT_GE (component.getHeight(), 0) << component.getName();
        for (auto* c : component.getChildren())
            checkTree (*c);
    };

    for (const bool open : { false, true })
    {
        if (open)
            clickDetails();

        for (const auto& size : sizes)
        {
            SCOPED_TRACE (juce::String (size.width) + " x " + juce::String (size.height) + (open ? " open" : " closed"));
            editor->setSize (size.width, size.height);
            checkTree (*editor);
            checkTree (child ("detailsContent"));
        }
    }

    // At 200 wide the knob cells are narrower than the knobs: the eq cell is
    // 200 - 28 - 24 - 76 = 72 wide, the compressor columns (200 - 28 - 24 - 60) / 2 = 44.
    editor->setSize (200, 540);
    EXPECT_EQ (child ("toneKnob").getBounds(), juce::Rectangle<int> (102, 110, 72, 64));
    EXPECT_EQ (child ("amountKnob").getBounds(), juce::Rectangle<int> (86, 238, 44, 74));
    EXPECT_EQ (child ("makeupKnob").getBounds(), juce::Rectangle<int> (130, 238, 44, 74));

    // A viewport narrower than 200 plus the scroll bar still gets 200 of content, scrolled
    // vertically only.
    editor->setSize (150, 940);
    auto& viewport = detailsViewport();
    EXPECT_EQ (viewport.getWidth(), 122);
    EXPECT_EQ (child ("detailsContent").getWidth(), 200);
    EXPECT_FALSE (viewport.getHorizontalScrollBar().isVisible());
}

TEST_F (EditorTest, OpenEditorKeepsWithinItsHeightLimitAndItsDetailsScrollToTheOutSection)
{
    struct LimitRow
    {
        int limit, openHeight;
    };

    // Full height wherever it fits; never below 662, which leaves the details viewport room for
    // its tallest panel (120).
    const LimitRow rows[] = { { 100000, 940 }, { 941, 940 }, { 940, 940 }, { 939, 939 }, { 768, 768 }, { 700, 700 }, { 662, 662 }, { 661, 662 }, { 540, 662 }, { 0, 662 }, { -50, 662 } };

    auto& viewport = detailsViewport();

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("limit " + juce::String (row.limit));
        editor->setHeightLimitSource ([limit = row.limit]
                                      { return limit; });

        clickDetails();
        EXPECT_EQ (editor->getWidth(), 440);
        EXPECT_EQ (editor->getHeight(), row.openHeight);
        EXPECT_EQ (viewport.getBounds(), juce::Rectangle<int> (14, 524, 412, row.openHeight - 538));

        clickDetails();
        EXPECT_EQ (editor->getHeight(), 540);
    }

    editor->setHeightLimitSource ([]
                                  { return 700; });
    clickDetails();
    ASSERT_LE (editor->getHeight(), 700);

    auto& content = child ("detailsContent");
    auto& out = child ("outGroup");
    EXPECT_LT (viewport.getHeight(), content.getHeight());
    EXPECT_TRUE (viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE (viewport.getViewArea().contains (out.getBounds()));

    viewport.getVerticalScrollBar().scrollToBottom (juce::sendNotificationSync);
    EXPECT_TRUE (viewport.getViewArea().contains (out.getBounds()));

    // The OUT section's last control is then inside the editor.
    const auto ceiling = editor->getLocalArea (&content, child ("ceilingSlider").getBounds());
    EXPECT_TRUE (editor->getLocalBounds().contains (ceiling)) << ceiling.toString();
}

TEST_F (EditorTest, OpenDetailsKeepTheStandaloneWindowOnA1366By768ScreenWhenItIsAtTheTop)
{
    // The standalone window as the framework builds it: its own title bar and a one-pixel border
    // around its content, which holds the input-muted notice (30) above the editor. It sits at
    // the top of the screen, where the open editor has the least room.
    const juce::Rectangle<int> display (0, 0, 1366, 768);
    juce::DocumentWindow window ("Velunora", juce::Colours::black, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
    juce::Component content;
    content.addAndMakeVisible (editorRef());
    editor->setTopLeftPosition (0, 30);
    content.setSize (editor->getWidth(), 30 + editor->getHeight());
    window.setContentNonOwned (&content, true);
    window.setTopLeftPosition (462, 0);
    ASSERT_EQ (window.getHeight() - editor->getHeight(), 1 + window.getTitleBarHeight() + 30 + 1);

    editor->setHeightLimitSource ([&]
                                  { return Editor::heightBelowTopEdge (display, window.getBounds(), editor->getScreenBounds()); });
    clickDetails();

    // The content follows the editor, as the framework's does; the window ends exactly at the
    // bottom of the screen, border included.
    content.setSize (editor->getWidth(), 30 + editor->getHeight());
    EXPECT_EQ (window.getBounds().getBottom(), display.getBottom()) << window.getBounds().toString();
    EXPECT_EQ (editor->getHeight(), 768 - (1 + window.getTitleBarHeight() + 30) - 1);

    clickDetails();
    content.setSize (editor->getWidth(), 30 + editor->getHeight());
    EXPECT_EQ (editor->getHeight(), 540);
    content.removeChildComponent (&editorRef());
}

TEST (EditorRoom, IsTheRoomBelowTheEditorsTopLessWhatItsWindowPutsBelowIt)
{
    struct Row
    {
        const char* what;
        juce::Rectangle<int> display, window, editor;
        int room;
    };

    const Row rows[] = {
        // The standalone window's one-pixel border below the editor.
        { "standalone at the top", { 0, 0, 1366, 768 }, { 462, 0, 442, 598 }, { 463, 57, 440, 540 }, 710 },
        { "standalone lower down", { 0, 0, 1366, 768 }, { 462, 100, 442, 598 }, { 463, 157, 440, 540 }, 610 },
        // A plug-in window whose editor reaches its bottom edge, on a display with a panel above.
        { "host window flush", { 0, 27, 1920, 1053 }, { 300, 27, 440, 565 }, { 300, 52, 440, 540 }, 1028 },
        // A native frame of 4 below the content.
        { "native frame", { 0, 0, 1366, 768 }, { 0, 0, 448, 573 }, { 4, 29, 440, 540 }, 735 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (Editor::heightBelowTopEdge (row.display, row.window, row.editor), row.room);

        // An editor of that height keeps its window on the display.
        const auto grownWindowBottom = row.window.getBottom() + (row.room - row.editor.getHeight());
        EXPECT_EQ (grownWindowBottom, row.display.getBottom());
    }
}

TEST_F (EditorTest, WithoutALimitOfItsOwnTheEditorTakesTheMainDisplaysUserArea)
{
    editor->setHeightLimitSource (nullptr);
    clickDetails();

    // Off screen, the main display's user area limits the height; with no display at all,
    // nothing does.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto expected = display == nullptr ? 940 : std::clamp (display->userArea.getHeight(), 662, 940);
    EXPECT_EQ (editor->getHeight(), expected);
}

TEST_F (EditorTest, DetailsButtonTogglesBetweenClosedAndOpen)
{
    auto& button = detailsButton();
    auto& viewport = detailsViewport();
    const auto closedText = utf8 ("詳細 ▾");
    const auto openText = utf8 ("詳細 ▴");

    EXPECT_EQ (editor->getHeight(), 540);
    EXPECT_FALSE (viewport.isVisible());
    EXPECT_EQ (button.getButtonText(), closedText);

    clickDetails();
    EXPECT_TRUE (Access::detailsOpen (*editor));
    EXPECT_EQ (editor->getHeight(), 940);
    EXPECT_TRUE (viewport.isVisible());
    EXPECT_EQ (button.getButtonText(), openText);
    const auto openBounds = viewport.getBounds();

    clickDetails();
    EXPECT_FALSE (Access::detailsOpen (*editor));
    EXPECT_EQ (editor->getHeight(), 540);
    EXPECT_FALSE (viewport.isVisible());
    EXPECT_EQ (button.getButtonText(), closedText);
    EXPECT_EQ (viewport.getBounds(), openBounds);
    EXPECT_EQ (editor->getWidth(), 440);

    // No parameter remembers the state: the next editor starts closed even if this one was open.
    clickDetails();
    editor.reset();
    editor.reset (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
    EXPECT_EQ (editor->getHeight(), 540);
    EXPECT_EQ (detailsButton().getButtonText(), closedText);
}

//==============================================================================
TEST_F (EditorTest, EveryControlShowsThePaletteColoursOfItsStyle)
{
    struct ColourRow
    {
        const char* control;
        int colourId;
        juce::Colour expected;
    };

    const auto transparent = juce::Colours::transparentBlack;
    const auto track = beniro.withAlpha (static_cast<juce::uint8> (0x8C));

    // One main and one details control of each style, and every caption colour.
    const ColourRow rows[] = {
        { "eqGroup", juce::GroupComponent::textColourId, beniro },
        { "eqGroup", juce::GroupComponent::outlineColourId, line },
        { "outGroup", juce::GroupComponent::textColourId, beniro },
        { "outGroup", juce::GroupComponent::outlineColourId, line },
        { "compOn", juce::ToggleButton::textColourId, ink },
        { "compOn", juce::ToggleButton::tickColourId, beniro },
        { "compOn", juce::ToggleButton::tickDisabledColourId, line },
        { "limiterOn", juce::ToggleButton::textColourId, ink },
        { "limiterOn", juce::ToggleButton::tickColourId, beniro },
        { "limiterOn", juce::ToggleButton::tickDisabledColourId, line },
        { "makeupKnob", juce::Slider::rotarySliderFillColourId, beniro },
        { "makeupKnob", juce::Slider::thumbColourId, ink },
        { "makeupKnob", juce::Slider::rotarySliderOutlineColourId, line },
        { "makeupKnob", juce::Slider::textBoxTextColourId, ink },
        { "makeupKnob", juce::Slider::textBoxOutlineColourId, transparent },
        { "ceilingSlider", juce::Slider::thumbColourId, beniro },
        { "ceilingSlider", juce::Slider::trackColourId, track },
        { "ceilingSlider", juce::Slider::backgroundColourId, line },
        { "ceilingSlider", juce::Slider::textBoxTextColourId, ink },
        { "ceilingSlider", juce::Slider::textBoxOutlineColourId, line },
        { "typeBox", juce::ComboBox::textColourId, ink },
        { "typeBox", juce::ComboBox::backgroundColourId, line },
        { "typeBox", juce::ComboBox::outlineColourId, line },
        { "typeBox", juce::ComboBox::arrowColourId, beniro },
        { "detailsButton", juce::TextButton::buttonColourId, line },
        { "detailsButton", juce::TextButton::textColourOffId, ink },
        { "detailsButton", juce::TextButton::textColourOnId, beniro },
        // The framework draws a button's outline in the combo-box outline colour; the details
        // button keeps the framework's own.
        { "detailsButton", juce::ComboBox::outlineColourId, juce::LookAndFeel_V4().findColour (juce::ComboBox::outlineColourId) },
        { "grLabel", juce::Label::textColourId, ink2 },
        { "warmthLabel", juce::Label::textColourId, ink },
        { "typeLabel", juce::Label::textColourId, ink2 },
        { "mixLabel", juce::Label::textColourId, ink2 },
    };

    for (const auto& row : rows)
        EXPECT_EQ (child (row.control).findColour (row.colourId), row.expected) << row.control << ", colour 0x" << juce::String::toHexString (row.colourId);

    // The value boxes are labels the framework makes from the slider's colours when it builds
    // them, so they show whether the colours were in place by then.
    const auto valueBox = [this] (const char* slider) -> juce::Label&
    {
        for (auto* c : child (slider).getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (c))
                return *label;

        ADD_FAILURE() << slider << " has no value box";
        return dynamic_cast<juce::Label&> (child ("grLabel"));
    };

    EXPECT_EQ (valueBox ("makeupKnob").findColour (juce::Label::textColourId), ink);
    EXPECT_EQ (valueBox ("makeupKnob").findColour (juce::Label::outlineColourId), transparent);
    EXPECT_EQ (valueBox ("ceilingSlider").findColour (juce::Label::textColourId), ink);
    EXPECT_EQ (valueBox ("ceilingSlider").findColour (juce::Label::outlineColourId), line);
}

TEST_F (EditorTest, ComboBoxesListTheChoicesAndFollowTheirParameters)
{
    struct ComboRow
    {
        const char* box;
        const char* id;
        std::vector<const char*> items;
    };

    const ComboRow rows[] = {
        { "ratioBox", ParamIDs::compRatio, { "2:1", "4:1", "10:1" } },
        { "typeBox", ParamIDs::satType, { "Triode", "Pentode" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.box);
        auto& box = dynamic_cast<juce::ComboBox&> (child (row.box));
        const auto count = static_cast<int> (row.items.size());
        ASSERT_EQ (box.getNumItems(), count);

        for (int i = 0; i < count; ++i)
        {
            EXPECT_EQ (box.getItemId (i), i + 1);
            EXPECT_EQ (box.getItemText (i), juce::String (row.items[static_cast<size_t> (i)]));
        }

        for (int k = count; k >= 1; --k)
        {
            box.setSelectedId (k, juce::sendNotificationSync);
            EXPECT_EQ (raw (row.id), static_cast<float> (k - 1)) << "item " << k;
        }

        for (int index = 0; index < count; ++index)
        {
            setFromHost (row.id, static_cast<float> (index));
            EXPECT_EQ (box.getSelectedId(), index + 1) << "choice " << index;
        }
    }
}

TEST_F (EditorTest, ComboForAMissingOrNonChoiceParameterStaysEmpty)
{
    for (const auto* id : { "no_such_parameter", ParamIDs::compAmount })
    {
        SCOPED_TRACE (id);
        juce::Component parent;
        juce::ComboBox box;
        juce::Label caption;
        Access::setupCombo (*editor, parent, box, caption, "Caption", id);

        EXPECT_EQ (box.getNumItems(), 0);
        EXPECT_EQ (box.getParentComponent(), &parent);
        EXPECT_TRUE (box.isVisible());
        EXPECT_EQ (caption.getText(), "Caption");
        EXPECT_EQ (caption.getParentComponent(), &parent);
    }
}

TEST_F (EditorTest, SlidersAndTogglesFollowTheirParametersBothWays)
{
    struct SliderRow
    {
        const char* control;
        const char* id;
        float fromControl, fromHost; // on each parameter's step grid
    };

    const SliderRow sliders[] = {
        { "toneKnob", ParamIDs::toneTilt, 12.3f, 77.7f },
        { "amountKnob", ParamIDs::compAmount, 80.0f, 5.5f },
        { "makeupKnob", ParamIDs::compMake, 60.1f, 0.0f },
        { "warmthKnob", ParamIDs::satWarmth, 99.9f, 42.0f },
        { "scHpfSlider", ParamIDs::compScHpf, 120.0f, 10.0f },
        { "mixSlider", ParamIDs::compMix, 33.3f, 70.0f },
        { "outGainSlider", ParamIDs::outGain, -12.5f, 6.0f },
        { "ceilingSlider", ParamIDs::outCeiling, -2.5f, -0.3f },
    };

    // Values pass through the normalised range in float, hence a tolerance well below a step.
    constexpr double tolerance = 1.0e-3;

    for (const auto& row : sliders)
    {
        SCOPED_TRACE (row.control);
        auto& slider = dynamic_cast<juce::Slider&> (child (row.control));
        slider.setValue (row.fromControl, juce::sendNotificationSync);
        EXPECT_NEAR (raw (row.id), row.fromControl, tolerance);

        setFromHost (row.id, row.fromHost);
        EXPECT_NEAR (slider.getValue(), row.fromHost, tolerance);
    }

    const std::pair<const char*, const char*> toggles[] = {
        { "toneOn", ParamIDs::toneOn },
        { "compOn", ParamIDs::compOn },
        { "satOn", ParamIDs::satOn },
        { "preOn", ParamIDs::preOn },
        { "limiterOn", ParamIDs::outLimiter },
    };

    for (const auto& [control, id] : toggles)
    {
        SCOPED_TRACE (control);
        auto& toggle = dynamic_cast<juce::ToggleButton&> (child (control));
        const bool initial = toggle.getToggleState();
        EXPECT_EQ (raw (id) > 0.5f, initial);

        toggle.setToggleState (! initial, juce::sendNotification);
        EXPECT_EQ (raw (id) > 0.5f, ! initial);

        setFromHost (id, initial ? 1.0f : 0.0f);
        EXPECT_EQ (toggle.getToggleState(), initial);
    }
}

//==============================================================================
TEST_F (EditorTest, MeterDrawsTheBarToTwelveDbAndTheValueWithOneDecimal)
{
    struct MeterRow
    {
        float db;
        int barColumns; // of the 360-pixel meter
        const char* text;
    };

    const MeterRow rows[] = {
        { 0.0f, 0, "0.0 dB" },
        { 0.012f, 0, "0.0 dB" }, // a fraction of 0.001 is still no bar
        { 6.0f, 180, "6.0 dB" },
        { 3.24f, 97, "3.2 dB" }, // 3.24 / 12 x 360 = 97.2
        { 12.0f, 360, "12.0 dB" },
        { 15.0f, 360, "15.0 dB" },
        { -0.5f, 0, "-0.5 dB" },
    };

    auto& meter = grMeter();
    ASSERT_EQ (meter.getWidth(), 360);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        meter.displayedDb = row.db;
        const auto rendering = render (meter);

        // Row 2 is above the 11-pixel text, so only bar and background are there. A pixel counts
        // as bar when it is nearer the accent than the background; the bar's right edge falls on
        // whole pixels except for 3.24 dB, hence one column of tolerance.
        int columns = 0;
        for (int x = 0; x < meter.getWidth(); ++x)
        {
            const auto pixel = rendering.image.getPixelAt (x, 2);
            if (distance (pixel, beniro) < distance (pixel, line))
                ++columns;
        }

        EXPECT_NEAR (columns, row.barColumns, 1);
        EXPECT_EQ (rendering.glyphs, juce::String (row.text).removeCharacters (" "));
    }

    // Not a number: background only.
    meter.displayedDb = std::numeric_limits<float>::quiet_NaN();
    const auto rendering = render (meter);
    for (int x = 0; x < meter.getWidth(); ++x)
        EXPECT_LT (distance (rendering.image.getPixelAt (x, 2), line), 0.05f) << x;
}

TEST_F (EditorTest, TimerShowsAReadingOnlyWhenItMovedMoreThanTheThreshold)
{
    struct Tick
    {
        float reading, shown;
    };

    // A slow drift in 0.03 dB steps updates every second tick; exactly 0.05 dB is not enough.
    const Tick ticks[] = {
        { 0.05f, 0.0f },
        { 0.03f, 0.0f },
        { 0.06f, 0.06f },
        { 0.09f, 0.06f },
        { 0.12f, 0.12f },
        { 6.0f, 6.0f },
        { 5.96f, 6.0f },
        { 6.04f, 6.0f },
        { -0.5f, -0.5f },
        { std::numeric_limits<float>::quiet_NaN(), -0.5f },
    };

    auto& meter = grMeter();
    EXPECT_EQ (meter.displayedDb, 0.0f);

    for (const auto& tick : ticks)
    {
        Access::publishGainReduction (processor, tick.reading);
        Access::tickTimer (*editor);
        EXPECT_EQ (meter.displayedDb, tick.shown) << "reading " << tick.reading;
    }
}

//==============================================================================
TEST_F (EditorTest, EveryCaptionCharacterHasAnOutlineInTheFaceTextIsDrawnWith)
{
    const char* captions[] = { "音色", "圧縮", "音圧", "温かみ", "詳細 ▾", "詳細 ▴", "硬さ", "前処理", "出力", "保護リミッタ", "天井", "オフ", "SC HPF 0.0 dB %" };

    // The face every default font resolves to while an editor is open.
    auto face = juce::Font (15.0f).getTypefacePtr();
    ASSERT_NE (face, nullptr);
    EXPECT_EQ (face->getName(), "VL PGothic");

    const auto hasOutline = [&face] (juce::juce_wchar c)
    {
        juce::Path outline;
#if JUCE_MAJOR_VERSION >= 8
        // Glyph numbers are the face's own; a character it lacks has none.
        if (const auto glyph = face->getNominalGlyphForCodepoint (c))
            face->getOutlineForGlyph (juce::TypefaceMetricsKind::legacy, static_cast<int> (*glyph), outline);
#else
        // The embedded face's glyph numbers are the characters themselves.
        face->getOutlineForGlyph (static_cast<int> (c), outline);
#endif
        return ! outline.isEmpty();
    };

    for (const auto* caption : captions)
    {
        for (const auto c : utf8 (caption))
        {
            if (c != ' ')
            {
                EXPECT_TRUE (hasOutline (c)) << caption << ": U+" << juce::String::toHexString (static_cast<int> (c));
            }
        }
    }

    // The check can fail: a character left out of the embedded face has no outline.
    EXPECT_FALSE (hasOutline (0x9B31));
}

TEST_F (EditorTest, CaptionsAreRenderedAsGlyphsNotBlanks)
{
    clickDetails();
    const auto rendering = render (*editor);

    for (const auto* caption : { "音色", "圧縮", "音圧", "温かみ", "詳細▴", "硬さ", "前処理", "出力", "保護リミッタ", "天井", "Equalizer", "GR", "Velunora" })
        EXPECT_TRUE (rendering.glyphs.contains (utf8 (caption))) << caption;

    // Ink where the captions are: a caption of missing glyphs would leave these areas dark.
    for (const auto* label : { "toneLabel", "amountLabel", "makeupLabel", "warmthLabel" })
    {
        const auto area = child (label).getBounds();
        EXPECT_GT (countLightPixels (rendering.image, area), 20) << label;
    }

    const auto contentOrigin = child ("detailsContent").getScreenPosition() - editor->getScreenPosition();
    for (const auto* label : { "ratioLabel", "outGainLabel", "ceilingLabel" })
    {
        const auto area = child (label).getBounds() + contentOrigin;
        EXPECT_GT (countLightPixels (rendering.image, area), 20) << label;
    }

    // The same count on a caption of characters the face lacks finds nothing, so the counts
    // above are about glyphs. JUCE 8 asserts while shaping text its face cannot show, which is
    // the very case made here.
    auto& toneLabel = dynamic_cast<juce::Label&> (child ("toneLabel"));
    toneLabel.setText (utf8 ("鬱鬱鬱"), juce::dontSendNotification);
    ExpectedFrameworkAssertions missingGlyphs ("juce_SimpleShapedText.cpp");
    EXPECT_EQ (countLightPixels (render (*editor).image, toneLabel.getBounds()), 0);
#if JUCE_MAJOR_VERSION >= 8
    EXPECT_GT (missingGlyphs.count(), 0);
#else
    EXPECT_EQ (missingGlyphs.count(), 0);
#endif
}

TEST (EditorTypeface, IsTheDefaultOnlyWhileAnEditorIsOpen)
{
    VelunoraAudioProcessor processor;
    const auto systemFace = juce::Font (15.0f).getTypefacePtr()->getName();
    ASSERT_NE (systemFace, "VL PGothic");

    {
        HostedEditor<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        EXPECT_EQ (juce::Font (15.0f).getTypefacePtr()->getName(), "VL PGothic");
    }

    EXPECT_EQ (juce::Font (15.0f).getTypefacePtr()->getName(), systemFace);
}

//==============================================================================
TEST_F (EditorTest, HeaderKeepsTheNameInPlaceWhenTheLogoIsMissing)
{
    const auto& logo = Access::logo (*editor);
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), 1254);
    EXPECT_EQ (logo.getHeight(), 1254);
    EXPECT_TRUE (logo.hasAlphaChannel());
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0);

    const auto header = Access::headerArea (*editor);
    const auto withLogo = render (*editor).image;
    Access::logo (*editor) = juce::Image();
    const auto withoutLogo = render (*editor).image;

    // Only a square of at most the header's height changes, and the name is still there.
    juce::Rectangle<int> changed;
    for (int y = 0; y < editor->getHeight(); ++y)
        for (int x = 0; x < editor->getWidth(); ++x)
            if (withLogo.getPixelAt (x, y) != withoutLogo.getPixelAt (x, y))
                changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : changed.getUnion ({ x, y, 1, 1 });

    EXPECT_FALSE (changed.isEmpty());
    EXPECT_TRUE (header.contains (changed)) << changed.toString();
    EXPECT_LE (changed.getWidth(), header.getHeight());
    EXPECT_LE (changed.getHeight(), header.getHeight());
    EXPECT_GT (countLightPixels (withoutLogo, header), 50);

    for (int y = changed.getY(); y < changed.getBottom(); ++y)
        for (int x = changed.getX(); x < changed.getRight(); ++x)
            EXPECT_EQ (withoutLogo.getPixelAt (x, y), sumi) << x << ", " << y;

    // Before any layout there is no header: the editor paints its background only.
    Access::setHeaderArea (*editor, {});
    juce::Image own (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g (own);
        editor->paint (g);
    }
    for (int y = 0; y < own.getHeight(); y += 7)
        for (int x = 0; x < own.getWidth(); x += 7)
            ASSERT_EQ (own.getPixelAt (x, y), sumi) << x << ", " << y;
}

//==============================================================================
TEST (EditorLifetime, EditorsComeAndGoConcurrentlyWithAudioParameterAndStateThreads)
{
    VelunoraAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    // Two saved states to restore in turn, taken before any thread starts.
    juce::MemoryBlock defaults, changed;
    processor.getStateInformation (defaults);
    TestSignals::setParameter (processor, ParamIDs::compAmount, 90.0f);
    TestSignals::setParameter (processor, ParamIDs::satType, 1.0f);
    TestSignals::setParameter (processor, ParamIDs::outLimiter, 0.0f);
    processor.getStateInformation (changed);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, changes { 0 };
    std::thread audio ([&]
                       {
                           auto buffer = TestSignals::sine (2, 256, 48000.0, 220.0, 0.5f);
                           juce::MidiBuffer midi;
                           while (! stop.load())
                           {
                               processor.processBlock (buffer, midi);
                               blocks.fetch_add (1);
                           } });

    // What a host's automation or state-recall thread does; the attachments deliver to the
    // editor asynchronously on the message thread.
    std::thread host ([&]
                      {
                          juce::Random random (5);
                          while (! stop.load())
                          {
                              for (const auto* id : ParamIDs::all)
                                  processor.apvts.getParameter (id)->setValueNotifyingHost (random.nextFloat());

                              const auto& state = random.nextBool() ? defaults : changed;
                              processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                              changes.fetch_add (1);
                              std::this_thread::yield();
                          } });

    for (int i = 0; i < 40; ++i)
    {
        HostedEditor<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());

        auto& velunoraEditor = dynamic_cast<Editor&> (*editor);
        Access::tickTimer (velunoraEditor);
        if (i % 8 == 0)
            render (*editor);
        dispatchPendingMessages();
    }

    stop.store (true);
    audio.join();
    host.join();
    dispatchPendingMessages();

    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (changes.load(), 0);

    for (const auto* id : ParamIDs::all)
    {
        auto* parameter = processor.apvts.getParameter (id);
        const auto value = processor.apvts.getRawParameterValue (id)->load();
        EXPECT_TRUE (std::isfinite (value)) << id;
        const auto& range = parameter->getNormalisableRange();
        EXPECT_TRUE (value >= range.start && value <= range.end) << id;
    }
}

TEST (EditorLifetime, OpensAfterReleaseResourcesAndWhenPreparedAtRateZero)
{
    struct Case
    {
        const char* name;
        std::function<void (VelunoraAudioProcessor&)> prepare;
    };
    const Case cases[] {
        { "never prepared", [] (VelunoraAudioProcessor&) {} },
        { "released", [] (VelunoraAudioProcessor& p)
          {
              p.prepareToPlay (48000.0, 512);
              p.releaseResources();
          } },
        { "rate 0", [] (VelunoraAudioProcessor& p)
          { p.prepareToPlay (0.0, 512); } },
        { "rate 0 and block 0", [] (VelunoraAudioProcessor& p)
          { p.prepareToPlay (0.0, 0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelunoraAudioProcessor processor;
        c.prepare (processor);

        HostedEditor<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto& velunoraEditor = dynamic_cast<Editor&> (*editor);
        Access::tickTimer (velunoraEditor);

        // The editor draws something, and its meter reads a finite value.
        const auto picture = render (*editor);
        EXPECT_GT (picture.image.getWidth(), 0);
        auto* meter = dynamic_cast<GainReductionMeter*> (Access::find (*editor, "grMeter"));
        ASSERT_NE (meter, nullptr);
        EXPECT_TRUE (std::isfinite (meter->displayedDb));
        dispatchPendingMessages();
    }
}

TEST (EditorLifetime, FrameworkShutsDownWithoutAssertionsOffTheMessageThreadAfterAnEditorClosed)
{
    // The framework shuts down once per process, so the probe runs the sequence in a process
    // of its own (see EditorShutdownProbe.cpp).
    juce::ChildProcess probe;
    ASSERT_TRUE (probe.start (VELUNORA_EDITOR_SHUTDOWN_PROBE_PATH, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));

    const auto output = probe.readAllProcessOutput();
    ASSERT_TRUE (probe.waitForProcessToFinish (60000));
    EXPECT_EQ (probe.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("0 assertion(s)")) << output;
}
} // namespace
