#include "Parameters.h"

#include <cmath>
#include <functional>

namespace
{
const juce::String offText = juce::String::fromUTF8 ("\xe3\x82\xaa\xe3\x83\x95"); // "オフ"

// The table is the single source, so it is checked where it is compiled: every field of the
// per-block record filled by exactly one row, every ID once, and the record's defaults equal to
// the layout's (the chain starts from them before the first callback).
constexpr bool sameText (const char* a, const char* b)
{
    while (*a != '\0' && *a == *b)
    {
        ++a;
        ++b;
    }

    return *a == *b;
}

constexpr bool eachFieldAndIdOnce()
{
    for (size_t i = 0; i < ParameterTable::size; ++i)
        for (size_t j = i + 1; j < ParameterTable::size; ++j)
            if (ParameterTable::rows[i].field == ParameterTable::rows[j].field || sameText (ParameterTable::rows[i].id, ParameterTable::rows[j].id))
                return false;

    return true;
}

constexpr bool recordDefaultsMatchTheLayout()
{
    constexpr velunora::dsp::ChainParameters defaults {};

    for (const auto& row : ParameterTable::rows)
        if (! std::equal_to<float>() (defaults.*row.field, row.defaultValue))
            return false;

    return true;
}

static_assert (ParameterTable::size * sizeof (float) == sizeof (velunora::dsp::ChainParameters), "every field of ChainParameters needs a row in the parameter table");
static_assert (eachFieldAndIdOnce(), "a field or an ID appears twice in the parameter table");
static_assert (recordDefaultsMatchTheLayout(), "ChainParameters' defaults differ from the parameter table's");

/** The skew that puts `centre` at the middle of the travel, in single precision. */
float skewForCentre (float minimum, float maximum, float centre) noexcept
{
    return std::log (0.5f) / std::log ((centre - minimum) / (maximum - minimum));
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterDefinition& row)
{
    const juce::ParameterID id { row.id, kParameterVersionHint };

    switch (row.kind)
    {
        case ParameterDefinition::Kind::onOff:
            return std::make_unique<juce::AudioParameterBool> (id, row.name, row.defaultValue > 0.5f);

        case ParameterDefinition::Kind::choice:
        {
            juce::StringArray choices;

            for (const auto* text : row.choices)
                if (text != nullptr)
                    choices.add (text);

            return std::make_unique<juce::AudioParameterChoice> (id, row.name, choices, static_cast<int> (row.defaultValue));
        }

        case ParameterDefinition::Kind::number:
            break;
    }

    const auto skew = row.zeroAtCentre ? skewForCentre (row.minimum, row.maximum, 0.0f) : 1.0f;
    auto attributes = juce::AudioParameterFloatAttributes().withLabel (row.unit);

    if (row.valueToText != nullptr)
        attributes = attributes.withStringFromValueFunction (row.valueToText);

    if (row.textToValue != nullptr)
        attributes = attributes.withValueFromStringFunction (row.textToValue);

    return std::make_unique<juce::AudioParameterFloat> (id, row.name, juce::NormalisableRange<float> (row.minimum, row.maximum, row.step, skew), row.defaultValue, attributes);
}
} // namespace

juce::String scHpfValueToText (float value, int /*maximumLength*/)
{
    // Written as "not at least 20" so that a NaN also reads as off.
    if (! (value >= 20.0f))
        return offText;

    // Hosts only ask within 0..150; the bound just keeps the integer conversion defined.
    return juce::String (static_cast<long long> (std::round (std::min (value, 1.0e9f))));
}

float scHpfTextToValue (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || trimmed.equalsIgnoreCase ("off") || trimmed == offText)
        return 0.0f;

    // The number at the start of the text; anything after it (such as a unit) is ignored.
    // Text that is not a finite number counts as off rather than reaching the range as NaN.
    const auto value = static_cast<float> (trimmed.getDoubleValue());
    return std::isfinite (value) ? value : 0.0f;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : ParameterTable::rows)
        layout.add (makeParameter (row));

    return layout;
}
