/*
 * Loads a .vstpreset file into a prepared stereo instance through the VST3 client extension. It
 * reports the values before and after one block, then the preset the instance would save. One
 * visitor type does both jobs: with toLoad set it loads, and otherwise it saves.
 */
#include "Commands.h"

#include "Report.h"

namespace pluginhost
{
namespace
{
    /** A VST3 instance's preset file access, through the framework's extension for it. */
    struct Vst3PresetAccess : juce::ExtensionsVisitor
    {
        // Points at the caller's data, which must outlive the visit. Null means save.
        const juce::MemoryBlock* toLoad = nullptr;
        juce::MemoryBlock saved;
        // isVst3 stays false when the instance offers no VST3 client, and the caller treats that
        // as a usage error.
        bool isVst3 = false, loaded = false;

        void visitVST3Client (const VST3Client& client) override
        {
            isVst3 = true;

            if (toLoad != nullptr)
                loaded = client.setPreset (*toLoad);
            else
                saved = client.getPreset();
        }
    };
} // namespace

int loadPresetFile (const Options& options, Loader& loader)
{
    juce::MemoryBlock file;

    if (! options.input.loadFileAsData (file))
        return fail ("cannot read '" + options.input.getFullPathName() + "'");

    juce::String error;
    auto instance = loader.createPrepared (options.sampleRate, options.blockSize, 2, error);

    if (instance == nullptr)
        return fail (error);

    auto report = describePlugin (loader, *instance);
    report->setProperty ("fresh", parameterValues (*instance));

    Vst3PresetAccess load;
    load.toLoad = &file;
    instance->getExtensions (load);

    if (! load.isVst3)
        return fail ("preset files are read for VST3 plug-ins only", usageError);

    report->setProperty ("loaded", load.loaded);
    processSilence (*instance, options.blockSize, 1);
    report->setProperty ("afterBlock", parameterValues (*instance));

    // What the host would write as this instance's preset now, to compare with the file.
    Vst3PresetAccess save;
    // A second visitor with toLoad left null, so this visit only reads the preset.
    instance->getExtensions (save);
    report->setProperty ("savedPreset", save.saved.toBase64Encoding());
    instance->releaseResources();
    instance.reset();

    if (auto writeError = writeReport (options, report.get()); writeError.isNotEmpty())
        return fail (writeError);

    return 0;
}
} // namespace pluginhost
