/*
 * Turns a hosted plug-in instance into JSON-ready values: its description, its buses, every
 * parameter with its texts, and a snapshot of current parameter values. Each piece is built as a
 * reference-counted dynamic object held in a var. Callers put these pieces into one report object
 * and hand it to writeReport, which serialises it once to the --report file or to stdout.
 */
#include "Report.h"

#include <iostream>

namespace pluginhost
{
namespace
{
    // Reads one bus's name, current layout description, channel count and enabled flags; the
    // returned var holds the new object by reference count, so no explicit delete is needed.
    juce::var describeBus (const juce::AudioProcessor::Bus& bus)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", bus.getName());
        object->setProperty ("layout", bus.getCurrentLayout().getDescription());
        object->setProperty ("channels", bus.getNumberOfChannels());
        object->setProperty ("enabled", bus.isEnabled());
        object->setProperty ("enabledByDefault", bus.isEnabledByDefault());
        return object;
    }

    /** The normalised positions at which every parameter's text is reported. */
    constexpr float textPositions[] = { 0.0f, 0.1f, 0.12f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f };

    // Gathers the host-side view of one parameter; bypass is true only when this parameter is the
    // very object the instance reports as its bypass parameter, compared by address.
    juce::var describeParameter (juce::AudioPluginInstance& instance, juce::AudioProcessorParameter& parameter)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("index", parameter.getParameterIndex());
        object->setProperty ("name", parameter.getName (1024));

        // Only parameters of the hosted type carry an ID, so others get no id property at all
        // rather than an empty one.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
            object->setProperty ("id", hosted->getParameterID());

        object->setProperty ("label", parameter.getLabel());
        object->setProperty ("default", parameter.getDefaultValue());
        object->setProperty ("value", parameter.getValue());
        object->setProperty ("numSteps", parameter.getNumSteps());
        object->setProperty ("discrete", parameter.isDiscrete());
        object->setProperty ("boolean", parameter.isBoolean());
        object->setProperty ("automatable", parameter.isAutomatable());
        object->setProperty ("bypass", &parameter == instance.getBypassParameter());

        juce::Array<juce::var> texts;

        // One entry per fixed position, eight in all, each pairing the normalised value with the
        // text the plug-in gives for it.
        for (const auto position : textPositions)
        {
            auto* text = new juce::DynamicObject();
            text->setProperty ("value", position);
            text->setProperty ("text", parameter.getText (position, 1024));
            texts.add (text);
        }

        object->setProperty ("texts", texts);

        // The text of the default read back through the plug-in's own parsing.
        object->setProperty ("defaultText", parameter.getText (parameter.getDefaultValue(), 1024));
        // Feeds the default's text back through getValueForText; when the plug-in's formatting and
        // parsing agree, this comes back at or near default, e.g. a default of 0.5 whose text
        // parses back to 0.5.
        object->setProperty ("defaultTextParsed", parameter.getValueForText (parameter.getText (parameter.getDefaultValue(), 1024)));

        juce::Array<juce::var> valueStrings;

        // An empty list from the plug-in gives an empty array, not a missing property.
        for (const auto& text : parameter.getAllValueStrings())
            valueStrings.add (text);

        object->setProperty ("valueStrings", valueStrings);
        return object;
    }
} // namespace

// Takes format, identifier and metadata from the loader's description but the name from the live
// instance; the pointer is returned so callers can add further properties, as the state command
// does.
juce::DynamicObject::Ptr describePlugin (const Loader& loader, juce::AudioPluginInstance& instance)
{
    const auto& description = loader.description;
    juce::DynamicObject::Ptr report = new juce::DynamicObject();
    report->setProperty ("format", description.pluginFormatName);
    report->setProperty ("identifier", description.fileOrIdentifier);
    report->setProperty ("name", instance.getName());
    report->setProperty ("descriptiveName", description.descriptiveName);
    report->setProperty ("manufacturer", description.manufacturerName);
    report->setProperty ("version", description.version);
    report->setProperty ("category", description.category);
    report->setProperty ("isInstrument", description.isInstrument);
    return report;
}

juce::var describeBuses (juce::AudioPluginInstance& instance, bool isInput)
{
    juce::Array<juce::var> buses;

    // Indices run up to the current bus count, so getBus always gets an index in range; no buses
    // gives an empty array.
    for (int i = 0; i < instance.getBusCount (isInput); ++i)
        buses.add (describeBus (*instance.getBus (isInput, i)));

    return buses;
}

// Asks about exactly one input and one output bus with canonical sets, e.g. 1 gives mono and 2
// stereo, without switching the instance to that layout.
bool supportsLayout (juce::AudioPluginInstance& instance, int inputs, int outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
    return instance.checkBusesLayoutSupported (layout);
}

juce::var describeParameters (juce::AudioPluginInstance& instance)
{
    juce::Array<juce::var> parameters;

    for (auto* parameter : instance.getParameters())
        parameters.add (describeParameter (instance, *parameter));

    return parameters;
}

// Keys each entry by the parameter's name, so when two parameters share a name only the later
// one's entry remains.
juce::var parameterValues (juce::AudioPluginInstance& instance)
{
    auto* object = new juce::DynamicObject();

    for (auto* parameter : instance.getParameters())
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("value", parameter->getValue());
        entry->setProperty ("text", parameter->getCurrentValueAsText());
        object->setProperty (parameter->getName (1024), entry);
    }

    return object;
}

juce::String writeReport (const Options& options, const juce::var& report)
{
    const auto text = juce::JSON::toString (report);

    // A default-constructed File means no report path was given, so the JSON goes to stdout and
    // the result is empty, as on success.
    if (options.report == juce::File())
    {
        std::cout << text.toStdString() << "\n";
        return {};
    }

    // replaceWithText rewrites the whole file; a false return becomes the error string naming the
    // full path.
    if (! options.report.replaceWithText (text + "\n"))
        return "cannot write '" + options.report.getFullPathName() + "'";

    return {};
}
} // namespace pluginhost
