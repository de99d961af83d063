// Drives the renderer's argument and file handling with arbitrary input. The fuzz input is
// split at its first zero byte: before it, newline-separated arguments (where the words INPUT,
// OUTPUT, OUTDIR and STATE stand for real paths); after it, the bytes of the input file. The
// renderer must never crash, never touch its input, leave an output file only when it succeeds
// (or writes the closest render for a target out of reach), write nothing at all for a usage
// error or a measurement, and never leave a temporary file behind.
#include "FuzzSupport.h"
#include "RenderCommand.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Harness
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::TemporaryFile folder;
    juce::File input, output, outDir, state;

    Harness()
    {
        folder.getFile().createDirectory();
        input = folder.getFile().getChildFile ("input.wav");
        output = folder.getFile().getChildFile ("output.wav");
        outDir = folder.getFile().getChildFile ("out");
        state = folder.getFile().getChildFile ("voice.state");
    }
};

bool hasArgument (const std::vector<std::string>& arguments, std::initializer_list<const char*> words)
{
    for (const auto* word : words)
        if (std::find (arguments.begin(), arguments.end(), word) != arguments.end())
            return true;

    return false;
}

/** Files the renderer keeps beside an output while it works: "<name>_temp<hex>.<ext>" and the
    capture of a loudness search, "<name>_temp<hex>.capture". */
bool isTemporary (const juce::File& file)
{
    const auto name = file.getFileNameWithoutExtension();
    const auto tail = name.fromLastOccurrenceOf ("_temp", false, false);
    return file.hasFileExtension ("capture") || (name.contains ("_temp") && tail.isNotEmpty() && tail.containsOnly ("0123456789abcdef"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = FuzzSupport::harness<Harness>();
    const auto* bytes = reinterpret_cast<const char*> (data);
    const auto* split = static_cast<const char*> (std::memchr (bytes, 0, size));
    const auto argumentBytes = split != nullptr ? static_cast<size_t> (split - bytes) : size;
    const auto fileBytes = split != nullptr ? size - argumentBytes - 1 : 0;

    // Arguments stay raw bytes, as a shell hands them over; only the placeholders are replaced.
    std::vector<std::string> arguments;
    std::string line;

    auto replaceAll = [] (std::string& text, const std::string& word, const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();

        for (auto at = text.find (word); at != std::string::npos; at = text.find (word, at + path.size()))
            text.replace (at, word.size(), path);
    };

    for (size_t i = 0; i <= argumentBytes; ++i)
    {
        if (i < argumentBytes && bytes[i] != '\n')
        {
            line += bytes[i];
            continue;
        }

        if (! line.empty())
        {
            replaceAll (line, "OUTPUT", h.output);
            replaceAll (line, "OUTDIR", h.outDir);
            replaceAll (line, "INPUT", h.input);
            replaceAll (line, "STATE", h.state);
            arguments.push_back (line);
        }

        line.clear();
    }

    h.output.deleteFile();
    h.outDir.deleteRecursively();
    h.outDir.createDirectory();
    h.input.replaceWithData (split != nullptr ? split + 1 : "", fileBytes);
    h.state.replaceWithData (split != nullptr ? split + 1 : "", fileBytes);
    juce::MemoryBlock before;
    h.input.loadFileAsData (before);

    std::ostringstream out, err;
    const std::atomic<bool> cancel { false };
    const auto exitCode = RenderCommand::run (arguments, out, err, cancel);

    juce::MemoryBlock after;
    h.input.loadFileAsData (after);

    // Saving a state is the one thing allowed to write to a path the arguments name.
    const auto savesState = hasArgument (arguments, { "--save-state" });

    if (! savesState)
        require (FuzzSupport::sameBytes (before, after));

    const auto wroteOutput = h.output.exists() || h.outDir.getNumberOfChildFiles (juce::File::findFiles, "*") > 0;

    if (exitCode != RenderCommand::success)
        require (! err.str().empty());

    if (exitCode != RenderCommand::success && exitCode != RenderCommand::targetMissed)
        require (savesState || ! h.output.exists());

    if (exitCode == RenderCommand::usageError || hasArgument (arguments, { "--analyse", "--analyze" }))
        require (savesState || ! wroteOutput);

    for (const auto& file : h.folder.getFile().findChildFiles (juce::File::findFiles, true))
        require (! isTemporary (file));

    return 0;
}
