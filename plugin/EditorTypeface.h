#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Makes the embedded Japanese-capable face the default sans-serif face while it exists.

    The framework resolves every font through the default look and feel, not through the look
    and feel of the component being painted, so a per-editor look and feel cannot change the face
    of texts that the framework's own drawing code creates (toggle texts, panel titles). The
    embedded face therefore becomes the default sans-serif face of the default look and feel for
    as long as any editor is open: editors hold it through a juce::SharedResourcePointer, so the
    last one to close removes it. */
class EditorTypeface
{
public:
    EditorTypeface();
    ~EditorTypeface();

private:
    juce::Typeface::Ptr typeface;
    juce::WeakReference<juce::LookAndFeel> lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE (EditorTypeface)
};
