// The renderer's command line: one table gives both the parser and --help, so every option that
// --help lists is one the parser takes, in every spelling, with the value --help names.
#include "Options.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using RenderCommand::Options;
using RenderCommand::parseArguments;

struct Listed
{
    juce::String name, valueName; // valueName empty for a switch
};

/** Every option name --help lists, with the value it shows beside it: the lines under a section
    heading that start with "  -", names and value in their first 21 columns after the indent. */
std::vector<Listed> optionsInHelp (const juce::String& help)
{
    std::vector<Listed> listed;

    for (const auto& line : juce::StringArray::fromLines (help))
    {
        if (! line.startsWith ("  -"))
            continue;

        // "-o, --output-dir DIR": the names, then the value they all take.
        const auto spellings = juce::StringArray::fromTokens (line.substring (2, 23).trim(), ",", "");
        const auto last = spellings[spellings.size() - 1].trim();
        const auto valueName = last.containsChar (' ') ? last.fromFirstOccurrenceOf (" ", false, false) : juce::String();

        for (const auto& spelling : spellings)
            listed.push_back ({ spelling.trim().upToFirstOccurrenceOf (" ", false, false), valueName });
    }

    return listed;
}

/** A value of the kind --help names. */
juce::String sampleValue (const juce::String& valueName)
{
    const std::map<juce::String, juce::String> samples { { "ID=VALUE", "comp_amount=50" }, { "FILE", "voice.state" }, { "NAME", "podcast" }, { "LUFS", "-16" }, { "DBTP", "-1" }, { "DIR", "out" }, { "FMT", "flac" }, { "16|24", "16" }, { "N", "2" } };
    const auto found = samples.find (valueName);
    return found != samples.end() ? found->second : juce::String();
}

Options parsed (const juce::StringArray& arguments, juce::String& error)
{
    Options options;
    error = parseArguments (arguments, options);
    return options;
}
} // namespace

TEST (RenderOptions, EveryOptionInTheHelpIsTakenInEverySpelling)
{
    const auto listed = optionsInHelp (RenderCommand::usage());
    ASSERT_GE (listed.size(), 20u) << RenderCommand::usage();

    for (const auto& option : listed)
    {
        SCOPED_TRACE (option.name.toStdString());
        juce::String error;

        if (option.valueName.isEmpty())
        {
            parsed ({ option.name, "in.wav", "out.wav" }, error);
            EXPECT_FALSE (error.contains ("unknown option")) << error;
            parsed ({ option.name + "=1", "in.wav", "out.wav" }, error);
            EXPECT_TRUE (error.contains ("takes no value") || ! option.name.startsWith ("--")) << error;
            continue;
        }

        const auto value = sampleValue (option.valueName);
        ASSERT_TRUE (value.isNotEmpty()) << "no sample for " << option.valueName;

        // A value for -o DIR and --format needs the batch form; the rest take INPUT OUTPUT.
        const auto batch = option.valueName == "DIR" || option.valueName == "FMT";
        const juce::StringArray files = batch ? juce::StringArray { "in.wav", "-o", "out" } : juce::StringArray { "in.wav", "out.wav" };
        auto separate = juce::StringArray { option.name, value };
        separate.addArray (files);
        parsed (separate, error);
        EXPECT_TRUE (error.isEmpty()) << error;

        if (option.name.startsWith ("--"))
        {
            auto attached = juce::StringArray { option.name + "=" + value };
            attached.addArray (files);
            parsed (attached, error);
            EXPECT_TRUE (error.isEmpty()) << error;
        }

        // Without its value, it says what it needs.
        parsed ({ option.name }, error);
        EXPECT_TRUE (error.isNotEmpty() && ! error.contains ("unknown")) << error;
    }
}

TEST (RenderOptions, ValuesCombinationsAndMistakes)
{
    struct Case
    {
        juce::StringArray arguments;
        const char* error; // a part of the error, or "" for none
    };

    const Case cases[] {
        { { "-j2", "a.wav", "b.wav", "-o", "out" }, "" },
        { { "--jobs", "0", "a.wav", "-o", "out" }, "--jobs must be a whole number from 1 to 64" },
        { { "--block=0", "in.wav", "out.wav" }, "--block must be a whole number" },
        { { "--bits", "20", "in.wav", "out.wav" }, "--bits takes 16 or 24" },
        { { "--float", "--bits", "16", "in.wav", "out.wav" }, "leave out --bits" },
        { { "--float", "in.wav", "out.flac" }, "--float needs a .wav output" },
        { { "--preset", "a", "--preset", "b", "in.wav", "out.wav" }, "--preset given twice" },
        { { "--analyse", "--float", "in.wav" }, "--float has no effect with it" },
        { { "--analyze", "--json", "a.wav", "b.wav" }, "" },
        { { "--loudness", "-16", "--set", "out_ceiling=-2", "in.wav", "out.wav" }, "conflicts with the targets" },
        { { "--true-peak", "-1", "--set", "out_gain=2", "in.wav", "out.wav" }, "" },
        { { "--loudness", "-80", "in.wav", "out.wav" }, "--loudness needs a number from -60 to 0 LUFS" },
        { { "--format", "flac", "in.wav", "out.wav" }, "--format is for -o DIR" },
        { { "--set", "comp_amount", "in.wav", "out.wav" }, "--set needs ID=VALUE" },
        { { "--nonsense", "in.wav", "out.wav" }, "unknown option '--nonsense'" },
        { { "a.wav", "b.wav", "c.wav" }, "several inputs need -o DIR" },
        { { "in.wav", "out.mp3" }, "the output's extension must be" },
        { { "--save-state", "x.state" }, "" },
        { { "--list-presets" }, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" ").toStdString());
        juce::String error;
        const auto options = parsed (c.arguments, error);

        if (juce::String (c.error).isEmpty())
            EXPECT_TRUE (error.isEmpty()) << error;
        else
            EXPECT_TRUE (error.contains (c.error)) << error;
    }

    // What the words set.
    juce::String error;
    const auto options = parsed ({ "--loudness=-16", "-j", "3", "--keep-tail", "--no-warm-up", "--preset", "podcast", "--set", "comp_amount=50", "a.wav", "b.wav", "-o", "out" }, error);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (options.targets.loudnessLufs.value_or (0.0), -16.0);
    EXPECT_EQ (options.targets.truePeakDbtp.value_or (0.0), -1.0) << "-1 dBTP goes with a loudness target";
    EXPECT_EQ (options.jobs, 3);
    EXPECT_TRUE (options.keepTail);
    EXPECT_FALSE (options.warmUp);
    EXPECT_EQ (options.preset, "podcast");
    EXPECT_EQ (options.assignments, juce::StringArray { "comp_amount=50" });
    EXPECT_EQ (options.inputs, (juce::StringArray { "a.wav", "b.wav" }));
    EXPECT_TRUE (options.isBatch());
}
