/*
 * Turns "ID=VALUE" texts into values in each parameter's own units, applies them to a processor as
 * a host would, reads back every parameter's current value, and prints the parameter table.
 * Parsing looks each parameter up by ID in the processor's apvts and branches on its concrete
 * kind. A choice takes a name or a whole index, a bool takes on/off/true/false or 0/1, and any
 * other parameter takes a number inside its normalisable range. Values stay in plain units until
 * applyAssignments converts them to 0..1.
 */
#include "ParameterAssignments.h"

#include "PluginProcessor.h"

#include <cmath>
#include <ostream>

namespace RenderCommand
{
namespace
{
    // True only when the number equals its rounding exactly, with no tolerance: 2.0 passes, while
    // 2.5 and 1.9999 fail.
    bool isWholeNumber (double number) { return ! (std::abs (number - std::round (number)) > 0.0); }

    /** The processor's parameters, found through its public interface so the list follows the
        plug-in's own. */
    std::vector<juce::RangedAudioParameter*> parametersOf (VelunoraAudioProcessor& processor)
    {
        // Parameters that are not RangedAudioParameter are left out, and the order is the one
        // getParameters returns, which the table and currentValues both follow.
        std::vector<juce::RangedAudioParameter*> result;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                result.push_back (ranged);

        return result;
    }

    juce::String describeRange (juce::RangedAudioParameter& parameter)
    {
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        {
            // Each choice is shown as index=name, so a parameter with items A and B describes
            // itself as "0=A 1=B".
            juce::StringArray items;

            for (int i = 0; i < choice->choices.size(); ++i)
                items.add (juce::String (i) + "=" + choice->choices[i]);

            return items.joinIntoString (" ");
        }

        if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
            return "0 .. 1";

        // Continuous ranges print both ends to one decimal, so a range from -24 to 6 reads "-24.0
        // .. 6.0".
        const auto& range = parameter.getNormalisableRange();
        return juce::String (range.start, 1) + " .. " + juce::String (range.end, 1);
    }

    juce::String describeDefault (juce::RangedAudioParameter& parameter)
    {
        // getDefaultValue is normalised 0..1, so it is mapped back to plain units first; a
        // choice's plain value is its index, which is rounded to pick the name.
        const auto value = parameter.convertFrom0to1 (parameter.getDefaultValue());

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
            return juce::String (juce::roundToInt (value)) + " (" + choice->choices[juce::roundToInt (value)] + ")";

        if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
            return value > 0.5f ? "1" : "0";

        return juce::String (value, 1);
    }

    /** The value in the parameter's own units for a --set value, or an error. */
    Error parseParameterValue (juce::RangedAudioParameter& parameter, const juce::String& text, float& value)
    {
        const auto id = parameter.getParameterID();
        double number = 0;

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        {
            // Names match case-insensitively after trimming and win over numbers. Otherwise the
            // text must be a whole index from 0 to size-1: with three choices, "2" gives 2, while
            // "3" or "1.5" is an error.
            const auto byName = choice->choices.indexOf (text.trim(), true);

            if (byName >= 0)
            {
                value = static_cast<float> (byName);
                return {};
            }

            if (! parseNumber (text, number) || ! isWholeNumber (number) || number < 0 || number >= choice->choices.size())
                return "value '" + text + "' for " + id + " must be a choice index from 0 to " + juce::String (choice->choices.size() - 1)
                       + " or one of: " + choice->choices.joinIntoString (", ");

            value = static_cast<float> (number);
            return {};
        }

        if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
        {
            // The words match case-insensitively; any other text must parse as exactly 0 or 1.
            const auto lower = text.trim().toLowerCase();

            if (lower == "on" || lower == "true")
                number = 1;
            else if (lower == "off" || lower == "false")
                number = 0;
            else if (! parseNumber (text, number) || ! isWholeNumber (number) || number < 0 || number > 1)
                return "value '" + text + "' for " + id + " must be 0 or 1";

            value = static_cast<float> (number);
            return {};
        }

        const auto& range = parameter.getNormalisableRange();

        if (! parseNumber (text, number))
            return "value '" + text + "' for " + id + " is not a number";

        // Both ends are inclusive, and the value is not snapped to the range's steps here.
        if (number < range.start || number > range.end)
            return "value " + text.trim() + " for " + id + " is outside " + juce::String (range.start, 1) + " .. " + juce::String (range.end, 1);

        value = static_cast<float> (number);
        return {};
    }
} // namespace

// Appends to result without clearing it, because run() seeds it with preset values first. Each
// text is split at its first '=' and the trimmed ID is looked up. The first bad text stops the
// loop and returns its error, and the assignments parsed before it stay in result.
Error parseAssignments (VelunoraAudioProcessor& processor, const juce::StringArray& texts, Assignments& result)
{
    for (const auto& text : texts)
    {
        const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
        auto* parameter = processor.apvts.getParameter (id);

        if (parameter == nullptr)
            return "unknown parameter ID '" + id + "' (see --list-params)";

        Assignment assignment { id, 0.0f };

        if (auto error = parseParameterValue (*parameter, text.fromFirstOccurrenceOf ("=", false, false), assignment.value); error.isNotEmpty())
            return error;

        result.push_back (assignment);
    }

    return {};
}

void applyAssignments (VelunoraAudioProcessor& processor, const Assignments& assignments)
{
    // Plain values are converted back to 0..1 for setValueNotifyingHost. Because the list is
    // applied in order, a later entry for the same ID wins, which lets --set override a preset.
    // IDs that do not exist are skipped.
    for (const auto& assignment : assignments)
        if (auto* parameter = processor.apvts.getParameter (assignment.id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (assignment.value));
}

Assignments currentValues (VelunoraAudioProcessor& processor)
{
    Assignments values;

    // The raw values the apvts holds are already in plain units; a parameter without a raw value
    // is left out.
    for (auto* parameter : parametersOf (processor))
        if (const auto* raw = processor.apvts.getRawParameterValue (parameter->getParameterID()))
            values.push_back ({ parameter->getParameterID(), raw->load() });

    return values;
}

void listParameters (VelunoraAudioProcessor& processor, std::ostream& out)
{
    // The header's column widths match the padding below: 14, 14, 29 and 15 characters.
    out << "ID            NAME          RANGE                        DEFAULT        UNIT\n";

    for (auto* parameter : parametersOf (processor))
        out << toStd (parameter->getParameterID().paddedRight (' ', 14)
                      + parameter->getName (64).paddedRight (' ', 14)
                      + describeRange (*parameter).paddedRight (' ', 29)
                      + describeDefault (*parameter).paddedRight (' ', 15)
                      + parameter->getLabel())
            << "\n";
}
} // namespace RenderCommand
