// Opens and closes the editor, then frees the plug-in, with the threads the framework's LV2
// wrapper on Linux uses in a host whose UI runs on its main thread (jalv's GTK host, for one):
//
// - while the editor is open, the host's thread is the framework's message thread;
// - once the editor has gone, the wrapper's own message thread takes that role again;
// - the host then frees the plug-in from its own thread, and with the last instance the
//   framework shuts down there, off the message thread.
//
// A timer still running at that point is destroyed off the message thread, which the framework
// reports as an assertion. Exits with 1, printing the assertions, if there was any.

#include "PluginProcessor.h"
#include "SystemMessageQueue.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

namespace
{
class AssertionCounter : public juce::Logger
{
public:
    int count = 0;

private:
    void logMessage (const juce::String& message) override
    {
        std::cerr << message << "\n";

        if (message.contains ("JUCE Assertion failure"))
            ++count;
    }
};

/** Runs the message loop for a while, as the host's UI does: timers fire, repaints happen. */
void runMessageLoop (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;

    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
} // namespace

int main()
{
    AssertionCounter logger;
    juce::Logger::setCurrentLogger (&logger);

    {
        // As the wrapper's instance does: the framework starts with the plug-in, on the host's thread.
        juce::ScopedJuceInitialiser_GUI framework;
        auto processor = std::make_unique<VelunoraAudioProcessor>();

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        runMessageLoop (std::chrono::milliseconds (200));
        processor->editorBeingDeleted (editor.get());
        editor.reset();

        // The wrapper's message thread takes over and runs until the instance is freed.
        std::thread pluginMessageThread ([]
                                         {
                                             juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
                                             runMessageLoop (std::chrono::milliseconds (200)); });
        pluginMessageThread.join();

        processor.reset();
    }

    juce::Logger::setCurrentLogger (nullptr);
    std::cout << logger.count << " assertion(s)\n";
    return logger.count == 0 ? 0 : 1;
}
