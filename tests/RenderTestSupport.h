#pragma once

// What the renderer's tests share: running the command, writing and reading audio files,
// measuring them with libebur128 (the reference meter), and a voice-like test signal.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace RenderTest
{
struct RunResult
{
    int exitCode = -1;
    juce::String out, err;

    /** Both streams, for checks that do not care where a message went. */
    juce::String all() const { return out + err; }
};

/** A renderer `--set` value: the parameter's ID, "=", the value as a user would type it. */
inline juce::String assignment (const char* id, const juce::String& value) { return juce::String (id) + "=" + value; }

inline std::vector<std::string> commandLine (const juce::StringArray& arguments)
{
    std::vector<std::string> command { VELUNORA_RENDER_PATH };

    for (const auto& argument : arguments)
        command.push_back (argument.toStdString());

    return command;
}

inline int exitCodeOf (int status) { return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status); }

/** Runs a program (the first word, a path) with stdout and stderr on pipes of their own (so
    neither is a terminal), with extra environment entries ("NAME=value") if given. */
inline RunResult runProgram (const std::vector<std::string>& command, const std::vector<std::string>& extraEnvironment = {})
{
    std::vector<char*> argv;

    for (const auto& word : command)
        argv.push_back (const_cast<char*> (word.c_str()));

    argv.push_back (nullptr);

    std::vector<std::string> environment (extraEnvironment);

    for (auto** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back (*entry);

    std::vector<char*> envp;

    for (auto& entry : environment)
        envp.push_back (entry.data());

    envp.push_back (nullptr);

    int outPipe[2], errPipe[2];

    if (pipe (outPipe) != 0 || pipe (errPipe) != 0)
        return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose (&actions, outPipe[0]);
    posix_spawn_file_actions_addclose (&actions, errPipe[0]);
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    close (outPipe[1]);
    close (errPipe[1]);

    RunResult result;
    std::string out, err;
    pollfd fds[] { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    int open = spawned == 0 ? 2 : 0;

    while (open > 0 && poll (fds, 2, 120000) > 0)
    {
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].revents == 0)
                continue;

            char chunk[4096];
            const auto got = read (fds[i].fd, chunk, sizeof (chunk));

            if (got > 0)
                (i == 0 ? out : err).append (chunk, static_cast<size_t> (got));
            else
            {
                fds[i].fd = -1;
                --open;
            }
        }
    }

    close (outPipe[0]);
    close (errPipe[0]);

    if (spawned == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        result.exitCode = exitCodeOf (status);
    }

    result.out = juce::String::fromUTF8 (out.data(), static_cast<int> (out.size()));
    result.err = juce::String::fromUTF8 (err.data(), static_cast<int> (err.size()));
    return result;
}

/** Runs the renderer with stdout and stderr on pipes of their own (so neither is a terminal). */
inline RunResult runRenderer (const juce::StringArray& arguments, const std::vector<std::string>& extraEnvironment = {})
{
    return runProgram (commandLine (arguments), extraEnvironment);
}

/** A program on the PATH, or an empty string. */
inline std::string findProgram (const char* name)
{
    const auto* path = std::getenv ("PATH");

    for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "/usr/bin", ":", ""))
    {
        const auto candidate = juce::File (folder).getChildFile (name);

        if (folder.isNotEmpty() && candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName().toStdString();
    }

    return {};
}

/** Runs the renderer with a pseudo-terminal as its stdout and stderr, as in an interactive
    shell. Everything it printed comes back in out. */
inline RunResult runRendererOnTerminal (const juce::StringArray& arguments)
{
    const auto command = commandLine (arguments);
    int terminal = -1;
    const auto pid = forkpty (&terminal, nullptr, nullptr, nullptr);

    if (pid < 0)
        return {};

    if (pid == 0)
    {
        std::vector<char*> argv;

        for (const auto& word : command)
            argv.push_back (const_cast<char*> (word.c_str()));

        argv.push_back (nullptr);
        execv (argv[0], argv.data());
        _exit (127);
    }

    std::string text;
    char chunk[4096];

    // Reading the terminal ends with an error once the child has closed its side.
    for (ssize_t got; (got = read (terminal, chunk, sizeof (chunk))) > 0;)
        text.append (chunk, static_cast<size_t> (got));

    close (terminal);
    int status = 0;
    waitpid (pid, &status, 0);

    RunResult result;
    result.exitCode = exitCodeOf (status);
    result.out = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    return result;
}

inline void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 24, const juce::StringPairArray& tags = {})
{
    file.deleteFile();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (new juce::FileOutputStream (file), sampleRate, static_cast<unsigned int> (buffer.getNumChannels()), bits, tags, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 24)
{
    writeAudio (file.withFileExtension ("wav"), buffer, sampleRate, bits);
}

struct ReadResult
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0;
    unsigned int bits = 0;
    bool floatingPoint = false;
    juce::String formatName;
    juce::StringPairArray tags;
};

/** Reads any file the framework's basic formats know, whatever its extension. */
inline ReadResult readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;

    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
        if (auto stream = file.createInputStream())
            reader.reset (formats.getKnownFormat (i)->createReaderFor (stream.release(), true));

    ReadResult result;

    if (reader == nullptr)
        return result;

    result.buffer.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&result.buffer, 0, static_cast<int> (reader->lengthInSamples), 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bits = reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    result.formatName = reader->getFormatName();
    result.tags = reader->metadataValues;
    return result;
}

inline ReadResult readWav (const juce::File& file) { return readAudio (file); }

/** Integrated loudness and true peak of a buffer, by libebur128 directly. */
struct Measured
{
    double integratedLufs = -HUGE_VAL;
    double truePeakDbtp = -HUGE_VAL;
};

inline Measured measure (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const auto channels = buffer.getNumChannels();
    auto* state = ebur128_init (static_cast<unsigned int> (channels), static_cast<unsigned long> (sampleRate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> frames (static_cast<size_t> (buffer.getNumSamples() * channels));

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            frames[static_cast<size_t> (i * channels + ch)] = buffer.getSample (ch, i);

    ebur128_add_frames_float (state, frames.data(), static_cast<size_t> (buffer.getNumSamples()));
    Measured result;
    ebur128_loudness_global (state, &result.integratedLufs);
    double peak = 0;

    for (unsigned int ch = 0; ch < static_cast<unsigned int> (channels); ++ch)
    {
        double value = 0;
        ebur128_true_peak (state, ch, &value);
        peak = std::max (peak, value);
    }

    result.truePeakDbtp = 20.0 * std::log10 (peak);
    ebur128_destroy (&state);
    return result;
}

/** RMS level in dB of a stretch of a buffer, all channels together. */
inline double rmsDb (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    double sum = 0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
            sum += static_cast<double> (buffer.getSample (ch, i)) * buffer.getSample (ch, i);

    return 10.0 * std::log10 (sum / (static_cast<double> (length) * buffer.getNumChannels()) + 1.0e-30);
}

/** Something like a voice: syllables of a gliding harmonic tone shaped by two formants, with
    a consonant's noise at some onsets and pauses between words, scaled to an RMS level over the
    whole signal. It starts with a syllable, so the first 0.3 s hold speech. */
inline juce::AudioBuffer<float> speechLike (int channels, double sampleRate, double seconds, double rmsDbfs, int seed)
{
    const auto length = static_cast<int> (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    juce::Random random (seed);
    double phase = 0;
    int at = 0;

    while (at < length)
    {
        const auto syllable = static_cast<int> ((0.12 + 0.18 * random.nextDouble()) * sampleRate);
        const auto f0 = 100.0 + 120.0 * random.nextDouble();
        const auto glide = (random.nextDouble() - 0.5) * 0.4;
        const auto loudness = 0.4 + 0.6 * random.nextDouble();
        const auto consonant = random.nextDouble() < 0.4;

        for (int i = 0; i < syllable && at + i < length; ++i)
        {
            const auto t = static_cast<double> (i) / sampleRate;
            const auto progress = static_cast<double> (i) / syllable;
            const auto envelope = std::sin (juce::MathConstants<double>::pi * progress) * loudness;
            const auto frequency = f0 * (1.0 + glide * progress);
            phase += juce::MathConstants<double>::twoPi * frequency / sampleRate;
            double sample = 0;

            for (int k = 1; k * frequency < std::min (4000.0, sampleRate * 0.45); ++k)
            {
                const auto f = k * frequency;
                const auto formants = 1.0 / (1.0 + std::pow ((f - 550.0) / 200.0, 2)) + 0.5 / (1.0 + std::pow ((f - 1700.0) / 300.0, 2));
                sample += (0.2 + formants) / k * std::sin (k * phase);
            }

            if (consonant && t < 0.04)
                sample += 0.6 * (random.nextDouble() * 2.0 - 1.0) * (1.0 - t / 0.04);

            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, at + i, static_cast<float> (sample * envelope));
        }

        at += syllable + static_cast<int> ((random.nextDouble() < 0.2 ? 0.3 + 0.3 * random.nextDouble() : 0.03 + 0.12 * random.nextDouble()) * sampleRate);
    }

    buffer.applyGain (static_cast<float> (std::pow (10.0, (rmsDbfs - rmsDb (buffer, 0, length)) / 20.0)));
    return buffer;
}

/** A take recorded too hot, bright and clipped: syllables of a harmonic voice with two formants
    (to 4 kHz) or of a square-ish buzz, half of them opening on a sibilant (noise above 4 kHz),
    brought `overDb` above full scale and clipped there. The second channel is the first two
    samples late. This is the material whose overshoots between samples a short true-peak
    interpolator under-reads. */
inline juce::AudioBuffer<float> hotClippedTake (int channels, double sampleRate, double seconds, int seed, bool squareVoice, double overDb, double sibilance)
{
    const auto length = static_cast<int> (seconds * sampleRate);
    std::vector<double> mono (static_cast<size_t> (length), 0.0);
    juce::Random random (seed);
    constexpr auto pi = juce::MathConstants<double>::pi;

    // A second-order Butterworth high-pass at 4 kHz for the sibilants (bilinear transform).
    const auto k = std::tan (pi * 4000.0 / sampleRate), norm = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    const double b0 = norm, b1 = -2.0 * norm, b2 = norm, a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - std::sqrt (2.0) * k + k * k) * norm;
    double s1 = 0.0, s2 = 0.0, phase = 0.0;
    int at = 0;

    while (at < length)
    {
        const auto syllable = static_cast<int> ((0.12 + 0.18 * random.nextDouble()) * sampleRate);
        const auto f0 = 100.0 + 120.0 * random.nextDouble();
        const auto glide = (random.nextDouble() - 0.5) * 0.4;
        const auto loudness = 0.4 + 0.6 * random.nextDouble();
        const auto sibilant = random.nextDouble() < 0.5;

        for (int i = 0; i < syllable && at + i < length; ++i)
        {
            const auto progress = static_cast<double> (i) / syllable;
            const auto t = static_cast<double> (i) / sampleRate;
            const auto frequency = f0 * (1.0 + glide * progress);
            phase += 2.0 * pi * frequency / sampleRate;
            double sample = 0.0;

            if (squareVoice)
                sample = std::sin (phase) >= 0.0 ? 0.5 : -0.5;
            else
                for (int h = 1; h * frequency < std::min (4000.0, 0.45 * sampleRate); ++h)
                {
                    const auto f = h * frequency;
                    const auto formants = 1.0 / (1.0 + std::pow ((f - 550.0) / 200.0, 2)) + 0.5 / (1.0 + std::pow ((f - 1700.0) / 300.0, 2));
                    sample += (0.2 + formants) / h * std::sin (h * phase);
                }

            if (sibilant)
            {
                const auto noise = random.nextDouble() * 2.0 - 1.0;
                const auto y = b0 * noise + s1;
                s1 = b1 * noise - a1 * y + s2;
                s2 = b2 * noise - a2 * y;
                sample += 3.0 * sibilance * y * std::max (0.0, 1.0 - t / 0.08);
            }

            mono[static_cast<size_t> (at + i)] = sample * std::sin (pi * progress) * loudness;
        }

        at += syllable + static_cast<int> ((random.nextDouble() < 0.2 ? 0.3 + 0.3 * random.nextDouble() : 0.03 + 0.12 * random.nextDouble()) * sampleRate);
    }

    double largest = 0.0;

    for (const auto v : mono)
        largest = std::max (largest, std::abs (v));

    const auto gain = std::pow (10.0, overDb / 20.0) / largest;
    juce::AudioBuffer<float> buffer (channels, length);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const auto source = i - 2 * ch;
            buffer.setSample (ch, i, source < 0 ? 0.0f : static_cast<float> (juce::jlimit (-1.0, 1.0, mono[static_cast<size_t> (source)] * gain)));
        }

    return buffer;
}

/** A temporary folder per test. */
class RenderFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("velunora-render-test");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const char* name) const { return folder.getChildFile (name); }
    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }
    int filesInFolder() const { return folder.getNumberOfChildFiles (juce::File::findFiles); }

    juce::File folder;
};
} // namespace RenderTest
