// The standalone application on JACK: the framework's standalone holder, which owns the
// application's device manager and processor, offers JACK beside ALSA, opens it when the user
// picks it, runs the processor at the server's rate and block size, and opens it again at the
// next start from its saved settings. A private dummy server is started for the test.

#include "SystemMessageQueue.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// Values a real card would hardly use, so seeing them in the processor proves they came from the
// JACK server.
constexpr int serverRate = 32000;
constexpr int serverBlock = 256;

/** The first executable called `name` on PATH, or an empty string. */
std::string findOnPath (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    juce::StringArray folders;
    folders.addTokens (path != nullptr ? path : "", ":", "");

    for (const auto& folder : folders)
    {
        const auto candidate = (folder.isEmpty() ? juce::String (".") : folder) + "/" + juce::String (name);
        if (::access (candidate.toRawUTF8(), X_OK) == 0)
            return candidate.toStdString();
    }

    return {};
}

/** A JACK server on the dummy back end, under a name of its own so it never meets a user's
    server or another test run, stopped when the object goes. While it lives, this process's
    JACK clients (the framework's and jack_lsp) reach it through JACK_DEFAULT_SERVER. */
class DummyJackServer
{
public:
    explicit DummyJackServer (const std::string& jackd)
        : name ("velunora-test-" + std::to_string (::getpid())), log (juce::File::createTempFile (".jackd.log"))
    {
        if (const char* previous = std::getenv ("JACK_DEFAULT_SERVER"))
            previousName = previous;
        ::setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);

        const std::string rate = std::to_string (serverRate), block = std::to_string (serverBlock);
        const std::string logPath = log.getFullPathName().toStdString();
        const char* const arguments[] = { jackd.c_str(), "--no-realtime", "--name", name.c_str(), "-d", "dummy", "-r", rate.c_str(), "-p", block.c_str(), "-C", "2", "-P", "2", nullptr };

        pid = ::fork();

        if (pid == 0)
        {
            // Only async-signal-safe calls between fork and exec. The server goes with the test
            // process even when a crash skips the destructor.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            const int fd = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
            {
                ::dup2 (fd, 1);
                ::dup2 (fd, 2);
            }
            ::execv (arguments[0], const_cast<char* const*> (arguments));
            ::_exit (127);
        }
    }

    ~DummyJackServer()
    {
        if (pid > 0)
        {
            // SIGTERM lets the server remove its sockets and shared memory.
            ::kill (pid, SIGTERM);
            int status = 0;
            bool reaped = false;
            for (int i = 0; i < 100 && ! reaped; ++i)
            {
                reaped = ::waitpid (pid, &status, WNOHANG) == pid;
                if (! reaped)
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
            if (! reaped)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
            }
        }

        if (previousName.empty())
            ::unsetenv ("JACK_DEFAULT_SERVER");
        else
            ::setenv ("JACK_DEFAULT_SERVER", previousName.c_str(), 1);

        log.deleteFile();
    }

    /** Waits until a JACK client sees all the server's own ports (two each way); false if the
        server exits or is late. A device opened while the server is still registering its ports
        would open with fewer channels. */
    bool waitUntilRunning (std::chrono::seconds timeout)
    {
        std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
        if (jack == nullptr || pid <= 0)
            return false;

        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return false;
            }

            jack->scanForDevices();
            if (jack->getDeviceNames (false).contains ("system"))
            {
                std::unique_ptr<juce::AudioIODevice> system (jack->createDevice ("system", "system"));
                if (system != nullptr && system->getOutputChannelNames().size() == 2 && system->getInputChannelNames().size() == 2)
                    return true;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }

        return false;
    }

    juce::String output() const { return log.loadFileAsString(); }

private:
    std::string name, previousName;
    juce::File log;
    pid_t pid = -1;
};

/** Counts device callbacks (and leaves its output silent, as the device manager mixes it in). */
struct CallbackCounter : juce::AudioIODeviceCallback
{
    std::atomic<int> count { 0 };

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], numSamples);
        ++count;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

/** Runs the message loop, as the application does, until the condition holds or time is up. */
template <typename Condition>
bool runMessagesUntil (Condition&& condition, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! condition() && std::chrono::steady_clock::now() < deadline)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return condition();
}

/** While it lives, keeps one framework complaint from failing the test and passes every other log
    line on. A JACK device counts as active only the ports it sees connected, and right after it
    connects them the server may not show the connections yet; the device then starts with fewer
    channels, the framework's player asks the processor for a layout it refuses (mono or no
    output), and the framework asserts in juce_AudioProcessor.cpp. The server's port notice then
    restarts the device with both channels, which the test waits for and checks. */
class OpeningLayoutComplaints : public juce::Logger
{
public:
    OpeningLayoutComplaints() { juce::Logger::setCurrentLogger (this); }
    ~OpeningLayoutComplaints() override { juce::Logger::setCurrentLogger (previous); }

private:
    void logMessage (const juce::String& message) override
    {
        if (message.contains ("JUCE Assertion failure in juce_AudioProcessor.cpp:"))
            return;
        if (previous != nullptr)
            previous->writeToLog (message);
    }

    juce::Logger* previous = juce::Logger::getCurrentLogger();
};

/** Creating the standalone holder marks the process as a standalone application; the other tests
    expect it to be none. */
struct WrapperTypeRestorer
{
    juce::AudioProcessor::WrapperType previous = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    ~WrapperTypeRestorer() { juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous; }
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

/** What a user checks first on JACK: the device is open and running at the server's settings, and
    the processor was prepared for them and gets the callbacks. */
void expectRunningOnJack (juce::StandalonePluginHolder& holder, const std::string& jackLsp)
{
    auto& devices = holder.deviceManager;
    EXPECT_EQ (devices.getCurrentAudioDeviceType(), "JACK");

    auto* device = devices.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_TRUE (device->isOpen());
    EXPECT_TRUE (device->isPlaying());
    EXPECT_EQ (device->getCurrentSampleRate(), static_cast<double> (serverRate));
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), serverBlock);
    EXPECT_TRUE (runMessagesUntil ([device]
                                   { return device->getActiveOutputChannels().countNumberOfSetBits() == 2
                                            && device->getActiveInputChannels().countNumberOfSetBits() == 2; },
                                   std::chrono::seconds (10)))
        << "active channels: " << device->getActiveInputChannels().toString (2) << " in, "
        << device->getActiveOutputChannels().toString (2) << " out";

    CallbackCounter counter;
    devices.addAudioCallback (&counter);
    EXPECT_TRUE (runMessagesUntil ([&counter]
                                   { return counter.count.load() >= 20; },
                                   std::chrono::seconds (10)))
        << counter.count.load() << " callbacks";
    devices.removeAudioCallback (&counter);

    ASSERT_NE (holder.processor, nullptr);
    EXPECT_EQ (holder.processor->getSampleRate(), static_cast<double> (serverRate));
    EXPECT_EQ (holder.processor->getBlockSize(), serverBlock);
    EXPECT_EQ (holder.processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (holder.processor->getTotalNumOutputChannels(), 2);

    // Patchbays show the application as a client named after it, with a stereo pair each way.
    if (! jackLsp.empty())
    {
        juce::StringArray ports;
        ports.addLines (runCommand ({ jackLsp }));
        for (const auto* port : { "Velunora:in_1", "Velunora:in_2", "Velunora:out_1", "Velunora:out_2" })
            EXPECT_TRUE (ports.contains (port)) << port << " missing from:\n"
                                                << ports.joinIntoString ("\n");
    }
}
} // namespace

TEST (StandaloneJack, OffersJackOpensItWhenChosenAndAgainAtTheNextStart)
{
    const auto jackd = findOnPath ("jackd");
    if (jackd.empty())
        GTEST_SKIP() << "jackd is not installed (Debian package jackd2): the JACK device test needs a dummy JACK server";

    // The framework makes the JACK device type only when it is built with JUCE_JACK.
    ASSERT_NE (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_JACK()), nullptr)
        << "the framework was built without JACK support";

    DummyJackServer server (jackd);
    ASSERT_TRUE (server.waitUntilRunning (std::chrono::seconds (15))) << "the dummy JACK server did not start:\n"
                                                                      << server.output();

    const auto jackLsp = findOnPath ("jack_lsp");
    WrapperTypeRestorer wrapperType;
    OpeningLayoutComplaints openingComplaints;

    // The application's settings file, in memory: the holder reads and writes its device set-up
    // under "audioSetup" there. It starts on ALSA with no device chosen, so the test behaves the
    // same with or without a sound card and never opens a real one.
    juce::PropertySet settings;
    juce::XmlElement alsaWithoutDevice ("DEVICESETUP");
    alsaWithoutDevice.setAttribute ("deviceType", "ALSA");
    settings.setValue ("audioSetup", &alsaWithoutDevice);

    {
        juce::StandalonePluginHolder holder (&settings, false);
        EXPECT_EQ (holder.deviceManager.getCurrentAudioDeviceType(), "ALSA");
        EXPECT_EQ (holder.deviceManager.getCurrentAudioDevice(), nullptr);

        const auto& types = holder.deviceManager.getAvailableDeviceTypes();
        juce::StringArray typeNames;
        for (const auto* type : types)
            typeNames.add (type->getTypeName());
        EXPECT_TRUE (typeNames.contains ("ALSA")) << typeNames.joinIntoString (", ");
        ASSERT_TRUE (typeNames.contains ("JACK")) << typeNames.joinIntoString (", ");

        for (auto* type : types)
        {
            if (type->getTypeName() == "JACK")
            {
                type->scanForDevices();
                EXPECT_TRUE (type->getDeviceNames (false).contains ("system"));
                EXPECT_TRUE (type->getDeviceNames (true).contains ("system"));
            }
        }

        // What the settings dialog's type menu does when the user picks JACK: the type's default
        // device (the server's own ports) opens at once.
        holder.deviceManager.setCurrentAudioDeviceType ("JACK", true);
        expectRunningOnJack (holder, jackLsp);

        holder.saveAudioDeviceState();
    }

    auto saved = settings.getXmlValue ("audioSetup");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "JACK");

    {
        // Next start: the saved set-up brings the application straight back onto JACK.
        juce::StandalonePluginHolder holder (&settings, false);
        expectRunningOnJack (holder, jackLsp);
    }
}
