// Renders the editor closed and open, with a gain reduction on the meter, into two PNG files.
// Nothing is put on the desktop, so no display server is needed.
//
// Usage: velunora_editor_snapshot <closed.png> <open.png> [gain reduction dB, default 6]

#include "EditorTestAccess.h"

#include <iostream>
#include <limits>
#include <memory>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk())
        return false;

    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}

bool snapshot (juce::Component& editor, const juce::String& path)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

    if (! writePng (editor.createComponentSnapshot (editor.getLocalBounds()), file))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    std::cout << "wrote " << file.getFullPathName() << " (" << editor.getWidth() << " x " << editor.getHeight() << ")\n";
    return true;
}

int run (const juce::String& closedPath, const juce::String& openPath, float gainReductionDb)
{
    VelunoraAudioProcessor processor;
    std::unique_ptr<VelunoraAudioProcessorEditor> editor (dynamic_cast<VelunoraAudioProcessorEditor*> (processor.createEditorIfNeeded()));

    if (editor == nullptr)
        return 1;

    // The pictures show the full size, whatever the display of the machine that makes them.
    editor->setHeightLimitSource ([]
                                  { return std::numeric_limits<int>::max(); });

    // The meter shows what the compressor publishes; one timer tick brings it to the editor.
    EditorTestAccess::publishGainReduction (processor, gainReductionDb);
    EditorTestAccess::tickTimer (*editor);

    const auto closedWritten = snapshot (*editor, closedPath);

    // The same path as a click: the button flips its state and notifies synchronously.
    auto* detailsButton = dynamic_cast<juce::Button*> (EditorTestAccess::find (*editor, "detailsButton"));

    if (detailsButton != nullptr)
        detailsButton->setToggleState (true, juce::sendNotification);
    else
        std::cerr << "the editor has no details button\n";

    const auto openWritten = detailsButton != nullptr && snapshot (*editor, openPath);

    // As a host does: the processor forgets its editor before the editor goes.
    processor.editorBeingDeleted (editor.get());
    editor.reset();
    return closedWritten && openWritten ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: velunora_editor_snapshot <closed.png> <open.png> [gain reduction dB]\n";
        return 2;
    }

    const auto gainReductionDb = argc > 3 ? juce::String (argv[3]).getFloatValue() : 6.0f;

    juce::ScopedJuceInitialiser_GUI framework;
    return run (argv[1], argv[2], gainReductionDb);
}
