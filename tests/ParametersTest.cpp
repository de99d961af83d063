#include "PluginProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum, maximum, step, defaultValue;
    const char* label;
    std::vector<const char*> choices; // empty for switches and numbers
    bool isSwitch;
};

// The IDs are written out here, and only here in the tests: they are what hosts automate and
// saved sessions store, so a change to the text behind a constant must fail this table.
const std::vector<ParameterRow>& expectedLayout()
{
    static const std::vector<ParameterRow> rows {
        { "pre_on", "Pre-process", 0, 1, 1, 0, "", {}, true },
        { "comp_on", "Comp On", 0, 1, 1, 1, "", {}, true },
        { "comp_amount", "Compression", 0, 100, 0.1f, 35, "%", {}, false },
        { "comp_make", "Loudness", 0, 100, 0.1f, 25, "%", {}, false },
        { "comp_ratio", "Hardness", 0, 2, 1, 0, "", { "2:1", "4:1", "10:1" }, false },
        { "comp_sc_hpf", "SC HPF", 0, 150, 1, 80, "Hz", {}, false },
        { "comp_mix", "Mix", 0, 100, 0.1f, 100, "%", {}, false },
        { "tone_on", "Tone On", 0, 1, 1, 1, "", {}, true },
        { "tone_tilt", "Tone", 0, 100, 0.1f, 50, "%", {}, false },
        { "sat_on", "Sat On", 0, 1, 1, 1, "", {}, true },
        { "sat_warmth", "Warmth", 0, 100, 0.1f, 30, "%", {}, false },
        { "sat_type", "Type", 0, 1, 1, 0, "", { "Triode", "Pentode" }, false },
        { "out_gain", "Output", -24, 12, 0.1f, 0, "dB", {}, false },
        { "out_limiter", "Limiter", 0, 1, 1, 1, "", {}, true },
        { "out_ceiling", "Ceiling", -3, 0, 0.1f, -1, "dB", {}, false },
    };
    return rows;
}

const juce::String off = juce::String::fromUTF8 ("\xe3\x82\xaa\xe3\x83\x95");
} // namespace

TEST (Parameters, LayoutMatchesTheTableInOrder)
{
    VelunoraAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    const auto& rows = expectedLayout();
    ASSERT_EQ (parameters.size(), static_cast<int> (rows.size()));

    for (size_t index = 0; index < rows.size(); ++index)
    {
        const auto& row = rows[index];
        SCOPED_TRACE (row.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[static_cast<int> (index)]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getLabel(), row.label);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (processor.apvts.getParameter (row.id), parameter);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        EXPECT_FLOAT_EQ (range.interval, row.step);
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (row.id)->load(), row.defaultValue);

        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr, row.isSwitch);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            ASSERT_EQ (choice->choices.size(), static_cast<int> (row.choices.size()));

            for (size_t c = 0; c < row.choices.size(); ++c)
                EXPECT_EQ (choice->choices[static_cast<int> (c)], row.choices[c]);

            // The top of the normalised travel is the last choice.
            EXPECT_EQ (parameter->getText (1.0f, 100), row.choices.back());
        }
        else
        {
            EXPECT_TRUE (row.choices.empty());
        }
    }
}

TEST (Parameters, OutputGainSkewPutsZeroDecibelsAtTheMiddle)
{
    VelunoraAudioProcessor processor;
    auto* gain = processor.apvts.getParameter (ParamIDs::outGain);

    // ln 0.5 / ln (24 / 36) in single precision.
    const auto skew = gain->getNormalisableRange().skew;
    juce::uint32 bits = 0;
    std::memcpy (&bits, &skew, sizeof (bits));
    EXPECT_EQ (bits, 0x3FDAD146u);
    EXPECT_NEAR (gain->convertFrom0to1 (0.5f), 0.0f, 1.0e-5f);
    EXPECT_FLOAT_EQ (gain->convertFrom0to1 (0.0f), -24.0f);
    EXPECT_FLOAT_EQ (gain->convertFrom0to1 (1.0f), 12.0f);
    EXPECT_NEAR (gain->convertTo0to1 (-12.0f), 0.153f, 0.001f);
    EXPECT_NEAR (gain->convertTo0to1 (6.0f), 0.732f, 0.001f);
}

TEST (Parameters, SideChainFilterTextShowsOffBelowTwentyHertz)
{
    VelunoraAudioProcessor processor;
    auto* hpf = processor.apvts.getParameter (ParamIDs::compScHpf);

    const std::vector<std::pair<float, juce::String>> toText { { 0.0f, off }, { 19.0f, off }, { 20.0f, "20" }, { 80.4f, "80" }, { 80.5f, "81" }, { 150.0f, "150" } };

    for (const auto& [value, text] : toText)
        EXPECT_EQ (hpf->getText (hpf->convertTo0to1 (value), 100), text) << value;

    // Between steps, as a host may ask, the switch to a number is still exactly at 20.
    EXPECT_EQ (scHpfValueToText (19.99f, 0), off);
    EXPECT_EQ (scHpfValueToText (std::numeric_limits<float>::quiet_NaN(), 0), off);

    const std::vector<std::pair<juce::String, float>> fromText { { "off", 0.0f }, { "  OFF ", 0.0f }, { "Off", 0.0f }, { off, 0.0f }, { "", 0.0f }, { "120", 120.0f }, { "90 Hz", 90.0f }, { "abc", 0.0f }, { "inf", 0.0f }, { "nan", 0.0f } };

    for (const auto& [text, value] : fromText)
    {
        EXPECT_FLOAT_EQ (scHpfTextToValue (text), value) << text;
        EXPECT_FLOAT_EQ (hpf->convertFrom0to1 (hpf->getValueForText (text)), value) << text;
    }
}

// Each parameter reaches the chain through the field its row names, and through no other: moving
// one parameter in the parameter state changes exactly one field of the values the audio thread
// loads, to the parameter's new value in its own units.
TEST (Parameters, EachParameterFillsItsOwnFieldOfTheChainValues)
{
    VelunoraAudioProcessor processor;
    const auto defaults = processor.loadParameters();
    const auto fields = [] (const velunora::dsp::ChainParameters& values)
    {
        std::vector<float> all;
        for (const auto& row : ParameterTable::rows)
            all.push_back (values.*row.field);
        return all;
    };

    ASSERT_EQ (ParameterTable::size, 15u);
    ASSERT_EQ (sizeof (velunora::dsp::ChainParameters), ParameterTable::size * sizeof (float));

    for (size_t index = 0; index < ParameterTable::size; ++index)
    {
        const auto& row = ParameterTable::rows[index];
        SCOPED_TRACE (row.id);
        auto* parameter = processor.apvts.getParameter (row.id);
        ASSERT_NE (parameter, nullptr);

        // The far end of the range from the default, so the value surely changes.
        const auto moved = parameter->getDefaultValue() < 0.5f ? 1.0f : 0.0f;
        parameter->setValueNotifyingHost (moved);
        const auto expected = parameter->convertFrom0to1 (moved);

        const auto before = fields (defaults);
        const auto after = fields (processor.loadParameters());

        for (size_t other = 0; other < ParameterTable::size; ++other)
        {
            if (other == index)
                EXPECT_FLOAT_EQ (after[other], expected);
            else
                EXPECT_FLOAT_EQ (after[other], before[other]) << ParameterTable::rows[other].id << " moved too";
        }

        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    }

    // The record's own defaults are the layout's, so a chain that has not yet seen a callback
    // starts where the parameters do.
#if JUCE_MAJOR_VERSION >= 8
    // JUCE 8 hands a parameter's default back through its normalised range, which can move it by
    // a float rounding.
    const auto own = fields ({});
    const auto loaded = fields (defaults);
    for (size_t index = 0; index < own.size(); ++index)
        EXPECT_NEAR (own[index], loaded[index], 1.0e-5f) << ParameterTable::rows[index].id;
#else
    EXPECT_EQ (fields ({}), fields (defaults));
#endif
}
