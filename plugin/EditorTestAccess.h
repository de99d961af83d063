#pragma once

#include "PluginEditor.h"

#include <utility>

/** Reaches into the editor and the processor for the tests and the editor snapshot tool.

    The meter shows what the compressor publishes, so these tools need to publish a reading
    without running audio through a compressor; they also inspect the editor's children by
    name. The plug-in itself never includes this header.
*/
struct EditorTestAccess
{
    using Editor = VelunoraAudioProcessorEditor;

    static void publishGainReduction (VelunoraAudioProcessor& processor, float db)
    {
        processor.chain.busCompressor.gainReductionDb.store (db);
    }

    /** One tick of the meter's refresh timer, run synchronously. */
    static void tickTimer (Editor& editor) { editor.timerCallback(); }

    static Editor::GrMeter& meter (Editor& editor) { return editor.grMeter; }
    static juce::TextButton& detailsButton (Editor& editor) { return editor.detailsButton; }
    static juce::Viewport& detailsViewport (Editor& editor) { return editor.detailsViewport; }
    static juce::Component& detailsContent (Editor& editor) { return editor.detailsContent; }
    static bool detailsOpen (const Editor& editor) { return editor.detailsOpen; }
    static juce::Rectangle<int> headerArea (const Editor& editor) { return editor.headerArea; }
    static void setHeaderArea (Editor& editor, juce::Rectangle<int> area) { editor.headerArea = area; }
    static juce::Image& logo (Editor& editor) { return editor.logo; }

    static void setupCombo (Editor& editor, juce::Component& parent, juce::ComboBox& box, juce::Label& label, const juce::String& text, const char* parameterID)
    {
        editor.setupCombo (parent, box, label, text, parameterID);
    }

    /** A child of the editor or of the details content, by its member name; nullptr if unknown. */
    static juce::Component* child (Editor& e, juce::StringRef name)
    {
        const std::pair<const char*, juce::Component*> children[] = {
            { "grLabel", &e.grLabel },
            { "grMeter", &e.grMeter },
            { "eqGroup", &e.eqGroup },
            { "compGroup", &e.compGroup },
            { "satGroup", &e.satGroup },
            { "toneOn", &e.toneOn },
            { "compOn", &e.compOn },
            { "satOn", &e.satOn },
            { "toneKnob", &e.toneKnob },
            { "amountKnob", &e.amountKnob },
            { "makeupKnob", &e.makeupKnob },
            { "warmthKnob", &e.warmthKnob },
            { "toneLabel", &e.toneLabel },
            { "amountLabel", &e.amountLabel },
            { "makeupLabel", &e.makeupLabel },
            { "warmthLabel", &e.warmthLabel },
            { "detailsButton", &e.detailsButton },
            { "detailsViewport", &e.detailsViewport },
            { "detailsContent", &e.detailsContent },
            { "compDetailsGroup", &e.compDetailsGroup },
            { "satDetailsGroup", &e.satDetailsGroup },
            { "inGroup", &e.inGroup },
            { "outGroup", &e.outGroup },
            { "preOn", &e.preOn },
            { "limiterOn", &e.limiterOn },
            { "ratioBox", &e.ratioBox },
            { "typeBox", &e.typeBox },
            { "ratioLabel", &e.ratioLabel },
            { "typeLabel", &e.typeLabel },
            { "scHpfSlider", &e.scHpfSlider },
            { "mixSlider", &e.mixSlider },
            { "outGainSlider", &e.outGainSlider },
            { "ceilingSlider", &e.ceilingSlider },
            { "scHpfLabel", &e.scHpfLabel },
            { "mixLabel", &e.mixLabel },
            { "outGainLabel", &e.outGainLabel },
            { "ceilingLabel", &e.ceilingLabel },
        };

        for (const auto& [memberName, component] : children)
            if (name == juce::StringRef (memberName))
                return component;

        return nullptr;
    }
};
