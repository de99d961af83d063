// The desktop application as a user meets it: started with a settings file, a switch clicked in its
// window, then ended by a signal, as a logout (SIGTERM), Ctrl+C (SIGINT) or a closed terminal
// (SIGHUP) ends it. The change has to reach the settings file while the application runs, the
// signal has to end it the way its close button does (exit code 0, the window's position stored
// as the framework stores it when quitting), and the next start has to bring the change back. The
// application runs on a private X server (Xvfb) with a private home folder, so no real settings,
// display or sound card are touched; xdotool clicks the switch.

#include "EditorTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
#if defined(VELUNORA_STANDALONE_PATH)
constexpr const char* standalonePath = VELUNORA_STANDALONE_PATH;
#else
constexpr const char* standalonePath = "";
#endif

using Clock = std::chrono::steady_clock;

/** The first executable called `name` on PATH, or an empty string. */
std::string findOnPath (const std::string& name)
{
    juce::StringArray folders;
    folders.addTokens (juce::String (std::getenv ("PATH")), ":", "");

    for (const auto& folder : folders)
    {
        const auto candidate = (folder.isEmpty() ? juce::String (".") : folder) + "/" + juce::String (name);

        if (::access (candidate.toRawUTF8(), X_OK) == 0)
            return candidate.toStdString();
    }

    return {};
}

/** A child process started with the given arguments and extra environment, its output in a log
    file; killed and reaped when the object goes if it is still running. */
class Process
{
public:
    Process (const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment, const juce::File& log)
    {
        std::vector<std::string> environment;

        for (auto** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string variable (*entry);
            const auto name = variable.substr (0, variable.find ('=') + 1);
            bool replaced = false;

            for (const auto& extra : extraEnvironment)
                replaced = replaced || extra.rfind (name, 0) == 0;

            if (! replaced)
                environment.push_back (variable);
        }

        environment.insert (environment.end(), extraEnvironment.begin(), extraEnvironment.end());

        std::vector<char*> argv, envp;

        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));

        for (const auto& variable : environment)
            envp.push_back (const_cast<char*> (variable.c_str()));

        argv.push_back (nullptr);
        envp.push_back (nullptr);
        const auto logPath = log.getFullPathName().toStdString();

        pid = ::fork();

        if (pid == 0)
        {
            // Only async-signal-safe calls between fork and exec. The child goes with the test
            // process even when a crash skips the destructor.
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);

            if (fd >= 0)
            {
                ::dup2 (fd, 1);
                ::dup2 (fd, 2);
            }

            for (int other = 3; other < 256; ++other)
                ::close (other);

            ::execve (argv[0], argv.data(), envp.data());
            ::_exit (127);
        }
    }

    ~Process()
    {
        // SIGTERM first, so that an X server removes its socket and lock file.
        signal (SIGTERM);

        if (waitForExit (std::chrono::seconds (10)) < 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    Process (const Process&) = delete;
    Process& operator= (const Process&) = delete;

    bool isRunning()
    {
        if (pid <= 0 || exited)
            return false;

        int status = 0;

        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            exited = true;
            exitStatus = status;
        }

        return ! exited;
    }

    void signal (int number) const
    {
        if (pid > 0)
            ::kill (pid, number);
    }

    /** The exit code, or 128 plus the signal that ended it; -1 if it is still running. */
    int waitForExit (std::chrono::seconds timeout)
    {
        const auto deadline = Clock::now() + timeout;

        while (isRunning() && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));

        if (! exited)
            return -1;

        return WIFEXITED (exitStatus) ? WEXITSTATUS (exitStatus) : 128 + WTERMSIG (exitStatus);
    }

private:
    pid_t pid = -1;
    bool exited = false;
    int exitStatus = 0;
};

/** A private X server with the screen size of a small laptop, on a display number of its own. Not
    the lowest free one, which Xvfb's -displayfd would choose: programs started without DISPLAY
    (the framework's among them) try display 0, and one of them (another test's host) would then
    lose its connection when this server goes. */
class PrivateDisplay
{
public:
    PrivateDisplay (const std::string& xvfb, const juce::File& log)
    {
        for (int attempt = 0; attempt < 40 && name.empty(); ++attempt)
        {
            const auto number = std::to_string (300 + (static_cast<int> (::getpid()) + 13 * attempt) % 600);

            if (juce::File ("/tmp/.X" + number + "-lock").exists())
                continue;

            server = std::make_unique<Process> (std::vector<std::string> { xvfb, ":" + number, "-screen", "0", "1366x768x24", "-nolisten", "tcp" },
                                                std::vector<std::string> {},
                                                log);

            const juce::File socket ("/tmp/.X11-unix/X" + number);
            const auto deadline = Clock::now() + std::chrono::seconds (20);

            while (Clock::now() < deadline && server->isRunning() && ! socket.exists())
                std::this_thread::sleep_for (std::chrono::milliseconds (100));

            if (server->isRunning() && socket.exists())
                name = ":" + number;
            else
                server = nullptr;
        }
    }

    std::string name;

private:
    std::unique_ptr<Process> server;
};

/** Runs a command to its end and returns its standard output. */
juce::String runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output;
}

template <typename Condition>
bool waitFor (Condition&& condition, std::chrono::seconds timeout)
{
    const auto deadline = Clock::now() + timeout;

    while (! condition() && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

    return condition();
}

/** What the settings file holds, read as the framework reads it. */
struct Settings
{
    explicit Settings (const juce::File& file)
    {
        // A value is either the "val" attribute or, for XML values, the element inside.
        if (auto xml = juce::parseXML (file))
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                values.set (value->getStringAttribute ("name"),
                            value->getFirstChildElement() != nullptr ? value->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                                                     : value->getStringAttribute ("val"));
    }

    /** The plug-in state's value for a parameter, restored into a processor; NaN without one. */
    float parameter (const char* id) const
    {
        juce::MemoryBlock state;

        if (! values.containsKey ("filterState") || ! state.fromBase64Encoding (values["filterState"]) || state.isEmpty())
            return std::numeric_limits<float>::quiet_NaN();

        VelunoraAudioProcessor processor;
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        return processor.apvts.getRawParameterValue (id)->load();
    }

    juce::StringPairArray values;
};

class StandaloneSettings : public testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::String (standalonePath).isEmpty())
            GTEST_SKIP() << "the plug-in formats were not built (VELUNORA_BUILD_PLUGIN=OFF)";

        xvfb = findOnPath ("Xvfb");
        xdotool = findOnPath ("xdotool");
        ASSERT_FALSE (xvfb.empty()) << "Xvfb is missing; scripts/setup.sh installs it (package xvfb)";
        ASSERT_FALSE (xdotool.empty()) << "xdotool is missing; scripts/setup.sh installs it";

        folder = juce::File::createTempFile ("velunora-standalone");
        ASSERT_TRUE (folder.getChildFile (".config").createDirectory());
        settingsFile = folder.getChildFile (".config/Velunora.settings");

        display = std::make_unique<PrivateDisplay> (xvfb, folder.getChildFile ("xvfb.log"));
        ASSERT_FALSE (display->name.empty()) << folder.getChildFile ("xvfb.log").loadFileAsString();

        // ALSA with no device named: nothing opens, with or without a sound card.
        const juce::String seed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                  "  <VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP deviceType=&quot;ALSA&quot;/&gt;\"/>\n"
                                  "</PROPERTIES>\n";
        ASSERT_TRUE (settingsFile.replaceWithText (seed));
    }

    void TearDown() override
    {
        display = nullptr;

        if (folder.exists())
            folder.deleteRecursively();
    }

    std::unique_ptr<Process> start()
    {
        return std::make_unique<Process> (std::vector<std::string> { standalonePath },
                                          std::vector<std::string> { "HOME=" + folder.getFullPathName().toStdString(), "DISPLAY=" + display->name },
                                          folder.getChildFile ("standalone.log"));
    }

    juce::String xdo (const juce::StringArray& arguments)
    {
        juce::StringArray command { "/usr/bin/env", juce::String ("DISPLAY=") + display->name, xdotool };
        command.addArray (arguments);
        return runCommand (command).trim();
    }

    /** The application's window, once it is on the screen; empty if it does not appear. */
    juce::String waitForWindow (Process& application)
    {
        juce::String window;
        waitFor ([&]
                 {
                     window = juce::StringArray::fromLines (xdo ({ "search", "--onlyvisible", "--name", "^Velunora$" }))[0].trim();
                     return window.isNotEmpty() || ! application.isRunning(); },
                 std::chrono::seconds (60));
        return window;
    }

    /** Clicks the equaliser's "On" switch, found where the framework's window puts the editor. */
    void clickToneSwitch (const juce::String& window)
    {
        // The framework's window: its own title bar and a one-pixel border around the content,
        // which starts with the 30-pixel notice that the input is muted.
        juce::DocumentWindow frame ("Velunora", juce::Colours::black, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        const auto border = frame.getContentComponentBorder();

        VelunoraAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        const auto* toggle = EditorTestAccess::find (*editor, "toneOn");
        ASSERT_NE (toggle, nullptr);
        const auto centre = toggle->getBounds().getCentre();
        processor.editorBeingDeleted (editor.get());
        editor = nullptr;

        xdo ({ "mousemove", "--window", window, juce::String (border.getLeft() + centre.x), juce::String (border.getTop() + 30 + centre.y), "click", "1" });
    }

    std::string xvfb, xdotool;
    juce::File folder, settingsFile;
    std::unique_ptr<PrivateDisplay> display;
};
} // namespace

TEST_F (StandaloneSettings, AClickedSwitchIsStoredWhileRunningAndSurvivesSigtermSigintAndSighup)
{
    // Each start flips the switch (on by default) and ends with another signal; each start also
    // has to have brought back what the one before stored.
    const std::pair<int, const char*> runs[] = { { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" }, { SIGHUP, "SIGHUP" } };
    float expected = 1.0f;

    for (const auto& [signalNumber, signalName] : runs)
    {
        SCOPED_TRACE (signalName);
        auto application = start();
        const auto window = waitForWindow (*application);
        ASSERT_TRUE (window.isNotEmpty()) << folder.getChildFile ("standalone.log").loadFileAsString();

        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        clickToneSwitch (window);
        expected = 1.0f - expected;

        // Stored while the application still runs, a few seconds after the change.
        EXPECT_TRUE (waitFor ([&]
                              { return std::abs (Settings (settingsFile).parameter (ParamIDs::toneOn) - expected) < 0.5f; },
                              std::chrono::seconds (30)))
            << settingsFile.loadFileAsString();
        EXPECT_TRUE (application->isRunning());

        application->signal (signalNumber);
        EXPECT_EQ (application->waitForExit (std::chrono::seconds (30)), 0) << folder.getChildFile ("standalone.log").loadFileAsString();

        // The framework stores the window's position only while quitting, and the first start
        // had none in its settings.
        const Settings after (settingsFile);
        EXPECT_FLOAT_EQ (after.parameter (ParamIDs::toneOn), expected);
        EXPECT_TRUE (after.values.containsKey ("windowX")) << settingsFile.loadFileAsString();
        EXPECT_TRUE (after.values.containsKey ("shouldMuteInput")) << settingsFile.loadFileAsString();
        EXPECT_TRUE (after.values["audioSetup"].contains ("ALSA")) << settingsFile.loadFileAsString();
    }
}
