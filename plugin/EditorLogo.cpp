/*
 * Builds one logo holder on first request, decoding the embedded picture once, and returns that
 * image to every caller.
 */
#include "EditorLogo.h"

#include "BinaryData.h"

JUCE_IMPLEMENT_SINGLETON (EditorLogo)

EditorLogo::EditorLogo()
    : image (juce::ImageFileFormat::loadFrom (BinaryData::velunoratransparent_png, static_cast<size_t> (BinaryData::velunoratransparent_pngSize)))
{
}

EditorLogo::~EditorLogo()
{
    clearSingletonInstance();
}

juce::Image EditorLogo::get()
{
    return getInstance()->image;
}
