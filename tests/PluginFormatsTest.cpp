// The built VST3 and LV2 bundles, loaded by velunora-plugin-host through the framework's own
// hosting code, compared with the bare processor created here.

#include "PluginProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <set>

namespace
{
#if defined(VELUNORA_PLUGIN_HOST_PATH) && defined(VELUNORA_VST3_BUNDLE) && defined(VELUNORA_LV2_BUNDLE) && defined(VELUNORA_CMAKE_COMMAND)
constexpr const char* hostPath = VELUNORA_PLUGIN_HOST_PATH;
constexpr const char* vst3Bundle = VELUNORA_VST3_BUNDLE;
constexpr const char* lv2Bundle = VELUNORA_LV2_BUNDLE;
constexpr const char* cmakeCommand = VELUNORA_CMAKE_COMMAND;
#else
constexpr const char* hostPath = "";
constexpr const char* vst3Bundle = "";
constexpr const char* lv2Bundle = "";
constexpr const char* cmakeCommand = "";
#endif

const juce::String lv2Uri = "https://velunora.audio/plugins/velunora";
const juce::String offText = juce::String::fromUTF8 ("\xe3\x82\xaa\xe3\x83\x95"); // "オフ"

bool formatsBuilt() { return juce::String (hostPath).isNotEmpty(); }

struct Format
{
    const char* name;
    const char* bundle;

    // LV2 carries parameters in their own units with a linear lv2:minimum .. lv2:maximum range,
    // and the host's normalised value is linear in that range. VST3 carries the plug-in's own
    // normalised value.
    bool linearPlainValues;

    // LV2 has no text for continuous parameters; hosts print the number.
    bool textsForContinuous;

    // An LV2 plug-in has a fixed set of ports (the stereo pair) and its parameters no order
    // (the framework's host sorts them by URI); VST3 negotiates layouts and keeps the order.
    bool negotiatesLayoutsAndOrder;

    // LV2 marks switches as toggles; VST3 only knows a parameter of two steps.
    bool marksSwitches;

    // An LV2 plug-in tells its host parameter values through its output port while it runs,
    // so after a state is restored the host shows them from the next block on; VST3 at once.
    bool showsRestoredValuesAtOnce;
};

const Format vst3 { "VST3", vst3Bundle, false, true, true, false, true };
const Format lv2 { "LV2", lv2Bundle, true, false, false, true, false };

struct RunResult
{
    int exitCode = -1;
    juce::String output;
    juce::var report;
};

/** Runs a command and returns its exit code and merged output. */
RunResult runCommand (const juce::StringArray& command, int timeoutMs = 120000)
{
    juce::ChildProcess process;
    RunResult result;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "cannot start " + command[0];
        return result;
    }

    result.output = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (timeoutMs))
        process.kill();

    result.exitCode = static_cast<int> (process.getExitCode());
    return result;
}

/** True when the output holds a framework assertion. On Linux the VST3 wrapper runs a message
    thread of its own inside the plug-in, and the framework's host asserts on a restart request
    or a timer torn down from there; the plug-in gives it neither (its latency is stated before
    the first preparation, so no preparation changes it, and it leaves no timer running). */
bool unexpectedAssertions (const juce::String& output)
{
    juce::StringArray lines;
    lines.addLines (output);

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];

        if (! line.contains ("JUCE Assertion failure"))
            continue;

        // JUCE 8's LV2 host also looks a plug-in's URI up as a file name, and the file class
        // asserts on it (logging the path on the next line); the lookup by URI still succeeds.
        if (line.contains ("juce_File.cpp:") && lines[i + 1].startsWith ("Illegal absolute path: https:"))
            continue;

        return true;
    }

    return false;
}

/** Runs the host with a report file; assertions of the framework or the plug-in fail the test. */
RunResult runHost (const Format& format, const juce::String& command, const juce::StringArray& arguments, const juce::File& folder)
{
    const auto reportFile = folder.getChildFile ("report.json");
    reportFile.deleteFile();

    juce::StringArray commandLine { hostPath, command, format.bundle };
    commandLine.addArray (arguments);
    commandLine.addArray ({ "--report", reportFile.getFullPathName() });

    auto result = runCommand (commandLine);
    EXPECT_FALSE (unexpectedAssertions (result.output)) << result.output;

    if (result.exitCode == 0)
        result.report = juce::JSON::parse (reportFile);

    return result;
}

juce::RangedAudioParameter& parameterOf (VelunoraAudioProcessor& processor, const char* id)
{
    auto* parameter = processor.apvts.getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}

/** The host-side normalised value for a value in the parameter's own units. */
float hostedValue (const Format& format, juce::RangedAudioParameter& parameter, float plain)
{
    if (! format.linearPlainValues)
        return parameter.convertTo0to1 (plain);

    const auto& range = parameter.getNormalisableRange();
    return (plain - range.start) / (range.end - range.start);
}

/** The value in the parameter's own units that a host-side normalised value stands for. */
float plainValue (const Format& format, juce::RangedAudioParameter& parameter, float hosted)
{
    if (! format.linearPlainValues)
        return parameter.convertFrom0to1 (hosted);

    const auto& range = parameter.getNormalisableRange();
    return range.start + hosted * (range.end - range.start);
}

/** The text the bare processor gives for the value a host-side normalised value stands for. */
juce::String bareText (const Format& format, juce::RangedAudioParameter& parameter, float hosted)
{
    return parameter.getText (parameter.convertTo0to1 (plainValue (format, parameter, hosted)), 1024);
}

bool isContinuousParameter (juce::RangedAudioParameter& parameter) { return ! parameter.isDiscrete() && ! parameter.isBoolean(); }

const juce::var* findByName (const juce::Array<juce::var>& items, const juce::String& name)
{
    for (const auto& item : items)
        if (item["name"].toString() == name)
            return &item;

    return nullptr;
}

/** True where a normalised value lies exactly halfway between two labels of a discrete
    parameter; which label a host shows there is its own choice. */
bool isBetweenLabels (juce::RangedAudioParameter& parameter, float hosted)
{
    const auto scaled = hosted * static_cast<float> (parameter.getNumSteps() - 1);
    return ! isContinuousParameter (parameter) && std::abs (scaled - std::floor (scaled) - 0.5f) < 1.0e-6f;
}

/** The parameters the plug-in declares, without the bypass a format wrapper may add. */
juce::Array<juce::var> ownParameters (const juce::var& report)
{
    juce::Array<juce::var> result;

    if (auto* items = report["parameters"].getArray())
        for (const auto& item : *items)
            if (! static_cast<bool> (item["bypass"]))
                result.add (item);

    return result;
}

juce::String plainArgument (const juce::String& name, float hosted) { return name + "=" + juce::String (hosted, 9); }

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, static_cast<unsigned int> (buffer.getNumChannels()), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> buffer;

    if (reader != nullptr)
    {
        buffer.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    }

    return buffer;
}

/** A voiced, syllabic signal: a gliding harmonic pulse with vibrato, breath noise and pauses. */
juce::AudioBuffer<float> voiceLike (int channels, int samples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    juce::Random random (7);
    double phase = 0.0;

    for (int i = 0; i < samples; ++i)
    {
        const auto t = i / sampleRate;
        const auto f0 = 120.0 + 40.0 * std::sin (juce::MathConstants<double>::twoPi * 0.7 * t) + 3.0 * std::sin (juce::MathConstants<double>::twoPi * 5.5 * t);
        phase += f0 / sampleRate;

        double voiced = 0.0;

        for (int harmonic = 1; harmonic <= 30 && harmonic * f0 < 0.45 * sampleRate; ++harmonic)
            voiced += std::sin (juce::MathConstants<double>::twoPi * harmonic * phase) / harmonic;

        // Syllables of 220 ms with 60 ms pauses, each with a raised-cosine envelope.
        const auto inSyllable = std::fmod (t, 0.28);
        const auto envelope = inSyllable < 0.22 ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * inSyllable / 0.22) : 0.0;
        const auto breath = 0.02 * (2.0 * random.nextDouble() - 1.0);
        const auto value = static_cast<float> (0.35 * envelope * voiced + breath);

        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, ch == 0 ? value : 0.8f * value);
    }

    return buffer;
}

class HostedPlugin : public testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        if (! formatsBuilt())
            GTEST_SKIP() << "the plug-in formats were not built (VELUNORA_BUILD_PLUGIN=OFF)";

        folder = juce::File::createTempFile ("velunora-hosted");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    int bareLatency (double sampleRate, int blockSize)
    {
        bare.setRateAndBufferSizeDetails (sampleRate, blockSize);
        bare.prepareToPlay (sampleRate, blockSize);
        const auto latency = bare.getLatencySamples();
        bare.releaseResources();
        return latency;
    }

    juce::File folder;
    VelunoraAudioProcessor bare;
};

std::string formatName (const testing::TestParamInfo<Format>& info) { return info.param.name; }
} // namespace

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, testing::Values (vst3, lv2), formatName);

TEST_P (HostedPlugin, ShowsNameBusesLayoutsAndLatencyOfTheProcessor)
{
    const auto& format = GetParam();

    for (const auto& [sampleRate, blockSize] : { std::pair { 44100.0, 256 }, std::pair { 96000.0, 1024 } })
    {
        SCOPED_TRACE (sampleRate);
        const auto result = runHost (format, "describe", { "--rate", juce::String (sampleRate), "--block", juce::String (blockSize) }, folder);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto& report = result.report;

        EXPECT_EQ (report["format"].toString(), juce::String (format.name));
        EXPECT_EQ (report["name"].toString(), "Velunora");

        for (const auto* direction : { "inputBuses", "outputBuses" })
        {
            SCOPED_TRACE (direction);
            const auto* buses = report[direction].getArray();
            ASSERT_NE (buses, nullptr);
            ASSERT_EQ (buses->size(), 1);
            const auto& bus = buses->getReference (0);
            EXPECT_EQ (bus["name"].toString(), juce::String (direction) == "inputBuses" ? "Input" : "Output");
            EXPECT_EQ (static_cast<int> (bus["channels"]), 2);
            EXPECT_EQ (bus["layout"].toString(), juce::AudioChannelSet::stereo().getDescription());
            EXPECT_TRUE (static_cast<bool> (bus["enabled"]));
        }

        const auto& layouts = report["layouts"];
        EXPECT_EQ (static_cast<bool> (layouts["monoToMono"]), format.negotiatesLayoutsAndOrder);
        EXPECT_TRUE (static_cast<bool> (layouts["stereoToStereo"]));
        EXPECT_FALSE (static_cast<bool> (layouts["monoToStereo"]));
        EXPECT_FALSE (static_cast<bool> (layouts["stereoToMono"]));

        EXPECT_FALSE (static_cast<bool> (report["acceptsMidi"]));
        EXPECT_FALSE (static_cast<bool> (report["producesMidi"]));
        EXPECT_DOUBLE_EQ (static_cast<double> (report["tailSeconds"]), 0.0);

        // LV2 reports latency through an output port that the plug-in writes while it runs, so
        // only the reading after the first block is the format's answer; VST3 knows it at once.
        const auto expected = bareLatency (sampleRate, blockSize);
        EXPECT_EQ (static_cast<int> (report["latencyAfterBlock"]), expected);

        if (! format.linearPlainValues)
        {
            EXPECT_EQ (static_cast<int> (report["latencyAfterPrepare"]), expected);
        }
    }
}

TEST_P (HostedPlugin, ShowsTheFifteenParametersWithNamesDefaultsRangesAndTexts)
{
    const auto& format = GetParam();
    const auto result = runHost (format, "describe", {}, folder);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // A wrapper may add its own bypass (VST3 does); nothing else may appear.
    const auto own = ownParameters (result.report);
    ASSERT_EQ (own.size(), static_cast<int> (std::size (ParamIDs::all)));
    EXPECT_LE (result.report["parameters"].size() - own.size(), 1);

    std::set<juce::String> hostIds;

    for (size_t index = 0; index < std::size (ParamIDs::all); ++index)
    {
        const auto* id = ParamIDs::all[index];
        SCOPED_TRACE (id);
        auto& parameter = parameterOf (bare, id);
        const auto* found = findByName (own, parameter.getName (1024));
        ASSERT_NE (found, nullptr);
        const auto& hosted = *found;

        if (format.negotiatesLayoutsAndOrder)
        {
            EXPECT_EQ (own.indexOf (hosted), static_cast<int> (index));
        }

        EXPECT_EQ (hosted["name"].toString(), parameter.getName (1024));
        EXPECT_TRUE (static_cast<bool> (hosted["automatable"]));
        EXPECT_EQ (static_cast<bool> (hosted["boolean"]), parameter.isBoolean() && format.marksSwitches);
        EXPECT_EQ (static_cast<bool> (hosted["discrete"]), parameter.isDiscrete());

        if (parameter.isDiscrete())
        {
            EXPECT_EQ (static_cast<int> (hosted["numSteps"]), parameter.getNumSteps());
        }

        // LV2 names the parameter by URI; VST3 by a number, which only has to be unique.
        const auto hostId = hosted["id"].toString();
        EXPECT_TRUE (hostIds.insert (hostId).second) << hostId;

        if (format.linearPlainValues)
        {
            EXPECT_TRUE (hostId.endsWith (lv2Uri + ":" + id)) << hostId;
        }

        // LV2 writes the default as decimal text in its own units; 1e-5 of the range covers that.
        const auto defaultPlain = parameter.convertFrom0to1 (parameter.getDefaultValue());
        const auto& range = parameter.getNormalisableRange();
        EXPECT_NEAR (plainValue (format, parameter, static_cast<float> (hosted["default"])), defaultPlain, 1.0e-5f * (range.end - range.start));
        EXPECT_NEAR (static_cast<float> (hosted["value"]), static_cast<float> (hosted["default"]), 1.0e-6f);
        EXPECT_NEAR (static_cast<float> (hosted["defaultTextParsed"]), static_cast<float> (hosted["default"]), 1.0e-5f);

        for (const auto& entry : *hosted["texts"].getArray())
        {
            const auto position = static_cast<float> (entry["value"]);
            const auto text = entry["text"].toString();
            SCOPED_TRACE (position);

            if (format.linearPlainValues && isBetweenLabels (parameter, position))
                continue;

            if (format.textsForContinuous || ! isContinuousParameter (parameter))
                EXPECT_EQ (text, bareText (format, parameter, position));
            else
                EXPECT_NEAR (text.getFloatValue(), plainValue (format, parameter, position), 1.0e-4f * (range.end - range.start)) << text;
        }
    }
}

TEST_P (HostedPlugin, ConvertsBetweenTextsAndValuesThroughTheFormat)
{
    const auto& format = GetParam();

    // Texts for values in each parameter's own units, written out by hand.
    struct TextCase
    {
        const char* id;
        float plain;
        juce::String text;
        bool continuous; // LV2 hosts print the number for these
    };

    const TextCase textCases[] = {
        { ParamIDs::compScHpf, 0.0f, offText, true },
        { ParamIDs::compScHpf, 19.0f, offText, true },
        { ParamIDs::compScHpf, 20.0f, "20", true },
        { ParamIDs::compScHpf, 150.0f, "150", true },
        { ParamIDs::compRatio, 0.0f, "2:1", false },
        { ParamIDs::compRatio, 1.0f, "4:1", false },
        { ParamIDs::compRatio, 2.0f, "10:1", false },
        { ParamIDs::satType, 0.0f, "Triode", false },
        { ParamIDs::satType, 1.0f, "Pentode", false },
        { ParamIDs::outLimiter, 0.0f, "Off", false },
        { ParamIDs::outLimiter, 1.0f, "On", false },
    };

    // Texts typed by a user, read by the plug-in (VST3) or matched to a label (LV2).
    struct ValueCase
    {
        const char* id;
        juce::String text;
        float plain;
        bool continuous;
    };

    const ValueCase valueCases[] = {
        { ParamIDs::compScHpf, offText, 0.0f, true },
        { ParamIDs::compScHpf, "95", 95.0f, true },
        { ParamIDs::compRatio, "4:1", 1.0f, false },
        { ParamIDs::compRatio, "10:1", 2.0f, false },
        { ParamIDs::satType, "Pentode", 1.0f, false },
        { ParamIDs::outGain, "-6", -6.0f, true },
    };

    juce::StringArray arguments;

    for (const auto& entry : textCases)
    {
        auto& parameter = parameterOf (bare, entry.id);
        arguments.addArray ({ "--text-of", plainArgument (parameter.getName (1024), hostedValue (format, parameter, entry.plain)) });
    }

    for (const auto& entry : valueCases)
        arguments.addArray ({ "--value-of", parameterOf (bare, entry.id).getName (1024) + "=" + entry.text });

    const auto result = runHost (format, "describe", arguments, folder);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto* texts = result.report["textQueries"].getArray();
    const auto* values = result.report["valueQueries"].getArray();
    ASSERT_TRUE (texts != nullptr && values != nullptr);
    ASSERT_EQ (texts->size(), static_cast<int> (std::size (textCases)));
    ASSERT_EQ (values->size(), static_cast<int> (std::size (valueCases)));

    for (size_t i = 0; i < std::size (textCases); ++i)
    {
        const auto& entry = textCases[i];
        const auto text = texts->getReference (static_cast<int> (i))["text"].toString();
        SCOPED_TRACE (juce::String (entry.id) + " at " + juce::String (entry.plain));

        if (format.textsForContinuous || ! entry.continuous)
            EXPECT_EQ (text, entry.text);
        else
            EXPECT_NEAR (text.getFloatValue(), entry.plain, 1.0e-3f) << text;
    }

    for (size_t i = 0; i < std::size (valueCases); ++i)
    {
        const auto& entry = valueCases[i];
        auto& parameter = parameterOf (bare, entry.id);
        SCOPED_TRACE (juce::String (entry.id) + " from '" + entry.text + "'");
        const auto value = static_cast<float> (values->getReference (static_cast<int> (i))["value"]);
        EXPECT_NEAR (value, hostedValue (format, parameter, entry.plain), 1.0e-5f);
    }
}

TEST_P (HostedPlugin, ProcessesAVoiceExactlyAsTheBareProcessor)
{
    const auto& format = GetParam();
    constexpr int blockSize = 512;

    struct Setting
    {
        const char* id;
        float plain;
    };

    struct Case
    {
        int channels;
        double sampleRate;
        std::vector<Setting> settings;
    };

    const Case cases[] = {
        { 2, 48000.0, {} },
        { 2, 48000.0, { { ParamIDs::compAmount, 60.0f }, { ParamIDs::compRatio, 2.0f }, { ParamIDs::toneTilt, 70.0f }, { ParamIDs::satType, 1.0f }, { ParamIDs::satWarmth, 55.0f }, { ParamIDs::outGain, -3.0f }, { ParamIDs::preOn, 1.0f } } },
        { format.negotiatesLayoutsAndOrder ? 1 : 2, 44100.0, { { ParamIDs::compScHpf, 10.0f }, { ParamIDs::compMix, 50.0f }, { ParamIDs::outLimiter, 0.0f }, { ParamIDs::outCeiling, -2.5f } } },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (juce::String (testCase.channels) + " channels, " + juce::String (testCase.settings.size()) + " changes");
        const auto input = voiceLike (testCase.channels, static_cast<int> (1.5 * testCase.sampleRate), testCase.sampleRate);
        const auto inFile = folder.getChildFile ("voice.wav");
        const auto outFile = folder.getChildFile ("hosted.wav");
        writeWav (inFile, input, testCase.sampleRate);

        VelunoraAudioProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (testCase.channels));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (testCase.channels));
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.setRateAndBufferSizeDetails (testCase.sampleRate, blockSize);
        processor.prepareToPlay (testCase.sampleRate, blockSize);

        // The host applies its changes after preparing and before the first block; so does this.
        juce::StringArray arguments { inFile.getFullPathName(), outFile.getFullPathName(), "--block", juce::String (blockSize) };

        for (const auto& setting : testCase.settings)
        {
            auto& parameter = parameterOf (processor, setting.id);
            arguments.addArray ({ "--set", plainArgument (parameter.getName (1024), hostedValue (format, parameter, setting.plain)) });
            TestSignals::setParameter (processor, setting.id, setting.plain);
        }

        auto expected = input;
        TestSignals::processInBlocks (processor, expected, blockSize);

        const auto result = runHost (format, "process", arguments, folder);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (static_cast<int> (result.report["latency"]), processor.getLatencySamples());

        for (const auto& setting : testCase.settings)
        {
            auto& parameter = parameterOf (processor, setting.id);
            const auto* entry = result.report["values"].getDynamicObject();
            ASSERT_NE (entry, nullptr);
            EXPECT_NEAR (static_cast<float> (entry->getProperty (parameter.getName (1024))["value"]), hostedValue (format, parameter, setting.plain), 1.0e-5f) << setting.id;
        }

        const auto hostedOutput = readWav (outFile);
        ASSERT_EQ (hostedOutput.getNumChannels(), testCase.channels);
        ASSERT_EQ (hostedOutput.getNumSamples(), input.getNumSamples());

        // The same compiled chain runs in both, on the same blocks with the same parameter
        // values; the wrappers only copy samples. A float WAV keeps every bit, so anything
        // beyond a few units in the last place is a fault of the wrapper or the processor.
        EXPECT_LE (TestSignals::maxDifference (hostedOutput, expected), 1.0e-6f);
        EXPECT_GT (TestSignals::peak (hostedOutput), 0.01f);
    }
}

TEST_P (HostedPlugin, RoundTripsStateThroughTheWrapper)
{
    const auto& format = GetParam();

    struct Setting
    {
        const char* id;
        float plain;
        juce::String text; // as the bare processor shows it, for VST3 and for LV2 labels
    };

    const Setting settings[] = {
        { ParamIDs::preOn, 1.0f, "On" },
        { ParamIDs::compAmount, 62.5f, "" },
        { ParamIDs::compRatio, 2.0f, "10:1" },
        { ParamIDs::compScHpf, 10.0f, offText },
        { ParamIDs::toneTilt, 70.0f, "" },
        { ParamIDs::satType, 1.0f, "Pentode" },
        { ParamIDs::outGain, -6.5f, "" },
        { ParamIDs::outLimiter, 0.0f, "Off" },
        { ParamIDs::outCeiling, -2.3f, "" },
    };

    juce::StringArray arguments;

    for (const auto& setting : settings)
    {
        auto& parameter = parameterOf (bare, setting.id);
        arguments.addArray ({ "--set", plainArgument (parameter.getName (1024), hostedValue (format, parameter, setting.plain)) });
    }

    const auto result = runHost (format, "state", arguments, folder);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_GT (static_cast<int> (result.report["stateBytes"]), 0);

    // Half of the finest step of any parameter (0.1 in 150) in normalised units is 3.3e-4.
    constexpr float tolerance = 1.0e-4f;

    for (const auto& setting : settings)
    {
        auto& parameter = parameterOf (bare, setting.id);
        const auto name = parameter.getName (1024);
        SCOPED_TRACE (setting.id);
        const auto expected = hostedValue (format, parameter, setting.plain);

        EXPECT_NEAR (static_cast<float> (result.report["source"][name.toRawUTF8()]["value"]), expected, tolerance);
        EXPECT_GT (std::abs (static_cast<float> (result.report["fresh"][name.toRawUTF8()]["value"]) - expected), tolerance) << "the setting must differ from the default";

        for (const auto* stage : { "restored", "restoredAfterBlock", "restoredTwice" })
        {
            SCOPED_TRACE (stage);

            if (juce::String (stage) == "restored" && ! format.showsRestoredValuesAtOnce)
                continue;

            const auto& restored = result.report[stage][name.toRawUTF8()];
            EXPECT_NEAR (static_cast<float> (restored["value"]), expected, tolerance);

            if (setting.text.isNotEmpty() && (format.textsForContinuous || ! isContinuousParameter (parameter)))
            {
                EXPECT_EQ (restored["text"].toString(), setting.text);
            }
        }
    }
}

namespace
{
class Lv2Bundle : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! formatsBuilt())
            GTEST_SKIP() << "the plug-in formats were not built (VELUNORA_BUILD_PLUGIN=OFF)";

        bundle = juce::File (lv2Bundle);
        ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
        turtleFiles = bundle.findChildFiles (juce::File::findFiles, false, "*.ttl");
        turtleFiles.sort();
        ASSERT_GE (turtleFiles.size(), 2) << "manifest.ttl and dsp.ttl at least";
    }

    void TearDown() override
    {
        if (scratch != juce::File())
            scratch.deleteRecursively();
    }

    /** Runs an LV2 tool that scripts/setup.sh installs; a missing tool fails the test. */
    RunResult runTool (const juce::String& tool, const juce::StringArray& arguments, bool withLv2Path = false)
    {
        const auto path = juce::File ("/usr/bin").getChildFile (tool);

        if (! path.existsAsFile())
        {
            ADD_FAILURE() << tool << " is missing; scripts/setup.sh installs it";
            return {};
        }

        // Only the built bundle's folder, so no installed copy can stand in for it.
        juce::StringArray command;

        if (withLv2Path)
            command.addArray ({ "/usr/bin/env", "LV2_PATH=" + bundle.getParentDirectory().getFullPathName() });

        command.add (path.getFullPathName());
        command.addArray (arguments);
        return runCommand (command);
    }

    juce::File bundle, scratch;
    juce::Array<juce::File> turtleFiles;
};

/** One finding of lv2_validate: its message and the statement it is about. */
struct Finding
{
    juce::String message, subject, predicate, object;
};

std::vector<Finding> parseFindings (const juce::String& output)
{
    std::vector<Finding> findings;
    juce::StringArray lines;
    lines.addLines (output);

    for (int i = 0; i < lines.size(); ++i)
    {
        if (! lines[i].startsWith ("error: ") && ! lines[i].startsWith ("warning: "))
            continue;

        // The message is followed by the subject, predicate and object, one per indented line
        // (some messages add an empty line first).
        Finding finding { lines[i].trim(), {}, {}, {} };
        juce::StringArray parts;

        for (int j = i + 1; j < lines.size() && parts.size() < 3; ++j)
        {
            if (lines[j].startsWith ("error: ") || lines[j].startsWith ("warning: ") || lines[j].startsWith ("Found "))
                break;

            if (lines[j].trim().isNotEmpty())
                parts.add (lines[j].trim());
        }

        finding.subject = parts[0];
        finding.predicate = parts[1];
        finding.object = parts[2];
        findings.push_back (finding);
    }

    return findings;
}
} // namespace

TEST_F (Lv2Bundle, TurtleFilesAreWellFormed)
{
    for (const auto& file : turtleFiles)
    {
        SCOPED_TRACE (file.getFileName());
        const auto result = runTool ("serdi", { "-q", "-i", "turtle", "-o", "ntriples", file.getFullPathName() });
        EXPECT_EQ (result.exitCode, 0) << result.output.getLastCharacters (2000);
        EXPECT_FALSE (result.output.contains ("error")) << result.output.getLastCharacters (2000);
    }
}

TEST_F (Lv2Bundle, Lv2ValidateFindsNothingButEnumerationOnSwitchesAndChoices)
{
    juce::StringArray files;

    for (const auto& file : turtleFiles)
        files.add (file.getFullPathName());

    const auto result = runTool ("lv2_validate", files);
    ASSERT_FALSE (result.output.contains ("not found")) << result.output << "\n(lv2_validate needs sord_validate from sordi)";

    // The core declares lv2:portProperty for ports only. Switches say that they are switches by
    // their value type (atom:Bool), which every host here reads, so lv2:toggled is gone. Switches
    // and choices keep lv2:portProperty lv2:enumeration: the framework's own LV2 host makes their
    // texts ("On", "2:1", "Triode") and reads typed ones from it and from nothing else, and the
    // hosted tests check both ways. These seven statements, matched exactly, are the only
    // findings accepted: no other error and no warning at all, on any statement.
    const juce::String lv2Core = "http://lv2plug.in/ns/lv2core#";

    struct Known
    {
        juce::String message, subject, predicate, object;
    };

    std::vector<Known> known;
    VelunoraAudioProcessor processor;

    for (const auto* id : ParamIDs::all)
    {
        auto& parameter = parameterOf (processor, id);

        if (parameter.isDiscrete())
            known.push_back ({ "error: Subject not in domain <" + lv2Core + "Port>", lv2Uri + ":" + id, lv2Core + "portProperty", lv2Core + "enumeration" });
    }

    ASSERT_EQ (known.size(), 7u);

    const auto findings = parseFindings (result.output);

    // The summary line counts the findings, so none escapes the parser.
    const auto summary = result.output.fromLastOccurrenceOf ("Found ", false, false).upToFirstOccurrenceOf (" errors", false, false);
    ASSERT_TRUE (result.output.contains ("Found ")) << result.output;
    EXPECT_EQ (summary.getIntValue(), static_cast<int> (findings.size())) << result.output;

    for (const auto& finding : findings)
    {
        const auto matches = std::any_of (known.begin(), known.end(), [&] (const Known& entry)
                                          { return entry.message == finding.message && entry.subject == finding.subject
                                                   && entry.predicate == finding.predicate && entry.object == finding.object; });

        EXPECT_TRUE (matches) << finding.message << "\n  " << finding.subject << "\n  " << finding.predicate << "\n  " << finding.object;
    }
}

TEST_F (Lv2Bundle, TurtleRewritesChangeNothingOnASecondRun)
{
    // The built bundle has been through the rewrites once; a copy run through them again must
    // come out byte for byte the same, or every rebuild would stack up changes.
    scratch = juce::File::createTempFile ("velunora-lv2-rewrite");
    ASSERT_TRUE (scratch.createDirectory());

    for (const auto& file : turtleFiles)
        ASSERT_TRUE (file.copyFileTo (scratch.getChildFile (file.getFileName())));

    const auto scripts = juce::File (VELUNORA_SOURCE_DIR).getChildFile ("cmake");
    const juce::StringArray rewrites[] {
        { cmakeCommand, "-Dttl=" + scratch.getChildFile ("dsp.ttl").getFullPathName(), "-P", scripts.getChildFile ("FixLv2ScalePoints.cmake").getFullPathName() },
        { cmakeCommand, "-Dttl=" + scratch.getChildFile ("dsp.ttl").getFullPathName(), "-P", scripts.getChildFile ("DeclareLv2ParameterTypes.cmake").getFullPathName() },
        { cmakeCommand, "-Dbundle=" + scratch.getFullPathName(), "-P", scripts.getChildFile ("DescribeLv2Plugin.cmake").getFullPathName() },
        { cmakeCommand, "-Dbundle=" + scratch.getFullPathName(), "-P", scripts.getChildFile ("FixLv2Vocabulary.cmake").getFullPathName() },
    };

    for (const auto& rewrite : rewrites)
    {
        const auto result = runCommand (rewrite);
        EXPECT_EQ (result.exitCode, 0) << rewrite.joinIntoString (" ") << "\n"
                                       << result.output;
    }

    for (const auto& file : turtleFiles)
    {
        SCOPED_TRACE (file.getFileName());
        EXPECT_EQ (scratch.getChildFile (file.getFileName()).loadFileAsString(), file.loadFileAsString());
    }
}

TEST_F (Lv2Bundle, LilvListsThePluginFromTheBuiltBundle)
{
    const auto list = runTool ("lv2ls", {}, true);
    EXPECT_EQ (list.exitCode, 0) << list.output;
    EXPECT_TRUE (juce::StringArray::fromLines (list.output).contains (lv2Uri)) << list.output;

    const auto info = runTool ("lv2info", { lv2Uri }, true);
    ASSERT_EQ (info.exitCode, 0) << info.output;

    juce::StringArray lines;
    lines.addLines (info.output);
    const auto field = [&lines] (const juce::String& key)
    {
        for (const auto& line : lines)
            if (line.trim().startsWith (key + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim();

        return juce::String();
    };

    EXPECT_EQ (field ("Name"), "Velunora");
    // A bare address would resolve against the bundle's own folder.
    EXPECT_EQ (field ("Author Email"), "mailto:hello@velunora.audio");
    EXPECT_TRUE (field ("Has latency").startsWith ("yes")) << info.output;

    // The bundle lilv found is the one this build made.
    const auto foundBundle = juce::URL (field ("Bundle")).getLocalFile();
    std::error_code error;
    EXPECT_TRUE (std::filesystem::equivalent (foundBundle.getFullPathName().toStdString(), bundle.getFullPathName().toStdString(), error)) << info.output;

    // Two audio inputs and two audio outputs; lilv prints a port's types in any order, the
    // first on the "Type:" line and the next on the line below.
    int audioIn = 0, audioOut = 0;

    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        if (! lines[i].trim().startsWith ("Type:"))
            continue;

        const auto types = lines[i] + " " + lines[i + 1];

        if (types.contains ("lv2core#AudioPort"))
        {
            audioIn += types.contains ("lv2core#InputPort") ? 1 : 0;
            audioOut += types.contains ("lv2core#OutputPort") ? 1 : 0;
        }
    }

    EXPECT_EQ (audioIn, 2);
    EXPECT_EQ (audioOut, 2);
}
