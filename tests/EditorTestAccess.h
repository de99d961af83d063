#pragma once

#include "PluginEditor.h"

/** Reaches into the editor and the processor for the tests and the editor snapshot tool.

    Children are found by component ID (the editor names each one after its member). The meter
    shows what the compressor publishes, so these tools publish a reading without running audio
    through a compressor; the rest is the editor's own state that no component shows. The
    plug-in itself never includes this header.
*/
struct EditorTestAccess
{
    using Editor = VelunoraAudioProcessorEditor;

    /** The component with this ID: the root itself or any descendant, depth first; nullptr if none. */
    static juce::Component* find (juce::Component& root, juce::StringRef id)
    {
        if (root.getComponentID() == id)
            return &root;

        for (auto* child : root.getChildren())
            if (auto* found = find (*child, id))
                return found;

        return nullptr;
    }

    static void publishGainReduction (VelunoraAudioProcessor& processor, float db)
    {
        processor.chain.busCompressor.gainReductionDb.store (db);
    }

    /** One tick of the meter's refresh timer, run synchronously. */
    static void tickTimer (Editor& editor) { editor.timerCallback(); }

    static bool detailsOpen (const Editor& editor) { return editor.detailsOpen; }
    static juce::Rectangle<int> headerArea (const Editor& editor) { return editor.headerArea; }
    static void setHeaderArea (Editor& editor, juce::Rectangle<int> area) { editor.headerArea = area; }
    static juce::Image& logo (Editor& editor) { return editor.logo; }

    static void setupCombo (Editor& editor, juce::Component& parent, juce::ComboBox& box, juce::Label& label, const juce::String& text, const char* parameterID)
    {
        editor.setupCombo (parent, box, label, text, parameterID);
    }
};
