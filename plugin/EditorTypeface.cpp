#include "EditorTypeface.h"

#include "BinaryData.h"

EditorTypeface::EditorTypeface()
    : typeface (juce::Typeface::createSystemTypefaceFor (BinaryData::VLPGothicsubset_ttf, static_cast<size_t> (BinaryData::VLPGothicsubset_ttfSize)))
{
    // A face that failed to load has no name; the system face is better than no text.
    if (typeface == nullptr || typeface->getName().isEmpty())
        return;

    lookAndFeel = &juce::LookAndFeel::getDefaultLookAndFeel();
    lookAndFeel->setDefaultSansSerifTypeface (typeface);
}

EditorTypeface::~EditorTypeface()
{
    if (auto* installedOn = lookAndFeel.get())
        installedOn->setDefaultSansSerifTypeface (nullptr);
}
