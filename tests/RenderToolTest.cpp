#include "Parameters.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace
{
struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

RunResult runRenderer (const juce::StringArray& arguments)
{
    juce::StringArray command { VELUNORA_RENDER_PATH };
    command.addArray (arguments);

    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};

    RunResult result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = static_cast<int> (process.getExitCode());
    return result;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 24)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, static_cast<unsigned int> (buffer.getNumChannels()), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

struct ReadResult
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0;
    unsigned int bits = 0;
    bool floatingPoint = false;
};

ReadResult readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ReadResult result;

    if (reader == nullptr)
        return result;

    result.buffer.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&result.buffer, 0, static_cast<int> (reader->lengthInSamples), 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bits = reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    return result;
}

int indexOfPeak (const juce::AudioBuffer<float>& buffer, int channel)
{
    int best = 0;

    for (int i = 1; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;

    return best;
}

class RenderTool : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("velunora-render-test");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

TEST_F (RenderTool, OutputKeepsLengthRateAndAlignment)
{
    // An isolated click over quiet noise: wherever the latency, it must come out at its own index.
    constexpr int clickAt = 7000;

    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto input = TestSignals::noise (channels, 20000, 0.001f, 3);

        for (int ch = 0; ch < channels; ++ch)
            input.setSample (ch, clickAt, 0.9f);

        const auto in = folder.getChildFile ("in.wav");
        const auto out = folder.getChildFile ("out.wav");
        writeWav (in, input, 44100.0);

        struct Setting
        {
            juce::StringArray arguments;
            int latestPeak; // the click may land this many samples late at most
        };

        // With every stage off the only delay is the oversampler's, 4.43 samples at 44.1 kHz,
        // so after removing the reported 4 the click peaks exactly where it was. At the defaults
        // the tone filters' and oversampler's phase can move the peak by one more sample.
        const Setting settings[] { { { "--set", "comp_on=0", "--set", "tone_on=0", "--set", "sat_on=0", "--set", "out_limiter=0", "--block", "100" }, 0 },
                                   { {}, 1 } };

        for (const auto& setting : settings)
        {
            juce::StringArray arguments (setting.arguments);
            arguments.add (in.getFullPathName());
            arguments.add (out.getFullPathName());
            const auto result = runRenderer (arguments);
            ASSERT_EQ (result.exitCode, 0) << result.output;

            const auto rendered = readWav (out);
            EXPECT_EQ (rendered.buffer.getNumChannels(), channels);
            EXPECT_EQ (rendered.buffer.getNumSamples(), input.getNumSamples());
            EXPECT_DOUBLE_EQ (rendered.sampleRate, 44100.0);
            EXPECT_EQ (rendered.bits, 24u);

            for (int ch = 0; ch < channels; ++ch)
            {
                EXPECT_GE (indexOfPeak (rendered.buffer, ch), clickAt);
                EXPECT_LE (indexOfPeak (rendered.buffer, ch), clickAt + setting.latestPeak);
            }
        }
    }
}

TEST_F (RenderTool, FloatOutputAndStateFiles)
{
    const auto in = folder.getChildFile ("in.wav");
    const auto out = folder.getChildFile ("out.wav");
    const auto state = folder.getChildFile ("voice.state");
    writeWav (in, TestSignals::sine (2, 4800, 48000.0, 300.0, 0.3f), 48000.0);

    // Save a state with every stage off, then render from it: the output is the input (24-bit
    // source, float output, unity gain), shifted back into line.
    ASSERT_EQ (runRenderer ({ "--set", "comp_on=0", "--set", "tone_on=off", "--set", "sat_on=0", "--set", "out_limiter=0", "--save-state", state.getFullPathName() }).exitCode, 0);
    ASSERT_TRUE (state.existsAsFile());

    const auto result = runRenderer ({ "--state", state.getFullPathName(), "--float", in.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto rendered = readWav (out);
    EXPECT_TRUE (rendered.floatingPoint);
    EXPECT_EQ (rendered.bits, 32u);

    // Away from the first samples (output gain fades in over 20 ms), the interpolated delay of a
    // low sine after the whole-sample compensation stays close to the input.
    const auto source = readWav (in);
    float largest = 0;

    for (int i = 2000; i < 4700; ++i)
        largest = std::max (largest, std::abs (rendered.buffer.getSample (0, i) - source.buffer.getSample (0, i)));

    EXPECT_LT (largest, 0.01f);
}

TEST_F (RenderTool, ErrorsExitNonZeroAndLeaveNoFiles)
{
    const auto in = folder.getChildFile ("in.wav");
    writeWav (in, TestSignals::sine (2, 2000, 48000.0, 300.0, 0.3f), 48000.0);
    const auto inputBytes = in.loadFileAsString();

    const auto notAudio = folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("this is not audio");

    const auto quad = folder.getChildFile ("quad.wav");
    writeWav (quad, TestSignals::noise (4, 100, 0.1f), 48000.0);

    // A 16-bit file whose header is changed to claim 12-bit samples, which nothing decodes.
    const auto twelveBit = folder.getChildFile ("twelve.wav");
    writeWav (twelveBit, TestSignals::sine (2, 2000, 48000.0, 300.0, 0.3f), 48000.0, 16);
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (twelveBit.loadFileAsData (bytes));
        const auto* data = static_cast<char*> (bytes.getData());
        const char formatTag[] = "fmt ";
        const auto* format = std::search (data, data + bytes.getSize(), formatTag, formatTag + 4);
        ASSERT_NE (format, data + bytes.getSize());
        static_cast<char*> (bytes.getData())[format - data + 8 + 14] = 12;
        ASSERT_TRUE (twelveBit.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    const auto out = folder.getChildFile ("out.wav");
    const auto inPath = in.getFullPathName();
    const auto outPath = out.getFullPathName();

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        juce::String expectedText;
    };

    const std::vector<Case> cases {
        { "missing input", { folder.getChildFile ("none.wav").getFullPathName(), outPath }, "does not exist" },
        { "unreadable input", { notAudio.getFullPathName(), outPath }, "cannot read" },
        { "four channels", { quad.getFullPathName(), outPath }, "channels" },
        { "12-bit samples", { twelveBit.getFullPathName(), outPath }, "12-bit" },
        { "unknown ID", { "--set", "loudness=3", inPath, outPath }, "unknown parameter" },
        { "value out of range", { "--set", "comp_amount=120", inPath, outPath }, "outside" },
        { "bad choice", { "--set", "comp_ratio=3:1", inPath, outPath }, "choice" },
        { "bad switch", { "--set", "pre_on=2", inPath, outPath }, "0 or 1" },
        { "output is input", { inPath, inPath }, "input" },
        { "output folder missing", { inPath, folder.getChildFile ("no/such/dir/out.wav").getFullPathName() }, "does not exist" },
        { "missing arguments", { inPath }, "INPUT and OUTPUT" },
        { "bad block size", { "--block", "0", inPath, outPath }, "--block" },
        { "not a state file", { "--state", notAudio.getFullPathName(), inPath, outPath }, "not a saved" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = runRenderer (c.arguments);
        EXPECT_NE (result.exitCode, 0);
        EXPECT_TRUE (result.output.contains (c.expectedText)) << result.output;
        EXPECT_FALSE (out.exists());
        EXPECT_EQ (in.loadFileAsString(), inputBytes);

        // Nothing half-written is left beside the output either.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 4);
    }
}

TEST_F (RenderTool, InterruptedRunLeavesNoOutputAndNoTemporaryFile)
{
    // Two minutes of stereo noise: far longer to render than the wait for the temporary file.
    const auto in = folder.getChildFile ("long.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (in), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        const auto noise = TestSignals::noise (2, 48000, 0.3f);
        for (int second = 0; second < 120; ++second)
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples()));
    }
    juce::MemoryBlock inputBytes;
    ASSERT_TRUE (in.loadFileAsData (inputBytes));
    const auto out = folder.getChildFile ("out.wav");

    for (const auto signalNumber : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signalNumber == SIGINT ? "SIGINT" : "SIGTERM");

        // Spawned directly to learn the pid; its messages go nowhere.
        const std::string program = VELUNORA_RENDER_PATH, input = in.getFullPathName().toStdString(), output = out.getFullPathName().toStdString();
        char* const argv[] { const_cast<char*> (program.c_str()), const_cast<char*> (input.c_str()), const_cast<char*> (output.c_str()), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const auto spawned = posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        ASSERT_EQ (spawned, 0);

        // The renderer writes beside the output under another name; once that file exists the
        // render is under way.
        const auto started = std::chrono::steady_clock::now();
        bool sawTemporary = false;
        while (! sawTemporary && std::chrono::steady_clock::now() - started < std::chrono::seconds (60))
        {
            sawTemporary = folder.getNumberOfChildFiles (juce::File::findFiles) > 1;
            if (! sawTemporary)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        kill (pid, signalNumber);
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        ASSERT_TRUE (sawTemporary);

        ASSERT_TRUE (WIFEXITED (status)) << "status " << status;
        EXPECT_EQ (WEXITSTATUS (status), 130);
        EXPECT_FALSE (out.exists());
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "only the input is left";

        juce::MemoryBlock after;
        ASSERT_TRUE (in.loadFileAsData (after));
        EXPECT_TRUE (after == inputBytes);
    }
}

TEST_F (RenderTool, FileCutShortRendersWhatItHolds)
{
    // A recording cut short keeps a header that promises the full length; the render must stop
    // at the audio that is really there instead of inventing a silent tail.
    const auto in = folder.getChildFile ("cut.wav");
    const auto out = folder.getChildFile ("out.wav");
    writeWav (in, TestSignals::sine (2, 48000, 48000.0, 300.0, 0.3f), 48000.0);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (in.loadFileAsData (bytes));
    const auto keptFrames = 12000;
    bytes.setSize (bytes.getSize() - static_cast<size_t> (48000 - keptFrames) * 6);
    ASSERT_TRUE (in.replaceWithData (bytes.getData(), bytes.getSize()));

    ASSERT_EQ (runRenderer ({ in.getFullPathName(), out.getFullPathName() }).exitCode, 0);
    // The bound counts the file's header bytes as if they were frames: a few dozen at most.
    const auto rendered = readWav (out).buffer.getNumSamples();
    EXPECT_GE (rendered, keptFrames);
    EXPECT_LE (rendered, keptFrames + 64);
}

TEST_F (RenderTool, ChoicesAcceptIndexOrTextAndListParamsNamesEveryId)
{
    const auto in = folder.getChildFile ("in.wav");
    const auto out = folder.getChildFile ("out.wav");
    writeWav (in, TestSignals::sine (1, 2000, 22050.0, 200.0, 0.3f), 22050.0);

    EXPECT_EQ (runRenderer ({ "--set", "comp_ratio=10:1", "--set", "sat_type=1", in.getFullPathName(), out.getFullPathName() }).exitCode, 0);
    EXPECT_TRUE (out.existsAsFile());

    const auto listing = runRenderer ({ "--list-params" });
    EXPECT_EQ (listing.exitCode, 0);

    for (const auto* id : ParamIDs::all)
        EXPECT_TRUE (listing.output.contains (id)) << id;
}
