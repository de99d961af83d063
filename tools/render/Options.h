#pragma once

#include "RenderSupport.h"

#include <optional>

namespace RenderCommand
{
/** The file formats the renderer writes, chosen by the output's extension (or --format). */
enum class OutputFormat
{
    wav,
    flac,
    aiff
};

/** The format an extension (".wav", "FLAC", "aif" ...) names; nothing for any other. */
std::optional<OutputFormat> formatForExtension (juce::String extension);

/** The extension a batch gives its outputs. */
juce::String extensionFor (OutputFormat format);

/** Loudness and true-peak targets; a target left out is not searched for. */
struct Targets
{
    std::optional<double> loudnessLufs;
    std::optional<double> truePeakDbtp;

    bool any() const { return loudnessLufs.has_value() || truePeakDbtp.has_value(); }
};

/** What the command line asks for, checked for consistency but not yet against the files. */
struct Options
{
    juce::StringArray inputs;
    juce::File output; // the INPUT OUTPUT form
    juce::File outputFolder; // the INPUT... -o DIR form
    juce::File stateFile, saveStateFile;
    juce::String preset; // a factory preset's name, applied after stateFile and before assignments
    juce::StringArray assignments;
    Targets targets;
    std::optional<OutputFormat> format; // --format, for -o DIR
    int blockSize = 512;
    int bits = 24;
    bool floatOutput = false;
    bool warmUp = true;
    bool keepTail = false;
    int jobs = 0; // 0: one per core
    bool analyse = false;
    bool json = false;
    bool listParameters = false;
    bool listPresets = false;
    bool help = false;
    bool version = false;

    bool isBatch() const { return outputFolder != juce::File(); }
};

/** Fills options from the arguments (without the program name); returns an error for usage
    that cannot work, before any file is touched. */
Error parseArguments (const juce::StringArray& arguments, Options& options);

juce::String usage();
} // namespace RenderCommand
