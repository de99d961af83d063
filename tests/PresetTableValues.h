#pragma once

// The factory presets as presets/factory-presets.json in the source tree states them, read here
// with the framework's JSON parser and turned into each parameter's own units by the test itself,
// so the expected values do not come from the code that makes the presets' files.

#include "Parameters.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace PresetTableValues
{
struct Preset
{
    juce::String name, label, description;
    std::map<juce::String, float> values; // every parameter ID, in its own units
};

/** A switch's "on"/"off", a choice's text, or a number, in the parameter's own units. */
inline float ownUnits (VelunoraAudioProcessor& processor, const juce::String& id, const juce::var& value)
{
    if (! value.isString())
        return static_cast<float> (static_cast<double> (value));

    if (value.toString() == "on" || value.toString() == "off")
        return value.toString() == "on" ? 1.0f : 0.0f;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (id)))
        if (choice->choices.contains (value.toString()))
            return static_cast<float> (choice->choices.indexOf (value.toString()));

    ADD_FAILURE() << id << ": '" << value.toString() << "' is no value of the parameter";
    return -1.0f;
}

inline std::vector<Preset> read (VelunoraAudioProcessor& processor)
{
    const auto file = juce::File (VELUNORA_SOURCE_DIR).getChildFile ("presets/factory-presets.json");
    const auto table = juce::JSON::parse (file.loadFileAsString());
    std::vector<Preset> presets;

    if (auto* entries = table["presets"].getArray())
    {
        for (const auto& entry : *entries)
        {
            Preset preset { entry["name"].toString(), entry["label"].toString(), entry["description"].toString(), {} };

            if (auto* values = entry["values"].getDynamicObject())
                for (const auto& property : values->getProperties())
                    preset.values[property.name.toString()] = ownUnits (processor, property.name.toString(), property.value);

            EXPECT_EQ (preset.values.size(), ParamIDs::all.size()) << preset.name;
            presets.push_back (preset);
        }
    }

    EXPECT_FALSE (presets.empty()) << "no presets read from " << file.getFullPathName();
    return presets;
}

/** Every parameter of the processor holds the preset's value (1e-5 of its range covers the float
    rounding of a value on the parameter's step). */
inline void expectHolds (VelunoraAudioProcessor& processor, const Preset& preset)
{
    for (const auto* id : ParamIDs::all)
    {
        const auto& range = processor.apvts.getParameterRange (id);
        ASSERT_EQ (preset.values.count (id), 1u) << id;
        EXPECT_NEAR (processor.apvts.getRawParameterValue (id)->load(), preset.values.at (id), 1.0e-5f * (range.end - range.start)) << preset.name << ": " << id;
    }
}
} // namespace PresetTableValues
