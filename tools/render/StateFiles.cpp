/*
 * Loads saved processor states from disk and checks them, and writes a processor's current state.
 * Reading checks the path, size and content in order. Writing goes through a temporary file that
 * is then moved over the target.
 */
#include "StateFiles.h"

#include "PluginProcessor.h"
#include "StateBlob.h"

namespace RenderCommand
{
namespace
{
    // A state file is a few kilobytes; anything far larger is not one, and is not read whole.
    constexpr juce::int64 maximumStateFileSize = 1 << 20;
} // namespace

Error readStateFile (const juce::File& file, juce::MemoryBlock& data)
{
    // A directory is checked first, so that it gets its own message and not "does not exist".
    if (file.isDirectory())
        return "state file '" + file.getFullPathName() + "' is a directory";

    if (! file.existsAsFile())
        return "state file '" + file.getFullPathName() + "' does not exist";

    if (file.getSize() > maximumStateFileSize)
        return "'" + file.getFullPathName() + "' is too large to be a saved state";

    if (! file.loadFileAsData (data))
        return "cannot read state file '" + file.getFullPathName() + "'";

    // The bytes stay in data even when this check fails. Callers must go by the returned error.
    if (StateBlob::read (data.getData(), static_cast<int> (data.getSize())) == nullptr)
        return "'" + file.getFullPathName() + "' is not a saved Velunora state";

    return {};
}

Error writeStateFile (VelunoraAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);

    juce::TemporaryFile temporary (file);

    // The target file is replaced only after the whole state has been written to the temporary
    // file.
    if (! temporary.getFile().replaceWithData (data.getData(), data.getSize()) || ! temporary.overwriteTargetFileWithTemporary())
        return "cannot write state file '" + file.getFullPathName() + "'";

    return {};
}
} // namespace RenderCommand
