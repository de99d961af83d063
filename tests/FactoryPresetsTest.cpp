// The factory preset table and the renderer's --preset and --list-presets. The expected values
// are read from presets/factory-presets.json by the test itself (PresetTableValues.h), not by the
// code under test.

#include "FactoryPresets.h"
#include "Parameters.h"
#include "PluginProcessor.h"
#include "PresetTableValues.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using RenderTest::runRenderer;

// Gives each test one processor, which PresetTableValues::read and presetAssignments use to look
// up the parameters the table's values are checked against.
class FactoryPresetTable : public testing::Test
{
protected:
    VelunoraAudioProcessor processor;
};

class RendererPresets : public testing::Test
{
protected:
    // ASSERT_TRUE in SetUp stops the test before its body runs if the scratch folder cannot be
    // made.
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // The folder takes the temporary file's path, so scratch must stay declared before folder:
    // members are built in declaration order.
    const juce::TemporaryFile scratch;
    const juce::File folder = scratch.getFile();
};

/** A one-preset table with the values of the defaults, each entry replaced or removed by the case. */
juce::String tableWith (const juce::String& name, const juce::String& label, const juce::String& description, const juce::String& valuesJson)
{
    // Joins the JSON by plain concatenation with no escaping, so a case can put a raw JSON escape
    // such as \\n into the description, or a name with spaces, straight into the text.
    return "{\"presets\":[{\"name\":\"" + name + "\",\"label\":\"" + label + "\",\"description\":\"" + description + "\",\"values\":{" + valuesJson + "}}]}";
}

// Gives one "id":0 entry per ParamIDs::all, in that order, with the entry for replace given the
// text in with; allValues ("comp_amount", "[35]") sets that one entry to an array.
juce::String allValues (const juce::String& replace = {}, const juce::String& with = {})
{
    juce::StringArray entries;
    bool replaced = false;

    for (const auto* id : ParamIDs::all)
    {
        const auto isReplaced = replace == id;
        replaced = replaced || isReplaced;
        entries.add (juce::String ("\"") + id + "\":" + (isReplaced ? with : juce::String ("0")));
    }

    // An ID that is no parameter gets an extra entry instead: allValues ("gain", "3") is every
    // parameter at 0 plus "gain":3.
    if (replace.isNotEmpty() && ! replaced)
        entries.add ("\"" + replace + "\":" + with);

    return entries.joinIntoString (",");
}
} // namespace

TEST_F (FactoryPresetTable, CompiledTableIsTheRepositorysAndEveryValueFitsItsParameter)
{
    // The expected names, labels, descriptions and values come from the repository's JSON, so the
    // compiled table must match that file entry by entry and in the same order.
    const auto expected = PresetTableValues::read (processor);
    ASSERT_GE (expected.size(), 8u) << "at least eight factory presets";
    ASSERT_EQ (RenderCommand::factoryPresets().size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& preset = RenderCommand::factoryPresets()[i];
        SCOPED_TRACE (preset.name);
        EXPECT_EQ (preset.name, expected[i].name);
        EXPECT_EQ (preset.label, expected[i].label);
        EXPECT_EQ (preset.description, expected[i].description);

        RenderCommand::Assignments values;
        // An empty string means no error; values then holds one assignment for each parameter in
        // ParamIDs::all.
        ASSERT_EQ (RenderCommand::presetAssignments (processor, preset, values), "");
        ASSERT_EQ (values.size(), ParamIDs::all.size());

        // A fresh processor for each preset means the check sees only what this preset's
        // assignments set, not what an earlier iteration left behind.
        VelunoraAudioProcessor fresh;
        RenderCommand::applyAssignments (fresh, values);
        PresetTableValues::expectHolds (fresh, expected[i]);
    }
}

TEST_F (FactoryPresetTable, MalformedTablesAreRefusedWithTheirReason)
{
    // Each case pairs a table with a fragment that the parser's error must contain; the whole
    // message is not compared.
    const struct
    {
        juce::String json, reason;
    } cases[] {
        { "{\"presets\": [", "not JSON" },
        { "{\"presets\": []}", "no \"presets\" list" },
        { tableWith ("lead vocal", "Lead Vocal", "Sung.", allValues()), "not one word" },
        { tableWith ("Podcast", "Podcast", "Talk.", allValues()), "not one word" },
        { tableWith ("-x", "X", "Talk.", allValues()), "not one word" },
        { tableWith ("podcast", "Pod/cast", "Talk.", allValues()), "label 'Pod/cast'" },
        { tableWith ("podcast", " Podcast", "Talk.", allValues()), "label ' Podcast'" },
        { tableWith ("podcast", "Podcast", "Talk.\\nMore.", allValues()), "one line" },
        { tableWith ("podcast", "Podcast", "", allValues()), "one line" },
        { tableWith ("podcast", "Podcast", "Talk.", allValues ("gain", "3")), "'gain', which is no parameter" },
        { tableWith ("podcast", "Podcast", "Talk.", allValues().replace ("\"out_ceiling\":0,", "").replace (",\"out_ceiling\":0", "")), "leaves out out_ceiling" },
        { tableWith ("podcast", "Podcast", "Talk.", allValues ("comp_amount", "[35]")), "comp_amount must be a number or a word" },
        { "{\"presets\":[" + tableWith ("a", "A", "One.", allValues()).fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false) + ","
              + tableWith ("a", "B", "Two.", allValues()).fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false) + "]}",
          "two presets are named 'a'" },
        { "{\"presets\":[" + tableWith ("a", "Same", "One.", allValues()).fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false) + ","
              + tableWith ("b", "SAME", "Two.", allValues()).fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false) + "]}",
          "labelled 'SAME'" },
    };

    // Shown by the cases: a name with a space, a capital or a leading hyphen is refused, a label
    // with a slash or a leading space is refused, a description must be one non-empty line, and
    // two labels that differ only in case clash.
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.json);
        std::vector<RenderCommand::FactoryPreset> presets;
        const auto error = RenderCommand::parseFactoryPresets (testCase.json, presets);
        EXPECT_TRUE (error.contains (testCase.reason)) << error;
    }

    // The same form with nothing wrong is read.
    std::vector<RenderCommand::FactoryPreset> presets;
    // Hyphens and digits inside a name, and spaces and digits inside a label, are accepted.
    EXPECT_EQ (RenderCommand::parseFactoryPresets (tableWith ("lead-vocal2", "Lead Vocal 2", "Sung.", allValues()), presets), "");
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets[0].values.size(), static_cast<int> (ParamIDs::all.size()));
}

// These values are well-formed JSON, so parsing succeeds; presetAssignments then rejects each one
// against the processor's parameters (range, step, choice index, or on/off as 0 or 1).
TEST_F (FactoryPresetTable, ValuesOutOfRangeOffTheStepOrNotAChoiceAreRefused)
{
    const struct
    {
        const char* id;
        juce::String value, reason;
    } cases[] {
        { ParamIDs::compAmount, "35.05", "not on the parameter's step" },
        { ParamIDs::compScHpf, "80.5", "not on the parameter's step" },
        { ParamIDs::compAmount, "120", "outside" },
        { ParamIDs::compRatio, "\"3:1\"", "must be a choice index" },
        { ParamIDs::preOn, "\"maybe\"", "must be 0 or 1" },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (juce::String (testCase.id) + "=" + testCase.value);
        std::vector<RenderCommand::FactoryPreset> presets;
        // ASSERT_EQ here requires that parsing alone does not check range or step.
        ASSERT_EQ (RenderCommand::parseFactoryPresets (tableWith ("bad", "Bad", "Bad.", allValues (testCase.id, testCase.value)), presets), "");

        RenderCommand::Assignments values;
        const auto error = RenderCommand::presetAssignments (processor, presets[0], values);
        EXPECT_TRUE (error.contains (testCase.reason) && error.contains ("preset 'bad'")) << error;
        // On failure no assignment is kept, so a bad preset changes no parameter at all.
        EXPECT_TRUE (values.empty());
    }
}

TEST_F (RendererPresets, ListPresetsGivesEachNameThenItsDescription)
{
    VelunoraAudioProcessor processor;
    const auto expected = PresetTableValues::read (processor);
    const auto result = runRenderer ({ "--list-presets" });
    ASSERT_EQ (result.exitCode, 0) << result.all();

    juce::StringArray lines;
    // trimEnd drops the final newline so that addLines does not count an empty last line as an
    // extra preset.
    lines.addLines (result.out.trimEnd());
    ASSERT_EQ (lines.size(), static_cast<int> (expected.size())) << result.out;

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& line = lines[static_cast<int> (i)];
        EXPECT_EQ (line.upToFirstOccurrenceOf (" ", false, false), expected[i].name) << line;
        // Only the first space ends the name; trimStart lets the renderer pad the names into a
        // column before each description.
        EXPECT_EQ (line.fromFirstOccurrenceOf (" ", false, false).trimStart(), expected[i].description) << line;
    }
}

// The renderer applies --state first, then --preset, then --set, whatever order they are given in
// on the command line.
TEST_F (RendererPresets, SavedStateHoldsThePresetAppliedAfterStateAndBeforeSet)
{
    VelunoraAudioProcessor processor;
    const auto expected = PresetTableValues::read (processor);

    // Every preset on its own.
    for (const auto& preset : expected)
    {
        SCOPED_TRACE (preset.name);
        const auto saved = file (preset.name + ".state");
        const auto result = runRenderer ({ "--preset", preset.name, "--save-state", saved.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.all();

        juce::MemoryBlock data;
        ASSERT_TRUE (saved.loadFileAsData (data));
        VelunoraAudioProcessor restored;
        restored.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
        PresetTableValues::expectHolds (restored, preset);
    }

    // A saved state far from the preset, the preset, then one --set: the preset replaces every
    // value of the state, and --set has the last word.
    const auto start = file ("start.state");
    // Three values far from the presets are saved, so that if the preset failed to replace the
    // state the later check would see them.
    ASSERT_EQ (runRenderer ({ "--set", RenderTest::assignment (ParamIDs::compAmount, "91"), "--set", RenderTest::assignment (ParamIDs::outGain, "7"), "--set", RenderTest::assignment (ParamIDs::preOn, "1"), "--save-state", start.getFullPathName() })
                   .exitCode,
               0);

    const auto& preset = expected.back();
    const auto combined = file ("combined.state");
    // The arguments are deliberately ordered --set, --preset, --state, the opposite of the order
    // they take effect in.
    const auto result = runRenderer ({ "--set", RenderTest::assignment (ParamIDs::toneTilt, "12.5"), "--preset", preset.name, "--state", start.getFullPathName(), "--save-state", combined.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.all();

    juce::MemoryBlock data;
    ASSERT_TRUE (combined.loadFileAsData (data));
    VelunoraAudioProcessor restored;
    restored.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    // Expected: the preset's values throughout, except toneTilt, which --set overrides.
    auto withSet = preset;
    withSet.values[ParamIDs::toneTilt] = 12.5f;
    PresetTableValues::expectHolds (restored, withSet);
}

// Running the same preset both ways must give bit-identical output, so the renders are compared
// sample by sample with exact equality rather than a tolerance.
TEST_F (RendererPresets, PresetRenderEqualsTheRenderWithItsValuesGivenBySet)
{
    VelunoraAudioProcessor processor;
    const auto in = file ("voice.wav");
    // One input file is shared by every preset.
    RenderTest::writeWav (in, RenderTest::speechLike (2, 48000.0, 1.5, -22.0, 7), 48000.0);

    for (const auto& preset : PresetTableValues::read (processor))
    {
        SCOPED_TRACE (preset.name);
        const auto byPreset = file (preset.name + "-preset.wav");
        const auto bySet = file (preset.name + "-set.wav");
        ASSERT_EQ (runRenderer ({ "--float", "--preset", preset.name, in.getFullPathName(), byPreset.getFullPathName() }).exitCode, 0);

        juce::StringArray arguments { "--float" };

        // Each value is written with six decimals; exact equality then requires this text to land
        // on the same parameter value that the preset sets.
        for (const auto& [id, value] : preset.values)
            arguments.addArray ({ "--set", id + "=" + juce::String (value, 6) });

        arguments.addArray ({ in.getFullPathName(), bySet.getFullPathName() });
        ASSERT_EQ (runRenderer (arguments).exitCode, 0);

        const auto a = RenderTest::readWav (byPreset).buffer;
        const auto b = RenderTest::readWav (bySet).buffer;
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        // Without this, two empty renders would pass the loop below without comparing anything.
        ASSERT_GT (a.getNumSamples(), 0);

        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (channel, i), b.getSample (channel, i)) << "channel " << channel << ", sample " << i;
    }
}

// Exit code 2 marks a usage error and 1 a missing file; for every case neither the output WAV nor
// the saved state may appear.
TEST_F (RendererPresets, BadNamesAndMissingPresetFilesAreClearErrorsThatWriteNothing)
{
    const auto in = file ("in.wav");
    const auto out = file ("out.wav");
    const auto saved = file ("saved.state");
    RenderTest::writeWav (in, RenderTest::speechLike (1, 48000.0, 0.5, -20.0, 3), 48000.0);

    const struct
    {
        juce::StringArray arguments;
        int exitCode;
        juce::String message;
    } cases[] {
        // An unknown name is usage: it lists every name and nothing is rendered or saved.
        { { "--preset", "podcats", in.getFullPathName(), out.getFullPathName() }, 2, "unknown preset 'podcats'; the presets are: " + RenderCommand::factoryPresetNames() },
        { { "--preset", "Podcast", "--save-state", saved.getFullPathName() }, 2, "unknown preset 'Podcast'" },
        { { "--preset", in.getFullPathName(), out.getFullPathName() }, 2, "expected INPUT and OUTPUT" },
        { { "--preset" }, 2, "--preset needs a preset's name" },
        { { "--preset", "podcast", "--preset", "narration", in.getFullPathName(), out.getFullPathName() }, 2, "--preset given twice" },
        { { "--analyse", "--preset", "podcast", in.getFullPathName() }, 2, "--preset has no effect" },
        // A preset file (the standalone's) named on the command line that is not there.
        { { "--state", file ("podcast.state").getFullPathName(), in.getFullPathName(), out.getFullPathName() }, 1, "podcast.state' does not exist" },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.arguments.joinIntoString (" "));
        const auto result = runRenderer (testCase.arguments);
        EXPECT_EQ (result.exitCode, testCase.exitCode) << result.all();
        EXPECT_TRUE (result.err.contains (testCase.message)) << result.err;
        // Checked after every case, so a case that wrongly wrote a file fails even when its exit
        // code and message are right.
        EXPECT_FALSE (out.exists());
        EXPECT_FALSE (saved.exists());
    }
}
