/*
 * Reads and checks the JSON preset table compiled into the program, and turns a preset into
 * parameter assignments. parseFactoryPresets parses the text, checks each entry through
 * parsePreset, rejects duplicate names or labels, and stops at the first error. factoryPresets
 * parses the compiled-in table once into a static vector, which findFactoryPreset,
 * factoryPresetNames and listFactoryPresets read. presetAssignments goes beyond the form check: it
 * parses the "ID=VALUE" strings against a processor and refuses any value its parameter would
 * round.
 */
#include "FactoryPresets.h"

#include "Parameters.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>

namespace RenderCommand
{
// presets/factory-presets.json, compiled in by cmake/FactoryPresets.cmake.
extern const char factoryPresetTable[];

namespace
{
    bool isCommandLineWord (const juce::String& name)
    {
        // "lead-vocal" passes; "Lead", "-x", "x-" and "" fail. Inner double hyphens are allowed.
        return name.isNotEmpty() && name.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-") && ! name.startsWith ("-") && ! name.endsWith ("-");
    }

    /** Labels name the VST3 preset files (hosts show a file's name as the preset's), so they hold
        only what every file system accepts. */
    bool isFileNameLabel (const juce::String& label)
    {
        // "Lead Vocal" passes; " Lead" fails the trim check, and "Lead_Vocal" fails the character
        // set.
        return label.isNotEmpty() && label == label.trim() && label.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -");
    }

    bool isOneLine (const juce::String& text)
    {
        // Any control character rejects the text, including tab and newline. Text made only of
        // spaces also fails.
        for (auto c : text)
            if (c < 0x20 || c == 0x7f)
                return false;

        return text.trim().isNotEmpty();
    }

    /** A value as --set reads it: switches and choices may be words ("on", "4:1"). */
    bool valueText (const juce::var& value, juce::String& text)
    {
        // A number is printed to six places with trailing zeros and the point removed: 2.5 becomes
        // "2.500000" then "2.5", and 4 becomes "4.000000", "4.", then "4". Booleans, objects and
        // empty strings are refused.
        if (value.isString())
            text = value.toString();
        else if (value.isInt() || value.isInt64() || value.isDouble())
            text = juce::String (static_cast<double> (value), 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        else
            return false;

        return text.isNotEmpty();
    }

    Error parsePreset (const juce::var& entry, FactoryPreset& preset)
    {
        if (! entry.isObject())
            return "a preset is not a JSON object";

        // A missing field reads as an empty string, which the checks below then reject.
        preset.name = entry["name"].toString();
        preset.label = entry["label"].toString();
        preset.description = entry["description"].toString();

        if (! isCommandLineWord (preset.name))
            return "preset name '" + preset.name + "' is not one word of lower-case letters, digits and hyphens";

        if (! isFileNameLabel (preset.label))
            return "preset '" + preset.name + "': label '" + preset.label + "' must be letters, digits, spaces and hyphens";

        if (! isOneLine (preset.description))
            return "preset '" + preset.name + "': the description must be one line of text";

        auto* values = entry["values"].getDynamicObject();

        if (values == nullptr)
            return "preset '" + preset.name + "' has no values";

        for (const auto& property : values->getProperties())
        {
            const auto id = property.name.toString();
            juce::String text;

            // A linear search over ParamIDs::all; an unknown ID fails the whole table.
            if (std::find_if (ParamIDs::all.begin(), ParamIDs::all.end(), [&] (const char* known)
                              { return id == known; })
                == ParamIDs::all.end())
                return "preset '" + preset.name + "' sets '" + id + "', which is no parameter";

            if (! valueText (property.value, text))
                return "preset '" + preset.name + "': the value of " + id + " must be a number or a word";

            // Values are kept in the JSON object's property order.
            preset.values.add (id + "=" + text);
        }

        // Every parameter, so that a preset means the same whatever state it is applied to.
        for (const auto* id : ParamIDs::all)
            if (! values->hasProperty (id))
                return "preset '" + preset.name + "' leaves out " + juce::String (id);

        return {};
    }
} // namespace

Error parseFactoryPresets (const juce::String& json, std::vector<FactoryPreset>& presets)
{
    juce::var table;

    // A syntax error returns the parser's own message.
    if (auto result = juce::JSON::parse (json, table); result.failed())
        return "the preset table is not JSON: " + result.getErrorMessage();

    auto* entries = table["presets"].getArray();

    // A missing "presets" key, a value that is not an array and an empty array are all refused.
    if (entries == nullptr || entries->isEmpty())
        return "the preset table has no \"presets\" list";

    // Labels are compared in lower case, so "Lead Vocal" and "lead vocal" clash; as VST3 file
    // names they could be one file on a file system that ignores case.
    std::set<juce::String> names, labels;
    // On an error, presets keeps the entries read before the bad one.
    presets.clear();

    for (const auto& entry : *entries)
    {
        FactoryPreset preset;

        if (auto error = parsePreset (entry, preset); error.isNotEmpty())
            return error;

        if (! names.insert (preset.name).second || ! labels.insert (preset.label.toLowerCase()).second)
            return "two presets are named '" + preset.name + "' or labelled '" + preset.label + "'";

        presets.push_back (preset);
    }

    return {};
}

juce::String factoryPresetTableText() { return juce::String::fromUTF8 (factoryPresetTable); }

const std::vector<FactoryPreset>& factoryPresets()
{
    // A function-local static, built once on first call and thread-safe. The parse error is only
    // asserted in debug builds.
    static const auto presets = []
    {
        std::vector<FactoryPreset> table;
        [[maybe_unused]] const auto error = parseFactoryPresets (factoryPresetTableText(), table);
        jassert (error.isEmpty());
        return table;
    }();

    return presets;
}

// A linear search by exact name. The returned pointer points into the static table and stays
// valid.
const FactoryPreset* findFactoryPreset (const juce::String& name)
{
    for (const auto& preset : factoryPresets())
        if (preset.name == name)
            return &preset;

    return nullptr;
}

juce::String factoryPresetNames()
{
    juce::StringArray names;

    for (const auto& preset : factoryPresets())
        names.add (preset.name);

    return names.joinIntoString (", ");
}

Error presetAssignments (VelunoraAudioProcessor& processor, const FactoryPreset& preset, Assignments& result)
{
    Assignments values;

    if (auto error = parseAssignments (processor, preset.values, values); error.isNotEmpty())
        return "preset '" + preset.name + "': " + error;

    for (const auto& value : values)
    {
        auto* parameter = processor.apvts.getParameter (value.id);
        // A round trip through the normalised range applies the parameter's clamping and step
        // snapping: with steps of 0.5 on 0..10, 2.3 comes back as 2.5. The tolerance is then 1e-5
        // × 10 = 1e-4, so a 0.2 difference fails.
        const auto held = parameter->convertFrom0to1 (parameter->convertTo0to1 (value.value));
        const auto& range = parameter->getNormalisableRange();

        // The plug-in keeps a value on its parameter's step; 1e-5 of the range covers the float
        // rounding of a value that is on it.
        if (std::abs (held - value.value) > 1.0e-5f * (range.end - range.start))
            return "preset '" + preset.name + "': " + value.id + " = " + juce::String (value.value) + " is not on the parameter's step (it would become "
                   + juce::String (held) + ")";
    }

    // Values are appended only after all of them pass, so a failing preset leaves result
    // unchanged.
    result.insert (result.end(), values.begin(), values.end());
    return {};
}

void listFactoryPresets (std::ostream& out)
{
    int width = 0;

    // Names are padded to the longest name plus two: with a longest name of 7 characters,
    // descriptions start in column 9.
    for (const auto& preset : factoryPresets())
        width = std::max (width, preset.name.length());

    for (const auto& preset : factoryPresets())
        out << toStd (preset.name.paddedRight (' ', width + 2) + preset.description) << "\n";
}
} // namespace RenderCommand
