/*
 * Writes the factory presets into an LV2 bundle as Turtle. Each preset gets its own file under
 * presets/, holding its label, description and the processor state as base-64 text under the
 * wrapper's state key. manifest.ttl gets an appended section listing each preset, with a seeAlso
 * to its file. writeIntoBundle checks that the manifest names the plug-in, cuts off any preset
 * section from an earlier run at the marker, empties the presets folder, writes each preset file,
 * then rewrites the manifest. Errors come back as text, and an empty string means success.
 */
#include "Lv2PresetFiles.h"

namespace Lv2PresetFiles
{
namespace
{
    const juce::String pluginUri (JucePlugin_LV2URI);

    // What the framework's LV2 wrapper stores its state under (its "uri separator" is ':').
    const juce::String stateKey = pluginUri + ":StateString";

    // Starts the manifest's list of presets; everything from here on is rewritten on each run.
    const juce::String manifestMarker = "# Factory presets (presets/factory-presets.json)\n";

    // The key is the framework's; the manifest describes it, so that the presets use no property
    // the bundle leaves undefined.
    const juce::String stateKeyDescription = "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                             "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n<"
                                             + stateKey
                                             + ">\n"
                                               "\ta rdf:Property ;\n"
                                               "\trdfs:label \"state\" ;\n"
                                               "\trdfs:comment \"The plug-in's saved state: its parameter values, as the framework's base-64 text of its state blob.\" ;\n"
                                               "\trdfs:range xsd:string .\n";

    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

    // Backslashes are escaped before quotes, so the backslashes added for quotes are not doubled
    // again; for example a"b becomes "a\"b".
    juce::String turtleString (const juce::String& text) { return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\""; }

    juce::String fileName (const RenderCommand::FactoryPreset& preset) { return preset.name + ".ttl"; }

    /** The statements both the manifest and the preset's file make about it. */
    juce::String identity (const RenderCommand::FactoryPreset& preset)
    {
        // Shared by the manifest and the preset file, so both give the same URI, type, plug-in and
        // label.
        return "<" + presetUri (preset) + ">\n"
               + "\ta pset:Preset ;\n"
               + "\tlv2:appliesTo <" + pluginUri + "> ;\n"
               + "\trdfs:label " + turtleString (preset.label) + " ;\n";
    }
} // namespace

// Two presets with the same name would share this URI and also the same file.
juce::String presetUri (const RenderCommand::FactoryPreset& preset) { return pluginUri + "/presets/" + preset.name; }

juce::String presetTurtle (const Entry& entry)
{
    return prefixes + "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
           + identity (entry.preset)
           + "\trdfs:comment " + turtleString (entry.preset.description) + " ;\n"
           + "\tstate:state [\n"
           + "\t\t<" + stateKey + "> " + turtleString (entry.state.toBase64Encoding()) + "\n"
           + "\t] .\n";
}

juce::String writeIntoBundle (const juce::File& bundle, const std::vector<Entry>& entries)
{
    const auto manifestFile = bundle.getChildFile ("manifest.ttl");
    auto manifest = manifestFile.loadFileAsString();

    if (! manifest.contains ("<" + pluginUri + ">"))
        return "'" + manifestFile.getFullPathName() + "' does not describe <" + pluginUri + ">";

    // Cutting at the marker lets a later run replace the preset section instead of appending a
    // second copy.
    if (manifest.contains (manifestMarker))
        manifest = manifest.upToFirstOccurrenceOf (manifestMarker, false, false);

    const auto folder = bundle.getChildFile ("presets");

    // The folder is emptied so that it ends up holding only the files of this run's entries.
    if (! folder.deleteRecursively() || ! folder.createDirectory())
        return "cannot make the folder '" + folder.getFullPathName() + "'";

    // Trimming before the blank line keeps the spacing the same however often the tool runs.
    manifest = manifest.trimEnd() + "\n\n" + manifestMarker + prefixes + stateKeyDescription;

    for (const auto& entry : entries)
    {
        const auto file = folder.getChildFile (fileName (entry.preset));

        // Returning here leaves manifest.ttl unwritten, so it keeps its old content while the
        // folder is only partly filled.
        if (! file.replaceWithText (presetTurtle (entry), false, false, "\n"))
            return "cannot write '" + file.getFullPathName() + "'";

        manifest += "\n" + identity (entry.preset) + "\trdfs:seeAlso <presets/" + fileName (entry.preset) + "> .\n";
    }

    if (! manifestFile.replaceWithText (manifest, false, false, "\n"))
        return "cannot write '" + manifestFile.getFullPathName() + "'";

    return {};
}
} // namespace Lv2PresetFiles
