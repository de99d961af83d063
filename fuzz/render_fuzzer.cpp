// Drives the renderer's argument and file handling with arbitrary input. The fuzz input is
// split at its first zero byte: before it, newline-separated arguments (where the words INPUT,
// OUTPUT and STATE stand for real paths); after it, the bytes of the input file. The renderer
// must never crash, never touch its input, and leave an output file only when it succeeds.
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
    juce::File input, output, state;

    Harness()
    {
        folder.getFile().createDirectory();
        input = folder.getFile().getChildFile ("input.wav");
        output = folder.getFile().getChildFile ("output.wav");
        state = folder.getFile().getChildFile ("voice.state");
    }
};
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
            replaceAll (line, "INPUT", h.input);
            replaceAll (line, "STATE", h.state);
            arguments.push_back (line);
        }

        line.clear();
    }

    h.output.deleteFile();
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
    const auto savesState = std::find (arguments.begin(), arguments.end(), "--save-state") != arguments.end();

    if (! savesState)
        require (FuzzSupport::sameBytes (before, after));

    if (exitCode != RenderCommand::success)
    {
        require (savesState || ! h.output.exists());
        require (! err.str().empty());
    }

    return 0;
}
