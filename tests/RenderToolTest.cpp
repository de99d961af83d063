// The renderer as a command: alignment, files in and out, errors, batches and what it prints.
// Loudness, targets and the warm start are in RenderLoudnessTest.cpp.
#include "Parameters.h"
#include "RenderCommand.h"
#include "RenderTestSupport.h"
#include "StateBlob.h"
#include "TestSignals.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cwchar>
#include <dirent.h>
#include <map>
#include <sstream>
#include <thread>

using namespace RenderTest;

namespace
{
int indexOfPeak (const juce::AudioBuffer<float>& buffer, int channel)
{
    int best = 0;

    for (int i = 1; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;

    return best;
}

/** Starts a program with its output thrown away and extra environment entries; its pid. */
pid_t spawnQuietly (std::vector<std::string> command, std::vector<std::string> environment)
{
    std::vector<char*> argv, envp;

    for (auto& word : command)
        argv.push_back (word.data());

    argv.push_back (nullptr);

    for (auto** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back (*entry);

    for (auto& entry : environment)
        envp.push_back (entry.data());

    envp.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return spawned == 0 ? pid : -1;
}

/** The files a process holds open under a folder, as /proc shows them: a file without a name
    reads as its folder's path, a name or an inode number and " (deleted)". */
juce::StringArray openFilesUnder (pid_t pid, const juce::File& folder)
{
    juce::StringArray paths;
    const auto fds = "/proc/" + std::to_string (pid) + "/fd";

    if (auto* directory = opendir (fds.c_str()))
    {
        while (auto* entry = readdir (directory))
        {
            char target[4096];
            const auto length = readlink ((fds + "/" + entry->d_name).c_str(), target, sizeof (target) - 1);

            if (length <= 0)
                continue;

            const auto path = juce::String::fromUTF8 (target, static_cast<int> (length));

            if (path.startsWith (folder.getFullPathName() + "/"))
                paths.add (path);
        }

        closedir (directory);
    }

    return paths;
}

using RenderTool = RenderFolder;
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

        const auto in = file ("in.wav");
        const auto out = file ("out.wav");
        writeWav (in, input, 44100.0);

        struct Setting
        {
            juce::StringArray arguments;
            int latestPeak; // the click may land this many samples late at most
        };

        // With every stage off the only delay is the oversampler's, 4.43 samples at 44.1 kHz,
        // so after removing the reported 4 the click peaks exactly where it was. At the defaults
        // the tone filters' and oversampler's phase can move the peak by one more sample. The
        // warm start (the default) and a fresh instance must line up alike.
        const Setting settings[] { { { "--set", assignment (ParamIDs::compOn, "0"), "--set", assignment (ParamIDs::toneOn, "0"), "--set", assignment (ParamIDs::satOn, "0"), "--set", assignment (ParamIDs::outLimiter, "0"), "--block", "100" }, 0 },
                                   { {}, 1 },
                                   { { "--no-warm-up" }, 1 } };

        for (const auto& setting : settings)
        {
            juce::StringArray arguments (setting.arguments);
            arguments.add (in.getFullPathName());
            arguments.add (out.getFullPathName());
            const auto result = runRenderer (arguments);
            ASSERT_EQ (result.exitCode, 0) << result.all();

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
    const auto in = file ("in.wav");
    const auto out = file ("out.wav");
    const auto state = file ("voice.state");
    writeWav (in, TestSignals::sine (2, 4800, 48000.0, 300.0, 0.3f), 48000.0);

    // Save a state with every stage off, then render from it: the output is the input (24-bit
    // source, float output, unity gain), shifted back into line.
    ASSERT_EQ (runRenderer ({ "--set", assignment (ParamIDs::compOn, "0"), "--set", assignment (ParamIDs::toneOn, "off"), "--set", assignment (ParamIDs::satOn, "0"), "--set", assignment (ParamIDs::outLimiter, "0"), "--save-state", state.getFullPathName() }).exitCode, 0);
    ASSERT_TRUE (state.existsAsFile());

    const auto result = runRenderer ({ "--state", state.getFullPathName(), "--float", in.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.all();

    const auto rendered = readWav (out);
    EXPECT_TRUE (rendered.floatingPoint);
    EXPECT_EQ (rendered.bits, 32u);

    // The interpolated delay of a low sine after the whole-sample compensation stays close to the
    // input (away from the first samples, where a fresh instance's gain fades in, and from the
    // last 10 ms, which fade out).
    const auto source = readWav (in);
    float largest = 0;

    for (int i = 2000; i < 4800 - 480; ++i)
        largest = std::max (largest, std::abs (rendered.buffer.getSample (0, i) - source.buffer.getSample (0, i)));

    EXPECT_LT (largest, 0.01f);

    // Float samples are not PCM, and a WAV of anything but PCM needs the full format chunk (with
    // its extension size) and a fact chunk with the frame count; strict readers warn otherwise.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (out.loadFileAsData (bytes));
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    std::map<std::string, std::pair<size_t, juce::uint32>> chunks; // id -> offset of the body, size

    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const auto size = juce::ByteOrder::littleEndianInt (data + at + 4);
        chunks[std::string (reinterpret_cast<const char*> (data + at), 4)] = { at + 8, size };
        at += 8 + size + (size & 1);
    }

    ASSERT_EQ (chunks.count ("fmt "), 1u);
    const auto [format, formatSize] = chunks["fmt "];
    ASSERT_GE (formatSize, 18u);
    const auto formatTag = juce::ByteOrder::littleEndianShort (data + format);
    EXPECT_TRUE (formatTag == 3 || formatTag == 0xfffe) << formatTag;
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (data + format + 16) + 18u, formatSize) << "the extension's size";
    ASSERT_EQ (chunks.count ("fact"), 1u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (data + chunks["fact"].first), 4800u);

    if (const auto sox = findProgram ("sox"); ! sox.empty())
    {
        const auto described = runProgram ({ sox, "--i", out.getFullPathName().toStdString() });
        EXPECT_EQ (described.exitCode, 0);
        EXPECT_FALSE (described.all().containsIgnoreCase ("warn")) << described.all();
        EXPECT_TRUE (described.out.contains ("32-bit Floating Point")) << described.out;
    }
}

TEST_F (RenderTool, ErrorsExitNonZeroAndLeaveNoFiles)
{
    const auto in = file ("in.wav");
    writeWav (in, TestSignals::sine (2, 2000, 48000.0, 300.0, 0.3f), 48000.0);
    const auto inputBytes = in.loadFileAsString();

    const auto notAudio = file ("notes.wav");
    notAudio.replaceWithText ("this is not audio");

    const auto quad = file ("quad.wav");
    writeWav (quad, TestSignals::noise (4, 100, 0.1f), 48000.0);

    const auto empty = file ("empty.wav");
    writeWav (empty, TestSignals::silence (2, 0), 48000.0);

    const auto aFolder = file ("takes.wav");
    ASSERT_TRUE (aFolder.createDirectory());

    // A 16-bit file whose header is changed to claim 12-bit samples, which nothing decodes.
    const auto twelveBit = file ("twelve.wav");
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

    const auto out = file ("out.wav");
    const auto inPath = in.getFullPathName();
    const auto outPath = out.getFullPathName();

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        juce::String expectedText;
        int exitCode;
    };

    const std::vector<Case> cases {
        { "missing input", { path ("none.wav"), outPath }, "does not exist", 1 },
        { "input is a folder", { aFolder.getFullPathName(), outPath }, "is a directory", 1 },
        { "unreadable input", { notAudio.getFullPathName(), outPath }, "cannot read", 1 },
        { "no frames", { empty.getFullPathName(), outPath }, "no audio frames", 1 },
        { "four channels", { quad.getFullPathName(), outPath }, "channels", 1 },
        { "12-bit samples", { twelveBit.getFullPathName(), outPath }, "12-bit", 1 },
        { "unknown ID", { "--set", "loudness=3", inPath, outPath }, "unknown parameter", 2 },
        { "value out of range", { "--set", assignment (ParamIDs::compAmount, "120"), inPath, outPath }, "outside", 2 },
        { "bad choice", { "--set", assignment (ParamIDs::compRatio, "3:1"), inPath, outPath }, "choice", 2 },
        { "bad switch", { "--set", assignment (ParamIDs::preOn, "2"), inPath, outPath }, "0 or 1", 2 },
        { "output is input", { inPath, inPath }, "input", 2 },
        { "output folder missing", { inPath, path ("no/such/dir/out.wav") }, "does not exist", 1 },
        { "missing arguments", { inPath }, "INPUT and OUTPUT", 2 },
        { "several inputs, no -o", { inPath, inPath, outPath }, "-o DIR", 2 },
        { "bad block size", { "--block", "0", inPath, outPath }, "--block", 2 },
        { "not a state file", { "--state", notAudio.getFullPathName(), inPath, outPath }, "not a saved", 1 },
        // Output formats: only what the framework writes well, chosen by extension.
        { "MP3 output", { inPath, path ("out.mp3") }, ".wav, .flac, .aif or .aiff", 2 },
        { "Ogg output", { inPath, path ("out.ogg") }, ".wav, .flac, .aif or .aiff", 2 },
        { "no extension", { inPath, path ("out") }, ".wav, .flac, .aif or .aiff", 2 },
        { "float FLAC", { "--float", inPath, path ("out.flac") }, "FLAC and AIFF", 2 },
        { "8 bits", { "--bits", "8", inPath, outPath }, "--bits", 2 },
        { "unknown batch format", { "--format", "mp3", inPath, "-o", folder.getFullPathName() }, "--format", 2 },
        // Targets set the output controls; fixing one of them by hand contradicts them.
        { "gain fixed with a loudness target", { "--loudness", "-16", "--set", assignment (ParamIDs::outGain, "3"), inPath, outPath }, ParamIDs::outGain, 2 },
        { "limiter off with a target", { "--true-peak", "-1", "--set", assignment (ParamIDs::outLimiter, "0"), inPath, outPath }, "limiter", 2 },
        { "loudness out of range", { "--loudness", "5", inPath, outPath }, "--loudness", 2 },
        { "analyse with an output", { "--analyse", "--set", assignment (ParamIDs::compOn, "0"), inPath }, "--analyse", 2 },
    };

    const auto filesBefore = filesInFolder();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = runRenderer (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_TRUE (result.err.contains (c.expectedText)) << result.err;
        EXPECT_FALSE (out.exists());
        EXPECT_EQ (in.loadFileAsString(), inputBytes);

        // Nothing half-written is left beside the output either, and nothing else appears.
        EXPECT_EQ (filesInFolder(), filesBefore);
    }
}

TEST_F (RenderTool, InterruptedOrKilledRunsLeaveNothingBehind)
{
    // Two minutes of stereo noise: far longer to render than the wait for its first file.
    const auto in = file ("long.wav");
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
    const auto out = file ("out.wav");

    // Where temporary files belong; a render must keep nothing there either.
    const auto temporaryFolder = folder.getChildFile ("tmp");
    ASSERT_TRUE (temporaryFolder.createDirectory());

    struct Case
    {
        const char* name;
        int signalNumber;
        std::vector<std::string> options;
        bool capturesFirst; // a target render first captures the chain's signal
    };

    const Case cases[] { { "SIGINT", SIGINT, {}, false },
                         { "SIGTERM", SIGTERM, {}, false },
                         { "SIGKILL", SIGKILL, {}, false },
                         { "SIGINT during a loudness search", SIGINT, { "--loudness", "-16" }, true },
                         { "SIGKILL during a loudness search", SIGKILL, { "--loudness", "-16" }, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Spawned directly to learn the pid; its messages go nowhere.
        std::vector<std::string> command { VELUNORA_RENDER_PATH };
        command.insert (command.end(), c.options.begin(), c.options.end());
        command.push_back (in.getFullPathName().toStdString());
        command.push_back (out.getFullPathName().toStdString());
        const auto pid = spawnQuietly (command, { "TMPDIR=" + temporaryFolder.getFullPathName().toStdString() });
        ASSERT_GT (pid, 0);

        // Once the renderer holds a file open in the output's folder or the temporary folder, the
        // render is under way. Such a file has no name while it is written: nothing to find
        // there, nothing left if the process dies.
        const auto started = std::chrono::steady_clock::now();
        juce::StringArray written;

        while (written.isEmpty() && std::chrono::steady_clock::now() - started < std::chrono::seconds (60))
        {
            written = openFilesUnder (pid, folder);
            written.removeString (in.getFullPathName());

            if (written.isEmpty())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        ASSERT_FALSE (written.isEmpty()) << "the render never started writing";

        for (const auto& path : written)
        {
            EXPECT_TRUE (path.endsWith (" (deleted)")) << path << ": a file being written is visible under a name";

            if (c.capturesFirst)
            {
                EXPECT_TRUE (path.startsWith (temporaryFolder.getFullPathName())) << path << ": the capture belongs in TMPDIR";
            }
        }

        kill (pid, c.signalNumber);
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);

        if (c.signalNumber == SIGKILL)
            EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "status " << status;
        else
        {
            ASSERT_TRUE (WIFEXITED (status)) << "status " << status;
            EXPECT_EQ (WEXITSTATUS (status), 130);
        }

        EXPECT_FALSE (out.exists());
        EXPECT_EQ (filesInFolder(), 1) << "only the input is left";
        EXPECT_EQ (temporaryFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing is left in TMPDIR";

        juce::MemoryBlock after;
        ASSERT_TRUE (in.loadFileAsData (after));
        EXPECT_TRUE (after == inputBytes);
    }
}

TEST_F (RenderTool, LeftoversOfAnEarlierRenderAreRemoved)
{
    // Where the output's file system cannot hold a file without a name, the output is written
    // under a hidden name that carries the writer's process id; a render of the same output
    // removes such files whose writer is gone (and leaves a running writer's alone).
    const auto in = file ("in.wav");
    writeWav (in, TestSignals::sine (2, 4800, 48000.0, 300.0, 0.3f), 48000.0);

    pid_t gone = spawnQuietly ({ "/bin/true" }, {});
    ASSERT_GT (gone, 0);
    waitpid (gone, nullptr, 0);

    const auto stale = folder.getChildFile (".out.wav.velunora-" + juce::String (gone) + ".partial");
    const auto running = folder.getChildFile (".out.wav.velunora-" + juce::String (getpid()) + ".partial");
    const auto unrelated = folder.getChildFile (".other.wav.velunora-" + juce::String (gone) + ".partial");

    for (const auto& leftover : std::vector<juce::File> { stale, running, unrelated })
        ASSERT_TRUE (leftover.replaceWithText ("half a render"));

    const auto result = runRenderer ({ in.getFullPathName(), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.all();
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (running.exists());
    EXPECT_TRUE (unrelated.exists()) << "only the leftovers of this output";
}

TEST_F (RenderTool, FileCutShortRendersWhatItHoldsAndSaysSo)
{
    // A recording cut short keeps a header that promises the full length; the render must stop
    // at the audio that is really there instead of inventing a silent tail, and say so.
    const auto keptFrames = 12000;

    for (const auto* name : { "cut.wav", "cut.aiff" })
    {
        SCOPED_TRACE (name);
        const auto in = file (name);
        const auto out = file ("out.wav");
        writeAudio (in, TestSignals::sine (2, 48000, 48000.0, 300.0, 0.3f), 48000.0);

        // Both formats put the sample data last: cutting bytes off the end cuts frames.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (in.loadFileAsData (bytes));
        bytes.setSize (bytes.getSize() - static_cast<size_t> (48000 - keptFrames) * 6);
        ASSERT_TRUE (in.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto result = runRenderer ({ in.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.all();
        EXPECT_EQ (readWav (out).buffer.getNumSamples(), keptFrames);
        EXPECT_TRUE (result.err.contains ("warning")) << result.err;
        EXPECT_TRUE (result.err.contains ("48000 frames") && result.err.contains ("holds 12000")) << result.err;
    }
}

TEST_F (RenderTool, ChoicesAcceptIndexOrTextAndListParamsNamesEveryId)
{
    const auto state = file ("choices.state");

    // Read back through a saved state: the value the processor holds, not just a file written.
    struct Case
    {
        const char* id;
        const char* value;
        float expected;
    };

    const Case cases[] { { ParamIDs::compRatio, "10:1", 2.0f },
                         { ParamIDs::compRatio, "1", 1.0f },
                         { ParamIDs::satType, "Pentode", 1.0f },
                         { ParamIDs::satType, "0", 0.0f },
                         { ParamIDs::toneOn, "off", 0.0f } };

    for (const auto& c : cases)
    {
        const auto text = assignment (c.id, c.value);
        SCOPED_TRACE (text);
        ASSERT_EQ (runRenderer ({ "--set", text, "--save-state", state.getFullPathName() }).exitCode, 0);

        juce::MemoryBlock data;
        ASSERT_TRUE (state.loadFileAsData (data));
        const auto xml = StateBlob::read (data.getData(), static_cast<int> (data.getSize()));
        ASSERT_NE (xml, nullptr);
        const auto* parameter = xml->getChildByAttribute ("id", c.id);
        ASSERT_NE (parameter, nullptr);
        EXPECT_FLOAT_EQ (static_cast<float> (parameter->getDoubleAttribute ("value", -1.0)), c.expected);
    }

    const auto listing = runRenderer ({ "--list-params" });
    EXPECT_EQ (listing.exitCode, 0);

    for (const auto* id : ParamIDs::all)
        EXPECT_TRUE (listing.out.contains (id)) << id;
}

TEST_F (RenderTool, OutputFormatsFollowTheExtension)
{
    const auto in = file ("in.wav");
    const auto source = speechLike (2, 48000.0, 1.5, -20.0, 4);
    juce::StringPairArray tags;
    tags.set (juce::WavAudioFormat::riffInfoTitle, "Episode 12");
    tags.set (juce::WavAudioFormat::riffInfoArtist, "Velunora");
    writeAudio (in, source, 48000.0, 24, tags);

    // The reference: the same render as 32-bit float.
    ASSERT_EQ (runRenderer ({ "--float", in.getFullPathName(), path ("reference.wav") }).exitCode, 0);
    const auto reference = readAudio (file ("reference.wav"));
    ASSERT_EQ (reference.buffer.getNumSamples(), source.getNumSamples());

    struct Case
    {
        const char* name;
        juce::StringArray options;
        const char* formatName;
        unsigned int bits;
        bool keepsTags;
    };

    const Case cases[] { { "out.wav", {}, "WAV", 24, true },
                         { "out16.wav", { "--bits", "16" }, "WAV", 16, true },
                         { "out.flac", {}, "FLAC", 24, false },
                         { "out16.FLAC", { "--bits", "16" }, "FLAC", 16, false },
                         { "out.aif", {}, "AIFF", 24, false },
                         { "out16.aiff", { "--bits=16" }, "AIFF", 16, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto arguments = c.options;
        arguments.add (in.getFullPathName());
        arguments.add (path (c.name));
        const auto result = runRenderer (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.all();

        const auto rendered = readAudio (file (c.name));
        EXPECT_TRUE (rendered.formatName.startsWith (c.formatName)) << rendered.formatName;
        EXPECT_EQ (rendered.bits, c.bits);
        ASSERT_EQ (rendered.buffer.getNumSamples(), reference.buffer.getNumSamples());

        // What the format holds: the float render cut to 24 bits (the framework's writers drop the
        // low bits, so the error is under one step), or dithered to 16 bits with TPDF noise of +-1
        // step and rounded, which leaves an error of 0.5 steps RMS (rounding alone would leave
        // 0.29, truncation 0.58), centred on zero, and never more than 1.5 steps.
        const auto step = 1.0 / static_cast<double> (1 << (c.bits - 1));
        double sum = 0, sumOfSquares = 0, largest = 0;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < rendered.buffer.getNumSamples(); ++i)
            {
                const auto error = (rendered.buffer.getSample (ch, i) - reference.buffer.getSample (ch, i)) / step;
                sum += error;
                sumOfSquares += error * error;
                largest = std::max (largest, std::abs (error));
            }

        const auto count = 2.0 * rendered.buffer.getNumSamples();
        const auto rmsSteps = std::sqrt (sumOfSquares / count);

        if (c.bits == 16)
        {
            EXPECT_NEAR (rmsSteps, 0.5, 0.03);
            EXPECT_NEAR (sum / count, 0.0, 0.02);
            EXPECT_LE (largest, 1.5 + 1.0e-3);
        }
        else
            EXPECT_LE (largest, 1.0 + 1.0e-3);

        // Tags travel where the framework's writer for the format can hold them, and where they
        // cannot, the renderer says so.
        if (c.keepsTags)
        {
            EXPECT_EQ (rendered.tags[juce::WavAudioFormat::riffInfoTitle], "Episode 12");
            EXPECT_EQ (rendered.tags[juce::WavAudioFormat::riffInfoArtist], "Velunora");
        }
        else
            EXPECT_TRUE (result.err.contains ("tags are not copied")) << result.err;
    }
}

TEST_F (RenderTool, BatchRendersEveryFileItCanAndSummarises)
{
    // Two good takes, one that is not audio, and one whose output name a good take already has.
    writeWav (file ("take1.wav"), speechLike (2, 48000.0, 1.0, -20.0, 1), 48000.0);
    writeWav (file ("take2.wav"), speechLike (1, 44100.0, 1.2, -25.0, 2), 44100.0);
    file ("broken.wav").replaceWithText ("not audio");
    writeAudio (file ("take1.aiff"), speechLike (2, 48000.0, 0.5, -20.0, 3), 48000.0);
    const auto outputs = folder.getChildFile ("delivered");

    for (const auto* jobs : { "1", "2" })
    {
        SCOPED_TRACE (jobs);
        outputs.deleteRecursively();
        const auto result = runRenderer ({ "-j", jobs, "--format", "flac", path ("take1.wav"), path ("broken.wav"), path ("take2.wav"), path ("take1.aiff"), "-o", outputs.getFullPathName() });

        EXPECT_EQ (result.exitCode, 1) << result.all();
        EXPECT_TRUE (outputs.getChildFile ("take1.flac").existsAsFile());
        EXPECT_TRUE (outputs.getChildFile ("take2.flac").existsAsFile());
        EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFiles), 2);
        EXPECT_EQ (readAudio (outputs.getChildFile ("take2.flac")).buffer.getNumSamples(), 52920);

        // The summary lists every file in the order given, with its fate.
        const auto lines = juce::StringArray::fromLines (result.out);
        int firstRow = -1;

        for (int i = 0; i < lines.size() && firstRow < 0; ++i)
            if (lines[i].startsWith ("FILE"))
                firstRow = i;

        ASSERT_GE (firstRow, 0) << result.out;
        ASSERT_GT (lines.size(), firstRow + 5) << result.out;
        EXPECT_TRUE (lines[firstRow + 1].startsWith ("take1.wav") && lines[firstRow + 1].contains ("ok"));
        EXPECT_TRUE (lines[firstRow + 2].startsWith ("broken.wav") && lines[firstRow + 2].contains ("failed") && lines[firstRow + 2].contains ("cannot read"));
        EXPECT_TRUE (lines[firstRow + 3].startsWith ("take2.wav") && lines[firstRow + 3].contains ("ok"));
        EXPECT_TRUE (lines[firstRow + 4].startsWith ("take1.aiff") && lines[firstRow + 4].contains ("failed") && lines[firstRow + 4].contains ("take1.wav"));
        EXPECT_TRUE (lines[firstRow + 5].startsWith ("4 files: 2 ok")) << result.out;
    }
}

TEST_F (RenderTool, ReportsNameEachFileClearlyAndLineUp)
{
    // Two takes of one name in two folders would write one output: the message names both, with
    // their folders, and the table tells their rows apart.
    const auto monday = folder.getChildFile ("monday"), tuesday = folder.getChildFile ("tuesday");
    ASSERT_TRUE (monday.createDirectory() && tuesday.createDirectory());
    writeWav (monday.getChildFile ("take.wav"), speechLike (2, 48000.0, 1.0, -20.0, 61), 48000.0);
    writeWav (tuesday.getChildFile ("take.wav"), speechLike (2, 48000.0, 1.0, -20.0, 62), 48000.0);
    // A Japanese name is twice as wide on a terminal as it has characters.
    const auto japanese = juce::String::fromUTF8 ("\xe5\x8f\x8e\xe9\x8c\xb2\xe3\x81\x9d\xe3\x81\xae\xe4\xb8\x80.wav"); // 収録その一.wav
    writeWav (folder.getChildFile (japanese), speechLike (2, 48000.0, 1.0, -20.0, 63), 48000.0);

    const auto result = runRenderer ({ "-j", "1", monday.getChildFile ("take.wav").getFullPathName(), tuesday.getChildFile ("take.wav").getFullPathName(), folder.getChildFile (japanese).getFullPathName(), "-o", path ("out") });
    EXPECT_EQ (result.exitCode, 1) << result.all();
    EXPECT_TRUE (result.err.contains (monday.getChildFile ("take.wav").getFullPathName()) && result.err.contains (tuesday.getChildFile ("take.wav").getFullPathName())) << result.err;

    const auto lines = juce::StringArray::fromLines (result.out);
    int header = -1;

    for (int i = 0; i < lines.size() && header < 0; ++i)
        if (lines[i].startsWith ("FILE"))
            header = i;

    ASSERT_GE (header, 0) << result.out;
    ASSERT_GT (lines.size(), header + 4) << result.out;
    EXPECT_TRUE (lines[header + 1].startsWith ("monday/take.wav")) << lines[header + 1];
    EXPECT_TRUE (lines[header + 2].startsWith ("tuesday/take.wav")) << lines[header + 2];
    EXPECT_TRUE (lines[header + 3].startsWith (japanese)) << lines[header + 3];

    // Every row's status starts in the STATUS column, counted in terminal columns (the C
    // library's wcwidth: two for each of the kana and kanji).
    std::setlocale (LC_CTYPE, "C.UTF-8");
    auto columnOf = [] (const juce::String& line, const juce::String& word)
    {
        int columns = 0;
        const auto before = line.upToFirstOccurrenceOf (word, false, false);

        for (auto p = before.getCharPointer(); ! p.isEmpty();)
            columns += std::max (0, wcwidth (static_cast<wchar_t> (p.getAndAdvance())));

        return columns;
    };

    const auto statusColumn = columnOf (lines[header], "STATUS");
    EXPECT_EQ (columnOf (lines[header + 1], "ok"), statusColumn) << lines[header + 1];
    EXPECT_EQ (columnOf (lines[header + 2], "failed"), statusColumn) << lines[header + 2];
    EXPECT_EQ (columnOf (lines[header + 3], "ok"), statusColumn) << lines[header + 3];
    EXPECT_TRUE (lines[header + 4].startsWith ("3 files: 2 ok")) << lines[header + 4];

    // One file is one file.
    const auto single = runRenderer ({ monday.getChildFile ("take.wav").getFullPathName(), "-o", path ("single") });
    EXPECT_EQ (single.exitCode, 0) << single.all();
    EXPECT_TRUE (single.out.contains ("\n1 file: 1 ok")) << single.out;

    // A two-digit true-peak target still leaves a space before the verdict.
    const auto missed = runRenderer ({ "--true-peak", "-20", monday.getChildFile ("take.wav").getFullPathName(), path ("missed.wav") });
    EXPECT_EQ (missed.exitCode, 3) << missed.all();
    EXPECT_TRUE (missed.out.contains ("<= -20.0 dBTP MISSED")) << missed.out;
}

TEST_F (RenderTool, ConcurrentJobsWriteWhatOneJobWrites)
{
    // In this process, so the thread sanitizer sees the workers: each file gets a processor of
    // its own, and nothing one job does reaches another's output.
    juce::StringArray inputs;

    for (int i = 0; i < 3; ++i)
    {
        const auto name = "take" + juce::String (i) + ".wav";
        writeWav (folder.getChildFile (name), speechLike (1 + i % 2, 48000.0, 1.0, -30.0 + 8.0 * i, 30 + i), 48000.0);
        inputs.add (folder.getChildFile (name).getFullPathName());
    }

    auto renderInto = [&] (const char* jobs, const char* subfolder)
    {
        std::vector<std::string> arguments { "--loudness", "-16", "-j", jobs, "-o", path (subfolder).toStdString() };

        for (const auto& input : inputs)
            arguments.push_back (input.toStdString());

        std::ostringstream out, err;
        const std::atomic<bool> cancel { false };
        EXPECT_EQ (RenderCommand::run (arguments, out, err, cancel), RenderCommand::success) << err.str();
    };

    renderInto ("1", "one");
    renderInto ("3", "three");

    for (int i = 0; i < 3; ++i)
    {
        juce::MemoryBlock a, b;
        const auto name = "take" + juce::String (i) + ".wav";
        ASSERT_TRUE (file ("one").getChildFile (name).loadFileAsData (a));
        ASSERT_TRUE (file ("three").getChildFile (name).loadFileAsData (b));
        EXPECT_TRUE (a == b) << name;
    }
}

TEST_F (RenderTool, ProgressSuitsWhereItGoes)
{
    const auto in = file ("in.wav");
    writeWav (in, speechLike (2, 48000.0, 20.0, -20.0, 5), 48000.0);

    // Not a terminal (a log, a pipe): one line when it starts, one when it ends, and no
    // carriage return anywhere.
    const auto logged = runRenderer ({ in.getFullPathName(), path ("out.wav") });
    ASSERT_EQ (logged.exitCode, 0) << logged.all();
    const auto lines = juce::StringArray::fromLines (logged.err.trimEnd());
    ASSERT_EQ (lines.size(), 2) << logged.err;
    EXPECT_TRUE (lines[0].contains ("rendering 'in.wav'"));
    EXPECT_TRUE (lines[1].contains ("done in"));
    EXPECT_FALSE (logged.all().containsChar ('\r'));

    // A terminal: a line rewritten in place with the part done, cleared before the report.
    const auto live = runRendererOnTerminal ({ in.getFullPathName(), path ("out2.wav") });
    ASSERT_EQ (live.exitCode, 0) << live.out;
    EXPECT_TRUE (live.out.contains ("\rin.wav: rendering")) << live.out;
    EXPECT_TRUE (live.out.contains ("%")) << live.out;
    EXPECT_TRUE (live.out.contains ("integrated")) << live.out;

    // Two files at once: the live line names both while both are being rendered.
    writeWav (file ("second.wav"), speechLike (2, 48000.0, 20.0, -20.0, 6), 48000.0);
    const auto both = runRendererOnTerminal ({ "-j", "2", in.getFullPathName(), path ("second.wav"), "-o", path ("both") });
    ASSERT_EQ (both.exitCode, 0) << both.out;
    bool sawBoth = false;

    for (const auto& line : juce::StringArray::fromTokens (both.out, "\r\n", ""))
        sawBoth = sawBoth || (line.contains ("in.wav") && line.contains ("second.wav") && line.contains ("%"));

    EXPECT_TRUE (sawBoth) << both.out;
}

TEST_F (RenderTool, HelpShowsExamplesAndVersionComesFromTheBuild)
{
    const auto help = runRenderer ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);

    for (const auto* text : { "examples:", "--loudness -16", "-o DIR", "--analyse", "exit codes" })
        EXPECT_TRUE (help.out.contains (text)) << text;

    const auto version = runRenderer ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_TRUE (version.out.startsWith (juce::String ("velunora-render ") + VELUNORA_VERSION + " ")) << version.out;
}
