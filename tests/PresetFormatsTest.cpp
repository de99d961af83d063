// The factory presets as each format's hosts get them from the build: the standalone's state files
// restored into the processor, the .vstpreset files loaded through the framework's VST3 hosting,
// and the LV2 presets found, applied and played by lilv hosts (velunora-lv2-probe, lv2info and
// velunora-lv2-bench). Every value is checked against presets/factory-presets.json as the test
// reads it (PresetTableValues.h).

#include "PresetTableValues.h"
#include "RenderTestSupport.h"

#include "ChildProcessOutput.h"

#include <gtest/gtest.h>

namespace
{
#if defined(VELUNORA_PRESET_FOLDER) && defined(VELUNORA_LV2_BENCH_PATH)
constexpr const char* presetFolder = VELUNORA_PRESET_FOLDER;
constexpr const char* benchPath = VELUNORA_LV2_BENCH_PATH;
constexpr const char* hostPath = VELUNORA_PLUGIN_HOST_PATH;
constexpr const char* probePath = VELUNORA_LV2_PROBE_PATH;
constexpr const char* vst3Bundle = VELUNORA_VST3_BUNDLE;
constexpr const char* lv2Bundle = VELUNORA_LV2_BUNDLE;
#else
constexpr const char* presetFolder = "";
constexpr const char* benchPath = "";
constexpr const char* hostPath = "";
constexpr const char* probePath = "";
constexpr const char* vst3Bundle = "";
constexpr const char* lv2Bundle = "";
#endif

const juce::String pluginUri = "https://velunora.audio/plugins/velunora";

using TestPrograms::Output;
using TestPrograms::run;

/** The one line of JSON a tool printed among the plug-in's and the framework's messages. */
juce::var reportIn (const Output& output, const juce::String& start)
{
    EXPECT_FALSE (output.text.contains ("JUCE Assertion failure")) << output.text;
    juce::StringArray lines;
    lines.addLines (output.text);

    for (const auto& line : lines)
        if (line.startsWith (start))
            return juce::JSON::parse (line);

    ADD_FAILURE() << "no report in:\n"
                  << output.text;
    return {};
}

class PresetFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::String (presetFolder).isEmpty())
            GTEST_SKIP() << "the plug-in formats or their presets were not built";

        presets = PresetTableValues::read (bare);
        ASSERT_TRUE (scratch.createDirectory());
    }

    void TearDown() override { scratch.deleteRecursively(); }

    /** A search path holding the LV2 core bundle (for the plug-in classes) and the built bundle
        only, so no installed copy of the plug-in can answer. */
    juce::String lv2Path() const
    {
        const auto folder = scratch.getChildFile ("lv2");

        if (! folder.isDirectory())
        {
            folder.createDirectory();
            juce::File ("/usr/lib/lv2/core.lv2").createSymbolicLink (folder.getChildFile ("core.lv2"), false);
            juce::File (lv2Bundle).createSymbolicLink (folder.getChildFile ("Velunora.lv2"), false);
        }

        return folder.getFullPathName();
    }

    const PresetTableValues::Preset* presetLabelled (const juce::String& label) const
    {
        for (const auto& preset : presets)
            if (preset.label == label)
                return &preset;

        return nullptr;
    }

    VelunoraAudioProcessor bare;
    std::vector<PresetTableValues::Preset> presets;
    const juce::TemporaryFile temporary;
    const juce::File scratch = temporary.getFile();
};
} // namespace

TEST_F (PresetFiles, StandaloneStateFilesRestoreEachPresetsValues)
{
    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        juce::MemoryBlock data;
        ASSERT_TRUE (juce::File (presetFolder).getChildFile ("standalone/" + preset.name + ".state").loadFileAsData (data));

        // What the standalone's "Load a saved state..." does with the file's bytes.
        VelunoraAudioProcessor restored;
        restored.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
        PresetTableValues::expectHolds (restored, preset);
    }
}

TEST_F (PresetFiles, Vst3FilesLoadThroughTheFrameworksHostingAndSaveBackUnchanged)
{
    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        const auto file = juce::File (presetFolder).getChildFile ("vst3/" + preset.label + ".vstpreset");
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
        const auto reportFile = scratch.getChildFile (preset.name + ".json");
        const auto output = run ({ hostPath, "preset", vst3Bundle, file.getFullPathName(), "--report", reportFile.getFullPathName() });
        ASSERT_EQ (output.exitCode, 0) << output.text;
        EXPECT_FALSE (output.text.contains ("JUCE Assertion failure")) << output.text;
        const auto report = juce::JSON::parse (reportFile.loadFileAsString());
        ASSERT_TRUE (static_cast<bool> (report["loaded"])) << reportFile.loadFileAsString();

        // The host shows each parameter by name with its normalised value.
        for (const auto& [id, value] : preset.values)
        {
            auto* parameter = bare.apvts.getParameter (id);
            const auto& hosted = report["afterBlock"][juce::Identifier (parameter->getName (1024))];
            ASSERT_TRUE (hosted.isObject()) << id;
            EXPECT_NEAR (static_cast<float> (hosted["value"]), parameter->convertTo0to1 (value), 1.0e-6f) << id;
        }

        // The file is exactly what a VST3 host saves from the instance it set up.
        juce::MemoryBlock saved, original;
        ASSERT_TRUE (saved.fromBase64Encoding (report["savedPreset"].toString()));
        ASSERT_TRUE (file.loadFileAsData (original));
        EXPECT_TRUE (saved == original) << "the host saves " << saved.getSize() << " bytes for a file of " << original.getSize();
    }

    // A preset file that is not there is an error, not an instance left at its defaults.
    const auto missing = run ({ hostPath, "preset", vst3Bundle, scratch.getChildFile ("Podcast.vstpreset").getFullPathName() });
    EXPECT_EQ (missing.exitCode, 1) << missing.text;
    EXPECT_TRUE (missing.text.contains ("cannot read")) << missing.text;
}

TEST_F (PresetFiles, Lv2PresetsAreListedWithLabelAndCommentByLilvHosts)
{
    // lv2info, as a user would look.
    const auto info = run ({ "/usr/bin/env", "LV2_PATH=" + lv2Path(), "/usr/bin/lv2info", pluginUri });
    ASSERT_EQ (info.exitCode, 0) << info.text;
    juce::StringArray lines, listed;
    lines.addLines (info.text);

    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].trim().startsWith ("Presets:"))
            for (int j = i; j < lines.size() && lines[j].isNotEmpty(); ++j)
                listed.add ((j == i ? lines[j].fromFirstOccurrenceOf (":", false, false) : lines[j]).trim());

    listed.removeEmptyStrings();
    listed.sort (false);
    juce::StringArray labels;

    for (const auto& preset : presets)
        labels.add (preset.label);

    labels.sort (false);
    EXPECT_EQ (listed, labels) << info.text;

    // The bare lilv host reads each preset's label and comment.
    const auto report = reportIn (run ({ probePath, lv2Bundle }), "{\"plugin\":");
    const auto* found = report["presets"].getArray();
    ASSERT_NE (found, nullptr);
    ASSERT_EQ (found->size(), static_cast<int> (presets.size()));

    for (const auto& entry : *found)
    {
        const auto* preset = presetLabelled (entry["label"].toString());
        ASSERT_NE (preset, nullptr) << entry["label"].toString();
        EXPECT_EQ (entry["comment"].toString(), preset->description);
        EXPECT_TRUE (entry["uri"].toString().startsWith (pluginUri)) << entry["uri"].toString();
    }
}

TEST_F (PresetFiles, Lv2PresetFilesAreWellFormedTurtleThatLv2ValidateAccepts)
{
    const auto bundle = juce::File (lv2Bundle);
    auto files = bundle.getChildFile ("presets").findChildFiles (juce::File::findFiles, false, "*.ttl");
    ASSERT_EQ (files.size(), static_cast<int> (presets.size()));

    for (const auto& file : files)
    {
        const auto syntax = run ({ "/usr/bin/serdi", "-q", "-i", "turtle", "-o", "ntriples", file.getFullPathName() });
        EXPECT_EQ (syntax.exitCode, 0) << file.getFileName() << "\n"
                                       << syntax.text.getLastCharacters (2000);
    }

    // With the manifest and the plug-in's description: the only findings are the parameters'
    // port properties, which the bundle's own checks accept (PluginFormatsTest); nothing about a
    // preset or its state.
    juce::StringArray command { "/usr/bin/lv2_validate", bundle.getChildFile ("manifest.ttl").getFullPathName(), bundle.getChildFile ("dsp.ttl").getFullPathName() };

    for (const auto& file : files)
        command.add (file.getFullPathName());

    const auto validation = run (command);
    ASSERT_TRUE (validation.text.contains ("Found ")) << validation.text;
    juce::StringArray lines;
    lines.addLines (validation.text);

    for (int i = 0; i < lines.size(); ++i)
    {
        if (lines[i].startsWith ("error: ") || lines[i].startsWith ("warning: "))
        {
            EXPECT_TRUE (lines[i].startsWith ("error: Subject not in domain") && i + 2 < lines.size() && lines[i + 2].trim() == "http://lv2plug.in/ns/lv2core#portProperty")
                << lines.joinIntoString ("\n", i, 4);
        }
    }
}

TEST_F (PresetFiles, Lv2PresetsAppliedByALilvHostSetAndAnnounceEveryValue)
{
    const auto output = run ({ probePath, lv2Bundle, "--presets" });
    ASSERT_EQ (output.exitCode, 0) << output.text;
    const auto report = reportIn (output, "{\"plugin\":");
    std::map<juce::String, juce::String> labelOfUri;

    for (const auto& entry : *report["presets"].getArray())
        labelOfUri[entry["uri"].toString()] = entry["label"].toString();

    int applied = 0;

    for (const auto& phase : *report["phases"].getArray())
    {
        const auto name = phase["name"].toString();

        if (! name.startsWith ("preset "))
            continue;

        const auto* preset = presetLabelled (labelOfUri[name.fromFirstOccurrenceOf (" ", false, false)]);
        ASSERT_NE (preset, nullptr) << name;
        SCOPED_TRACE (preset->name);
        ++applied;

        // The block after the preset carries every parameter's value, as the host needs to show
        // the preset (the plug-in announces all of them after any state restore).
        std::map<juce::String, float> heard;

        for (const auto& message : *phase["messages"].getArray())
            if (message["type"].toString() == "http://lv2plug.in/ns/ext/patch#Set")
                heard[message["property"].toString().fromLastOccurrenceOf (":", false, false)] = static_cast<float> (message["value"]);

        ASSERT_EQ (heard.size(), preset->values.size());

        // The wrapper sends the parameter's own float (-0.7 dB is held as -0.69999886); 1e-5 of
        // the range covers that rounding.
        for (const auto& [id, value] : preset->values)
        {
            const auto& range = bare.apvts.getParameterRange (id);
            EXPECT_NEAR (heard[id], value, 1.0e-5f * (range.end - range.start)) << id;
        }
    }

    EXPECT_EQ (applied, static_cast<int> (presets.size()));
}

TEST_F (PresetFiles, Lv2PresetRestoredByALilvHostSoundsExactlyLikeTheRenderer)
{
    // One voice, as a 24-bit WAV for the renderer and as the very same floats, raw, for the host.
    // Its length is a whole number of 512-frame blocks: the host plays a last short block padded
    // with silence, the renderer as it is, and the input conditioner measures block by block.
    const auto wav = scratch.getChildFile ("voice.wav");
    auto signal = RenderTest::speechLike (2, 48000.0, 1.6, -20.0, 11);
    signal.setSize (2, 150 * 512, true);
    RenderTest::writeWav (wav, signal, 48000.0);
    const auto voice = RenderTest::readWav (wav).buffer;
    const auto frames = voice.getNumSamples();
    const auto raw = scratch.getChildFile ("voice.f32");
    {
        juce::FileOutputStream stream (raw);

        for (int i = 0; i < frames; ++i)
            for (int channel = 0; channel < 2; ++channel)
                stream.writeFloat (voice.getSample (channel, i));
    }

    bare.prepareToPlay (48000.0, 512);
    const auto latency = bare.getLatencySamples();
    const auto probeOutput = reportIn (run ({ probePath, lv2Bundle }), "{\"plugin\":");

    for (const auto& entry : *probeOutput["presets"].getArray())
    {
        const auto* preset = presetLabelled (entry["label"].toString());
        ASSERT_NE (preset, nullptr);
        SCOPED_TRACE (preset->name);

        // Both from a fresh instance in 512-frame blocks: the renderer without its warm-up, the
        // host with the preset restored before its first block.
        const auto rendered = scratch.getChildFile (preset->name + ".wav");
        const auto render = RenderTest::runRenderer ({ "--preset", preset->name, "--no-warm-up", "--float", wav.getFullPathName(), rendered.getFullPathName() });
        ASSERT_EQ (render.exitCode, 0) << render.all();

        const auto hosted = scratch.getChildFile (preset->name + ".f32");
        const auto host = run ({ "/usr/bin/env", "LV2_PATH=" + lv2Path(), benchPath, "-b", "512", "-c", "2", "-r", "48000", "-p", entry["uri"].toString(), "-i", raw.getFullPathName(), "-o", hosted.getFullPathName(), pluginUri });
        ASSERT_EQ (host.exitCode, 0) << host.text;

        // The renderer lines its output up with the input; the host's lags by the latency.
        const auto expected = RenderTest::readWav (rendered).buffer;
        juce::MemoryBlock played;
        ASSERT_TRUE (hosted.loadFileAsData (played));
        ASSERT_EQ (played.getSize(), static_cast<size_t> (frames) * 2 * sizeof (float));
        const auto* samples = static_cast<const float*> (played.getData());
        ASSERT_EQ (expected.getNumSamples(), frames);

        // The renderer fades its last 10 ms out, so that a file ends without a step; the host
        // plays on.
        const auto beforeEndFade = frames - static_cast<int> (0.01 * 48000.0);

        for (int i = 0; i + latency < frames && i < beforeEndFade; ++i)
            for (int channel = 0; channel < 2; ++channel)
                ASSERT_EQ (samples[(i + latency) * 2 + channel], expected.getSample (channel, i)) << "channel " << channel << ", frame " << i;
    }

    // A preset the bundle does not hold stops the host with an error instead of playing the
    // defaults.
    const auto missing = run ({ "/usr/bin/env", "LV2_PATH=" + lv2Path(), benchPath, "-p", pluginUri + "/presets/none", "-i", raw.getFullPathName(), pluginUri });
    EXPECT_EQ (missing.exitCode, 1) << missing.text;
    EXPECT_TRUE (missing.text.contains ("no preset <" + pluginUri + "/presets/none>")) << missing.text;
}
