#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

/** The logo, decoded once and kept for every editor of the process until the framework shuts
    down (decoding the 1254 x 1254 picture takes a noticeable moment).

    Not through the framework's image cache: the cache keeps a timer running for seconds after
    the last editor has released the image. A host that frees the plug-in in that time from a
    thread other than the framework's message thread (jalv's GTK host does so when its window
    closes) shuts the framework down with that timer running, which the framework reports as an
    assertion. This holder has no timer, so it can go on any thread. */
class EditorLogo : private juce::DeletedAtShutdown
{
public:
    ~EditorLogo() override;

    /** The decoded logo; an invalid image if the data could not be decoded. */
    static juce::Image get();

    JUCE_DECLARE_SINGLETON (EditorLogo, false)

private:
    EditorLogo();

    const juce::Image image;

    JUCE_DECLARE_NON_COPYABLE (EditorLogo)
};
