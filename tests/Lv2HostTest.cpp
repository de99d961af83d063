// The built LV2 bundle as a lilv host sees it: the values announced on the notify port, the units
// and class the Turtle declares, and the presets it lists. velunora-lv2-probe is the host; it
// does not use the framework, as most Linux LV2 hosts do not.

#include "PluginProcessor.h"

#include "ChildProcessOutput.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
#if defined(VELUNORA_LV2_PROBE_PATH) && defined(VELUNORA_LV2_BUNDLE)
constexpr const char* probePath = VELUNORA_LV2_PROBE_PATH;
constexpr const char* bundlePath = VELUNORA_LV2_BUNDLE;
#else
constexpr const char* probePath = "";
constexpr const char* bundlePath = "";
#endif

const juce::String pluginUri = "https://velunora.audio/plugins/velunora";
const juce::String patchSet = "http://lv2plug.in/ns/ext/patch#Set";
const juce::String atomFloat = "http://lv2plug.in/ns/ext/atom#Float";

using TestPrograms::Output;
using TestPrograms::run;

/** The unit from the LV2 units vocabulary that a parameter label stands for. */
juce::String unitForLabel (const juce::String& label)
{
    const std::map<juce::String, juce::String> units { { "%", "pc" }, { "dB", "db" }, { "Hz", "hz" } };
    const auto found = units.find (label);
    return found == units.end() ? juce::String() : "http://lv2plug.in/ns/extensions/units#" + found->second;
}

/** The probe's report: its one line of JSON among the plug-in's own messages. Assertions of the
    framework or the plug-in fail the test. */
juce::var probeReport (const Output& output)
{
    EXPECT_EQ (output.exitCode, 0) << output.text;
    EXPECT_FALSE (output.text.contains ("JUCE Assertion failure")) << output.text;

    juce::StringArray lines;
    lines.addLines (output.text);

    for (const auto& line : lines)
        if (line.startsWith ("{\"plugin\":"))
            return juce::JSON::parse (line);

    ADD_FAILURE() << "no report in:\n"
                  << output.text;
    return {};
}

class Lv2Host : public testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::String (probePath).isEmpty())
            GTEST_SKIP() << "the plug-in formats were not built (VELUNORA_BUILD_PLUGIN=OFF)";
    }

    /** Every parameter's value in its own units, from the bare processor, by URI. */
    std::map<juce::String, float> expectedValues (const std::map<juce::String, float>& settings = {})
    {
        std::map<juce::String, float> values;

        for (const auto* id : ParamIDs::all)
        {
            auto* parameter = bare.apvts.getParameter (id);
            const auto found = settings.find (id);
            values[pluginUri + ":" + id] = found != settings.end() ? found->second : parameter->convertFrom0to1 (parameter->getDefaultValue());
        }

        return values;
    }

    VelunoraAudioProcessor bare;
};

const juce::var* phaseNamed (const juce::var& report, const juce::String& name)
{
    if (auto* phases = report["phases"].getArray())
        for (const auto& phase : *phases)
            if (phase["name"].toString() == name)
                return &phase;

    return nullptr;
}
} // namespace

TEST_F (Lv2Host, NotifyPortCarriesEveryValueAfterInstantiationAndAfterEveryRestore)
{
    // A state saved with three values away from their defaults, through the state interface and
    // as Turtle, then restored into a second instance, twice.
    const std::map<juce::String, float> settings { { ParamIDs::compAmount, 80.0f }, { ParamIDs::satType, 1.0f }, { ParamIDs::outCeiling, -3.0f } };
    juce::StringArray command { probePath, bundlePath };

    for (const auto& [id, value] : settings)
        command.addArray ({ "--set", id + "=" + juce::String (value) });

    const auto output = run (command);
    const auto report = probeReport (output);
    ASSERT_EQ (report["plugin"].toString(), pluginUri) << output.text;

    bare.prepareToPlay (48000.0, 512);
    const auto latency = bare.getLatencySamples();

    // What a host must have heard by the end of each block: after instantiation the defaults;
    // after a restore the saved values, also when restoring changed nothing.
    const std::pair<const char*, std::map<juce::String, float>> announced[] {
        { "instantiated", expectedValues() },
        { "fresh", expectedValues() },
        { "restored", expectedValues (settings) },
        { "restored-again", expectedValues (settings) },
    };

    for (const auto& [name, values] : announced)
    {
        SCOPED_TRACE (name);
        const auto* phase = phaseNamed (report, name);
        ASSERT_NE (phase, nullptr) << output.text;

        std::map<juce::String, float> heard;

        for (const auto& message : *(*phase)["messages"].getArray())
        {
            if (message["type"].toString() != patchSet)
                continue;

            const auto property = message["property"].toString();
            EXPECT_EQ (message["valueType"].toString(), atomFloat) << property;
            EXPECT_EQ (heard.count (property), 0u) << property << " announced twice in one block";
            heard[property] = static_cast<float> (message["value"]);
        }

        ASSERT_EQ (heard.size(), values.size());

        // The wrapper writes the parameter's own float; the probe prints nine digits, enough to
        // give the same float back.
        for (const auto& [property, value] : values)
        {
            ASSERT_EQ (heard.count (property), 1u) << property;
            EXPECT_EQ (heard.at (property), value) << property;
        }

        EXPECT_EQ (static_cast<int> ((*phase)["latency"]), latency);
    }

    // Whatever else the plug-in writes (after the host's own patch:Set or patch:Get) must be the
    // current value as well.
    for (const auto* name : { "patch-get", "host-set" })
    {
        SCOPED_TRACE (name);
        const auto* phase = phaseNamed (report, name);
        ASSERT_NE (phase, nullptr) << output.text;
        const auto values = juce::String (name) == "host-set" ? expectedValues (settings) : expectedValues();

        for (const auto& message : *(*phase)["messages"].getArray())
        {
            if (message["type"].toString() == patchSet)
            {
                EXPECT_EQ (static_cast<float> (message["value"]), values.at (message["property"].toString()));
            }
        }
    }
}

TEST_F (Lv2Host, TurtleDeclaresEachParameterWithTheUnitRangeAndDefaultOfTheProcessor)
{
    const auto output = run ({ probePath, bundlePath });
    const auto report = probeReport (output);
    const auto* parameters = report["parameters"].getArray();
    ASSERT_NE (parameters, nullptr) << output.text;
    ASSERT_EQ (parameters->size(), static_cast<int> (std::size (ParamIDs::all)));

    for (const auto* id : ParamIDs::all)
    {
        SCOPED_TRACE (id);
        auto* parameter = bare.apvts.getParameter (id);
        const juce::var* declared = nullptr;

        for (const auto& entry : *parameters)
            if (entry["uri"].toString() == pluginUri + ":" + id)
                declared = &entry;

        ASSERT_NE (declared, nullptr);

        // Switches and choices are counts, without a unit; every other label has its unit.
        const auto label = parameter->getLabel();
        EXPECT_TRUE (label.isEmpty() || unitForLabel (label).isNotEmpty()) << "no LV2 unit for the label '" << label << "'";
        EXPECT_EQ ((*declared)["unit"].toString(), unitForLabel (label));

        // Written as decimal text; 1e-5 of the range covers the rounding.
        const auto& range = parameter->getNormalisableRange();
        const auto tolerance = 1.0e-5f * (range.end - range.start);
        EXPECT_NEAR (static_cast<float> ((*declared)["minimum"]), range.start, tolerance);
        EXPECT_NEAR (static_cast<float> ((*declared)["maximum"]), range.end, tolerance);
        EXPECT_NEAR (static_cast<float> ((*declared)["default"]), parameter->convertFrom0to1 (parameter->getDefaultValue()), tolerance);
    }
}

TEST_F (Lv2Host, LilvFilesThePluginAsACompressorWithNoEmptyPreset)
{
    // lilv knows the plug-in classes only from the LV2 core's own bundle; a scratch search path
    // holds that one and the built bundle, so no installed copy of the plug-in can answer.
    const juce::File lv2Core ("/usr/lib/lv2/core.lv2");
    ASSERT_TRUE (lv2Core.isDirectory()) << "the LV2 core bundle is missing; scripts/setup.sh installs lv2-dev";

    const juce::TemporaryFile scratch;
    const auto folder = scratch.getFile();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (lv2Core.createSymbolicLink (folder.getChildFile ("core.lv2"), false));
    ASSERT_TRUE (juce::File (bundlePath).createSymbolicLink (folder.getChildFile ("Velunora.lv2"), false));

    const auto output = run ({ "/usr/bin/env", "LV2_PATH=" + folder.getFullPathName(), "/usr/bin/lv2info", pluginUri });
    folder.deleteRecursively();
    ASSERT_EQ (output.exitCode, 0) << output.text;

    juce::StringArray lines;
    lines.addLines (output.text);
    juce::String pluginClass;
    juce::StringArray presets;

    for (int i = 0; i < lines.size(); ++i)
    {
        if (lines[i].trim().startsWith ("Class:") && pluginClass.isEmpty())
            pluginClass = lines[i].fromFirstOccurrenceOf (":", false, false).trim();

        // The preset labels follow "Presets:", one per line, up to the blank line.
        if (lines[i].trim().startsWith ("Presets:"))
        {
            if (const auto first = lines[i].fromFirstOccurrenceOf (":", false, false); first.trim().isNotEmpty())
                presets.add (first);

            for (int j = i + 1; j < lines.size() && lines[j].isNotEmpty(); ++j)
                presets.add (lines[j]);
        }
    }

    EXPECT_EQ (pluginClass, "Compressor Plugin") << output.text;

    for (const auto& preset : presets)
        EXPECT_TRUE (preset.trim().isNotEmpty()) << "a preset without a name:\n"
                                                 << output.text;
}

TEST_F (Lv2Host, SwitchesAndChoicesAreTypedAsLilvHostsReadThem)
{
    // Ardour and jalv take a parameter's kind from its value type alone (a toggle for atom:Bool,
    // whole steps for atom:Int) and read no port properties or scale points on parameters. The
    // framework's own LV2 host makes a switch's or a choice's texts, and reads typed ones, from
    // lv2:enumeration and the scale points, so those stay; lv2:toggled goes, the type says it.
    const juce::String atom = "http://lv2plug.in/ns/ext/atom#";
    const auto output = run ({ probePath, bundlePath });
    const auto report = probeReport (output);
    const auto* parameters = report["parameters"].getArray();
    ASSERT_NE (parameters, nullptr) << output.text;

    for (const auto* id : ParamIDs::all)
    {
        SCOPED_TRACE (id);
        auto* parameter = bare.apvts.getParameter (id);
        const juce::var* declared = nullptr;

        for (const auto& entry : *parameters)
            if (entry["uri"].toString() == pluginUri + ":" + id)
                declared = &entry;

        ASSERT_NE (declared, nullptr);
        const auto* portProperties = (*declared)["portProperties"].getArray();
        ASSERT_NE (portProperties, nullptr);
        const auto range = (*declared)["range"].toString();

        if (parameter->isDiscrete())
        {
            EXPECT_EQ (range, atom + (parameter->isBoolean() ? "Bool" : "Int"));
            ASSERT_EQ (portProperties->size(), 1) << juce::JSON::toString (*declared);
            EXPECT_EQ (portProperties->getReference (0).toString(), "http://lv2plug.in/ns/lv2core#enumeration");
            EXPECT_EQ (static_cast<int> ((*declared)["scalePoints"]), parameter->getNumSteps());
        }
        else
        {
            EXPECT_EQ (range, atom + "Float");
            EXPECT_TRUE (portProperties->isEmpty()) << juce::JSON::toString (*declared);
            EXPECT_EQ (static_cast<int> ((*declared)["scalePoints"]), 0);
        }
    }
}

TEST_F (Lv2Host, UiSaysItSizesItselfWhereHostsLook)
{
    // jalv and Ardour ask whether a UI has ui:noUserResize before anything of the UI's own has
    // been loaded. A UI they take for resizable gets a window that grows with the editor when its
    // details open and keeps that height, an empty band, when they close.
    const auto output = run ({ probePath, bundlePath });
    const auto report = probeReport (output);
    const auto* uis = report["uis"].getArray();
    ASSERT_NE (uis, nullptr) << output.text;
    ASSERT_EQ (uis->size(), 1) << output.text;

    const auto& ui = uis->getReference (0);
    EXPECT_EQ (ui["uri"].toString(), pluginUri + ":UI");
    EXPECT_FALSE (static_cast<bool> (ui["resizable"])) << juce::JSON::toString (ui);

    const auto* features = ui["optionalFeatures"].getArray();
    ASSERT_NE (features, nullptr);
    EXPECT_TRUE (features->contains ("http://lv2plug.in/ns/extensions/ui#noUserResize")) << juce::JSON::toString (ui);
}
