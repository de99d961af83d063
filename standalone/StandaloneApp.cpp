// The desktop application: the framework's standalone application as it comes (name, version,
// settings file, window, menu, audio and MIDI handling, the muted input at the first start), with
// two additions that keep what the user did. The settings are stored while the application runs,
// not only when it quits through its own window, and the signals that ask a program to end make
// it quit as its close button does. Built into the standalone target only, which tells the
// framework to take this application instead of its own (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP).

#include "QuitOnSignals.h"
#include "StandaloneSettingsKeeper.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

namespace
{
/** The framework's own standalone application, member for member, plus the settings keeper and
    the signal handling. */
class VelunoraStandaloneApp : public juce::JUCEApplication
{
public:
    VelunoraStandaloneApp()
    {
        juce::PropertiesFile::Options options;

        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif

        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // A signal that arrives while the window is being built is acted on once the message
        // loop runs.
        quitOnSignals = std::make_unique<QuitOnSignals> ([this]
                                                         { systemRequestedQuit(); });

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(),
                                                                     juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                                     appProperties.getUserSettings(),
                                                                     false);

#if JUCE_STANDALONE_FILTER_WINDOW_USE_KIOSK_MODE
        juce::Desktop::getInstance().setKioskModeComponent (mainWindow.get(), false);
#endif

        mainWindow->setVisible (true);
        settingsKeeper = std::make_unique<StandaloneSettingsKeeper> (*mainWindow->pluginHolder);
    }

    void shutdown() override
    {
        settingsKeeper = nullptr;
        mainWindow = nullptr;
        appProperties.saveIfNeeded();

        // Last, so that a signal arriving while the window closes cannot cut the saving short.
        quitOnSignals = nullptr;
    }

    // As the framework's: the desktop's quit request, and now the signals, store the plug-in's
    // state, close any dialog and quit, which stores the rest.
    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit(); });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<QuitOnSignals> quitOnSignals;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<StandaloneSettingsKeeper> settingsKeeper;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication() { return new VelunoraStandaloneApp(); }
