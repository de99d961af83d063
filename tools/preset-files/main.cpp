// velunora-preset-files: writes every factory preset as each format keeps presets, from the
// table compiled into the renderer's library (presets/factory-presets.json). Each preset's state
// comes from the real processor: a fresh instance, every parameter set to the table's value,
// then getStateInformation, so the files hold exactly the state a host saves.
//
//   velunora-preset-files [--lv2-bundle BUNDLE] [--vst3 DIR] [--standalone DIR]
//
//   --lv2-bundle  pset:Preset files in BUNDLE/presets, listed in BUNDLE/manifest.ttl
//   --vst3        DIR/<label>.vstpreset, the VST3 preset file (hosts show the file's name)
//   --standalone  DIR/<name>.state, the state file the standalone application loads
//
// The build runs it; a preset that does not fit the plug-in's parameters stops the build.

#include "FactoryPresets.h"
#include "Lv2PresetFiles.h"
#include "PluginProcessor.h"
#include "VstPresetFile.h"

#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "velunora-preset-files: error: " << message << "\n";
    return 1;
}

/** Removes what an earlier run wrote (a preset renamed or taken out of the table), then makes
    the folder. */
bool prepareFolder (const juce::File& folder, const juce::String& pattern)
{
    for (const auto& old : folder.findChildFiles (juce::File::findFiles, false, pattern))
        if (! old.deleteFile())
            return false;

    return folder.createDirectory().wasOk();
}

int run (const juce::StringArray& arguments)
{
    juce::File lv2Bundle, vst3Folder, standaloneFolder;

    // Each option is followed by its folder.
    for (int i = 0; i < arguments.size(); i += 2)
    {
        const auto value = i + 1 < arguments.size() ? juce::File::getCurrentWorkingDirectory().getChildFile (arguments[i + 1]) : juce::File();

        if (arguments[i] == "--lv2-bundle" && value != juce::File())
            lv2Bundle = value;
        else if (arguments[i] == "--vst3" && value != juce::File())
            vst3Folder = value;
        else if (arguments[i] == "--standalone" && value != juce::File())
            standaloneFolder = value;
        else
            return fail ("usage: velunora-preset-files [--lv2-bundle BUNDLE] [--vst3 DIR] [--standalone DIR]");
    }

    if ((vst3Folder != juce::File() && ! prepareFolder (vst3Folder, "*.vstpreset"))
        || (standaloneFolder != juce::File() && ! prepareFolder (standaloneFolder, "*.state")))
        return fail ("cannot prepare the output folders");

    std::vector<RenderCommand::FactoryPreset> table;

    if (auto error = RenderCommand::parseFactoryPresets (RenderCommand::factoryPresetTableText(), table); error.isNotEmpty())
        return fail ("presets/factory-presets.json: " + error);

    std::vector<Lv2PresetFiles::Entry> entries;

    for (const auto& preset : table)
    {
        VelunoraAudioProcessor processor;
        RenderCommand::Assignments values;

        if (auto error = RenderCommand::presetAssignments (processor, preset, values); error.isNotEmpty())
            return fail (error);

        RenderCommand::applyAssignments (processor, values);
        Lv2PresetFiles::Entry entry { preset, {} };
        processor.getStateInformation (entry.state);

        if (standaloneFolder != juce::File() && ! standaloneFolder.getChildFile (preset.name + ".state").replaceWithData (entry.state.getData(), entry.state.getSize()))
            return fail ("cannot write the standalone state of '" + preset.name + "'");

        if (vst3Folder != juce::File())
        {
            const auto file = VstPresetFile::make (entry.state);

            if (! vst3Folder.getChildFile (preset.label + ".vstpreset").replaceWithData (file.getData(), file.getSize()))
                return fail ("cannot write the VST3 preset of '" + preset.name + "'");
        }

        entries.push_back (std::move (entry));
    }

    if (lv2Bundle != juce::File())
        if (auto error = Lv2PresetFiles::writeIntoBundle (lv2Bundle, entries); error.isNotEmpty())
            return fail (error);

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    // The processor's parameter state needs the framework's message machinery.
    juce::ScopedJuceInitialiser_GUI framework;
    return run (arguments);
}
