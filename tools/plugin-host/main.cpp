// velunora-plugin-host: loads a built VST3 or LV2 bundle through the framework's own hosting
// code, the way a host application would, and reports what the host sees as JSON.
//
//   velunora-plugin-host describe BUNDLE [--rate HZ] [--block N] [--text-of ..] [--value-of ..]
//   velunora-plugin-host process  BUNDLE INPUT.wav OUTPUT.wav [--block N] [--set ..] [--text ..]
//   velunora-plugin-host state    BUNDLE [--rate HZ] [--block N] [--set ..] [--text ..]
//
// --set NAME=NORMALISED and --text NAME=TEXT change a parameter (NAME is its name or the ID the
// host sees) through the host's normalised value or through the plug-in's own text parsing.
// --report FILE writes the JSON there instead of stdout, so the output streams stay free for
// the messages of the framework and the plug-in. --text-of NAME=NORMALISED and
// --value-of NAME=TEXT ask the plug-in (through the format) for one text or one value.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

namespace
{
/** Lets the message loop run for a moment, as a host's does between calls. Format wrappers
    deliver some changes through it: the VST3 wrapper on Linux reports a new latency from the
    plug-in's own message thread, and the host only picks it up on its message loop. */
void settleMessages()
{
    // Spins the dispatch loop for 300 ms on this thread, which main makes the message thread, so
    // queued messages are delivered before the caller reads the instance.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
}

// Exit status for bad arguments, bad assignments and unknown parameter names; other failures
// return 1.
constexpr int usageError = 2;

struct Options
{
    juce::String command, uri;
    juce::File bundle, input, output, report;
    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::StringArray assignments; // "n:NAME=VALUE" for normalised values, "t:NAME=TEXT" for texts
    // Raw NAME=VALUE strings for --text-of and --value-of, split later in describe.
    juce::StringArray textQueries, valueQueries;
};

// Writes to stderr, so stdout keeps only the report.
int fail (const juce::String& message, int code = 1)
{
    std::cerr << "velunora-plugin-host: error: " << message.toStdString() << "\n";
    return code;
}

// Options may appear anywhere, and every other argument is positional. Returns an error message,
// or an empty string when the arguments are usable.
juce::String parseArguments (const juce::StringArray& arguments, Options& options)
{
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        const auto hasValue = i + 1 < arguments.size();

        if (argument == "--rate" && hasValue)
            options.sampleRate = arguments[++i].getDoubleValue();
        else if (argument == "--block" && hasValue)
            options.blockSize = arguments[++i].getIntValue();
        else if (argument == "--uri" && hasValue)
            options.uri = arguments[++i];
        else if (argument == "--report" && hasValue)
            options.report = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[++i]);
        else if ((argument == "--set" || argument == "--text") && hasValue && arguments[i + 1].containsChar ('='))
            options.assignments.add ((argument == "--set" ? "n:" : "t:") + arguments[++i]);
        else if (argument == "--text-of" && hasValue && arguments[i + 1].containsChar ('='))
            options.textQueries.add (arguments[++i]);
        else if (argument == "--value-of" && hasValue && arguments[i + 1].containsChar ('='))
            options.valueQueries.add (arguments[++i]);
        else if (argument.startsWith ("-"))
            return "unknown or incomplete option '" + argument + "'";
        else
            positional.add (argument);
    }

    // Written as a negated range test, so a NaN rate fails too.
    if (! (options.sampleRate >= 1000.0 && options.sampleRate <= 768000.0))
        return "--rate must be from 1000 to 768000";

    if (options.blockSize < 1 || options.blockSize > 65536)
        return "--block must be from 1 to 65536";

    // With no positional arguments this reads an empty string, which the command check below
    // rejects.
    options.command = positional[0];
    // process takes BUNDLE, INPUT and OUTPUT after the command; the other commands take only
    // BUNDLE.
    const auto expected = options.command == "process" ? 4 : 2;

    if (! juce::StringArray { "describe", "process", "state" }.contains (options.command) || positional.size() != expected)
        return "usage: velunora-plugin-host describe|state BUNDLE [options] | process BUNDLE INPUT OUTPUT [options]";

    // Relative paths are resolved against the working directory at parse time.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    options.bundle = cwd.getChildFile (positional[1]);

    if (expected == 4)
    {
        options.input = cwd.getChildFile (positional[2]);
        options.output = cwd.getChildFile (positional[3]);
    }

    return {};
}

//==============================================================================
/** The format for a bundle and the one plug-in description it holds. */
struct Loader
{
    // Chosen from the bundle's extension; description is filled only when load succeeds.
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;

    // Picks the format from the extension, works out the identifier the format scans for, and
    // requires exactly one plug-in description for it. Returns an error message, or an empty
    // string on success.
    juce::String load (const juce::File& bundle, const juce::String& requestedUri)
    {
        if (! bundle.isDirectory())
            return "bundle '" + bundle.getFullPathName() + "' is not a folder";

        // For VST3 the bundle path itself is the identifier.
        juce::String identifier = bundle.getFullPathName();

        if (bundle.hasFileExtension ("vst3"))
        {
            format = std::make_unique<juce::VST3PluginFormat>();
        }
        else if (bundle.hasFileExtension ("lv2"))
        {
            format = std::make_unique<juce::LV2PluginFormat>();

            // LV2 plug-ins are found by URI in search folders. The format has already loaded the
            // default folders (~/.lv2, /usr/lib/lv2, ...); a copy of the same URI there would win
            // over the bundle asked for, so only a URI that the bundle's folder adds is accepted.
            const auto before = format->searchPathsForPlugins (juce::FileSearchPath(), true, false);
            // The bundle's parent folder is the added search path, so any other bundles beside it
            // also count as added. For example, before {A} and after {A, B, C} give added {B, C},
            // and without --uri that is an error naming 2 plug-ins.
            const auto after = format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);

            juce::StringArray added;

            for (const auto& uri : after)
                if (! before.contains (uri))
                    added.add (uri);

            if (requestedUri.isNotEmpty())
            {
                // A requested URI that the default folders already show is refused, even if the
                // bundle declares it too.
                if (before.contains (requestedUri))
                    return "<" + requestedUri + "> is also installed in a default LV2 folder, which would shadow the bundle";

                if (! added.contains (requestedUri))
                    return "<" + requestedUri + "> is not in '" + bundle.getParentDirectory().getFullPathName() + "'";

                identifier = requestedUri;
            }
            else if (added.size() == 1)
                identifier = added[0];
            else
                return "found " + juce::String (added.size()) + " new LV2 plug-ins beside '" + bundle.getFileName()
                       + "' (none means a copy installed in a default LV2 folder shadows it); pass --uri";
        }
        else
        {
            return "'" + bundle.getFileName() + "' is neither a .vst3 nor an .lv2 bundle";
        }

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifier);

        // Zero descriptions and several descriptions are both refused. The one found is copied
        // out, so the OwnedArray can free its own.
        if (found.size() != 1)
            return "expected one plug-in in '" + identifier + "', found " + juce::String (found.size());

        description = *found[0];
        return {};
    }

    // Creates an instance at the given rate and block size. On failure, error carries the format's
    // message, or a generic one when the format gave none.
    std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate, int blockSize, juce::String& error)
    {
        auto instance = format->createInstanceFromDescription (description, sampleRate, blockSize, error);

        if (instance == nullptr && error.isEmpty())
            error = "the format could not create an instance";

        return instance;
    }
};

//==============================================================================
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    // Names are tried before IDs, over all parameters in order. A name equal to another
    // parameter's ID therefore finds the named parameter, and with duplicate names the first one
    // wins.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;

    // Only hosted parameters carry an ID the host sees; the others are skipped in this pass.
    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter); hosted != nullptr && hosted->getParameterID() == name)
            return parameter;

    return nullptr;
}

/** Applies the --set and --text changes as a host's automation would. */
juce::String applyAssignments (juce::AudioPluginInstance& instance, const juce::StringArray& assignments)
{
    // Applies the assignments in list order and stops at the first error; assignments before it
    // stay applied.
    for (const auto& assignment : assignments)
    {
        const auto byText = assignment.startsWith ("t:");
        const auto body = assignment.substring (2);
        // Splits at the first '=', so a text may itself contain '='.
        const auto name = body.upToFirstOccurrenceOf ("=", false, false);
        const auto value = body.fromFirstOccurrenceOf ("=", false, false);
        auto* parameter = findParameter (instance, name);

        if (parameter == nullptr)
            return "no parameter named '" + name + "'";

        float normalised = 0.0f;

        if (byText)
            normalised = parameter->getValueForText (value);
        else if (value.trim().containsOnly ("0123456789.") && value.trim().isNotEmpty())
            normalised = value.getFloatValue();
        else
            return "'" + value + "' for '" + name + "' is not a normalised value";

        // The same 0 .. 1 check covers the value the plug-in parsed from a text. A NaN fails as
        // well, because the test is negated.
        if (! (normalised >= 0.0f && normalised <= 1.0f))
            return "'" + value + "' for '" + name + "' gives " + juce::String (normalised) + ", outside 0 .. 1";

        // Begin, set and end go out together for each assignment, so every change is one complete
        // gesture.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }

    return {};
}

juce::String setMainLayout (juce::AudioPluginInstance& instance, int channels)
{
    // One main input bus and one main output bus with the same canonical set: 1 channel gives
    // mono, 2 gives stereo.
    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    // When the plug-in refuses the layout, the caller stops before preparing it.
    if (! instance.setBusesLayout (layout))
        return "the plug-in refused a " + juce::String (channels) + "-channel layout";

    return {};
}

/** Runs blocks of silence, as a host does while its transport is stopped. */
void processSilence (juce::AudioPluginInstance& instance, int blockSize, int blocks)
{
    // Enough channels for the wider side of the current layout, and at least one, so a plug-in
    // without audio buses still gets a buffer.
    juce::AudioBuffer<float> buffer (std::max (1, std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels())), blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < blocks; ++i)
    {
        // Cleared before every block, because the plug-in may have written its output in place.
        buffer.clear();
        instance.processBlock (buffer, midi);
    }
}

//==============================================================================
juce::var describeBus (const juce::AudioProcessor::Bus& bus)
{
    // The var takes over the new object by reference count, so no delete is needed. The same holds
    // for every DynamicObject built in this file.
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", bus.getName());
    object->setProperty ("layout", bus.getCurrentLayout().getDescription());
    object->setProperty ("channels", bus.getNumberOfChannels());
    object->setProperty ("enabled", bus.isEnabled());
    object->setProperty ("enabledByDefault", bus.isEnabledByDefault());
    return object;
}

juce::var describeBuses (juce::AudioPluginInstance& instance, bool isInput)
{
    juce::Array<juce::var> buses;

    for (int i = 0; i < instance.getBusCount (isInput); ++i)
        buses.add (describeBus (*instance.getBus (isInput, i)));

    return buses;
}

// Only asks whether the layout would be accepted; the instance's current layout is not changed.
bool supportsLayout (juce::AudioPluginInstance& instance, int inputs, int outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
    return instance.checkBusesLayoutSupported (layout);
}

/** The normalised positions at which every parameter's text is reported. */
constexpr float textPositions[] = { 0.0f, 0.1f, 0.12f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f };

juce::var describeParameter (juce::AudioPluginInstance& instance, juce::AudioProcessorParameter& parameter)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("index", parameter.getParameterIndex());
    object->setProperty ("name", parameter.getName (1024));

    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        object->setProperty ("id", hosted->getParameterID());

    object->setProperty ("label", parameter.getLabel());
    object->setProperty ("default", parameter.getDefaultValue());
    object->setProperty ("value", parameter.getValue());
    object->setProperty ("numSteps", parameter.getNumSteps());
    object->setProperty ("discrete", parameter.isDiscrete());
    object->setProperty ("boolean", parameter.isBoolean());
    object->setProperty ("automatable", parameter.isAutomatable());
    // True only for the one parameter the instance reports as its bypass.
    object->setProperty ("bypass", &parameter == instance.getBypassParameter());

    juce::Array<juce::var> texts;

    for (const auto position : textPositions)
    {
        auto* text = new juce::DynamicObject();
        text->setProperty ("value", position);
        // The plug-in turns each position from textPositions into text of up to 1024 characters.
        text->setProperty ("text", parameter.getText (position, 1024));
        texts.add (text);
    }

    object->setProperty ("texts", texts);

    // The text of the default read back through the plug-in's own parsing.
    object->setProperty ("defaultText", parameter.getText (parameter.getDefaultValue(), 1024));
    // Parsing the default's text should give the default back. Comparing the two fields shows
    // whether text and parsing agree; a default shown as rounded text may parse back to a nearby
    // value.
    object->setProperty ("defaultTextParsed", parameter.getValueForText (parameter.getText (parameter.getDefaultValue(), 1024)));

    juce::Array<juce::var> valueStrings;

    for (const auto& text : parameter.getAllValueStrings())
        valueStrings.add (text);

    object->setProperty ("valueStrings", valueStrings);
    return object;
}

juce::var describeParameters (juce::AudioPluginInstance& instance)
{
    juce::Array<juce::var> parameters;

    for (auto* parameter : instance.getParameters())
        parameters.add (describeParameter (instance, *parameter));

    return parameters;
}

/** Every parameter's normalised value and text, by name. */
juce::var parameterValues (juce::AudioPluginInstance& instance)
{
    // Keyed by parameter name, so two parameters with the same name leave only the later one's
    // entry.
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

// Fields come from the format's description, plus the instance's name. Every command starts its
// report from this object and adds its own properties.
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

//==============================================================================
juce::String writeReport (const Options& options, const juce::var& report)
{
    const auto text = juce::JSON::toString (report);

    // A default-constructed File means --report was not given.
    if (options.report == juce::File())
    {
        std::cout << text.toStdString() << "\n";
        return {};
    }

    // The file is replaced whole, with a trailing newline, as on stdout.
    if (! options.report.replaceWithText (text + "\n"))
        return "cannot write '" + options.report.getFullPathName() + "'";

    return {};
}

// Creates one instance and applies the assignments before preparing it. It then collects the
// static description and the queries, and finally prepares with a stereo layout to read the
// latency before and after one block.
int describe (const Options& options, Loader& loader)
{
    juce::String error;
    auto instance = loader.create (options.sampleRate, options.blockSize, error);

    if (instance == nullptr)
        return fail (error);

    if (auto assignmentError = applyAssignments (*instance, options.assignments); assignmentError.isNotEmpty())
        return fail (assignmentError, usageError);

    auto report = describePlugin (loader, *instance);
    report->setProperty ("inputBuses", describeBuses (*instance, true));
    report->setProperty ("outputBuses", describeBuses (*instance, false));

    auto* layouts = new juce::DynamicObject();
    layouts->setProperty ("monoToMono", supportsLayout (*instance, 1, 1));
    layouts->setProperty ("stereoToStereo", supportsLayout (*instance, 2, 2));
    layouts->setProperty ("monoToStereo", supportsLayout (*instance, 1, 2));
    layouts->setProperty ("stereoToMono", supportsLayout (*instance, 2, 1));
    report->setProperty ("layouts", layouts);

    report->setProperty ("acceptsMidi", instance->acceptsMidi());
    report->setProperty ("producesMidi", instance->producesMidi());
    report->setProperty ("isMidiEffect", instance->isMidiEffect());
    report->setProperty ("tailSeconds", instance->getTailLengthSeconds());
    report->setProperty ("numPrograms", instance->getNumPrograms());
    report->setProperty ("hasEditor", instance->hasEditor());
    report->setProperty ("parameters", describeParameters (*instance));

    juce::Array<juce::var> textQueries, valueQueries;

    for (const auto& query : options.textQueries)
    {
        const auto name = query.upToFirstOccurrenceOf ("=", false, false);
        // The value is not range-checked, so a query outside 0 .. 1 reaches the plug-in as given;
        // text that is not a number reads as 0.
        const auto value = query.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
        auto* parameter = findParameter (*instance, name);

        if (parameter == nullptr)
            return fail ("no parameter named '" + name + "'", usageError);

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", name);
        entry->setProperty ("value", value);
        entry->setProperty ("text", parameter->getText (value, 1024));
        textQueries.add (entry);
    }

    for (const auto& query : options.valueQueries)
    {
        const auto name = query.upToFirstOccurrenceOf ("=", false, false);
        const auto text = query.fromFirstOccurrenceOf ("=", false, false);
        auto* parameter = findParameter (*instance, name);

        if (parameter == nullptr)
            return fail ("no parameter named '" + name + "'", usageError);

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", name);
        entry->setProperty ("text", text);
        // The plug-in's own parse of the text, as a normalised value.
        entry->setProperty ("value", parameter->getValueForText (text));
        valueQueries.add (entry);
    }

    report->setProperty ("textQueries", textQueries);
    report->setProperty ("valueQueries", valueQueries);

    // The layout is set after the description, so the bus and layout fields describe the instance
    // as it was created.
    if (auto error2 = setMainLayout (*instance, 2); error2.isNotEmpty())
        return fail (error2);

    // Some formats report latency through the first processed block (LV2's latency port), so
    // both readings are given.
    instance->prepareToPlay (options.sampleRate, options.blockSize);
    settleMessages();
    report->setProperty ("sampleRate", options.sampleRate);
    report->setProperty ("blockSize", options.blockSize);
    report->setProperty ("latencyAfterPrepare", instance->getLatencySamples());
    processSilence (*instance, options.blockSize, 1);
    report->setProperty ("latencyAfterBlock", instance->getLatencySamples());
    instance->releaseResources();

    if (auto writeError = writeReport (options, report.get()); writeError.isNotEmpty())
        return fail (writeError);

    return 0;
}

// Reads the WAV into memory and runs it through the plug-in block by block, in place. It then
// writes the result as a 32-bit WAV and reports the latency and the final parameter values.
int process (const Options& options, Loader& loader)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));

    if (reader == nullptr)
        return fail ("cannot read '" + options.input.getFullPathName() + "'");

    const auto channels = static_cast<int> (reader->numChannels);
    const auto length = static_cast<int> (reader->lengthInSamples);

    // The length bound is 1 << 27 = 134,217,728 samples, which keeps the length within the int
    // used below.
    if (channels < 1 || channels > 2 || reader->lengthInSamples > (1 << 27))
        return fail ("only mono or stereo files of reasonable length are processed");

    juce::AudioBuffer<float> audio (channels, length);
    // Fills the whole buffer from sample 0 of the file.
    reader->read (&audio, 0, length, 0, true, true);
    const auto sampleRate = reader->sampleRate;
    reader.reset();

    juce::String error;
    // The instance runs at the file's sample rate; --rate is not used by this command.
    auto instance = loader.create (sampleRate, options.blockSize, error);

    if (instance == nullptr)
        return fail (error);

    if (auto layoutError = setMainLayout (*instance, channels); layoutError.isNotEmpty())
        return fail (layoutError);

    instance->prepareToPlay (sampleRate, options.blockSize);

    settleMessages();

    // Changes arrive after preparation and before the first block, as automation would.
    if (auto assignmentError = applyAssignments (*instance, options.assignments); assignmentError.isNotEmpty())
        return fail (assignmentError, usageError);

    // The host passes the blocks through untouched: no latency compensation, so the output is
    // exactly what the plug-in returned, block by block.
    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += options.blockSize)
    {
        // The last block is shorter when the length is not a multiple of the block size: 1000
        // samples with --block 512 give blocks of 512 and 488.
        const auto count = std::min (options.blockSize, length - start);
        // Resizes without keeping the content and without reallocating, so the shorter last block
        // reuses the same memory.
        block.setSize (channels, count, false, false, true);

        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, audio, ch, start, count);

        instance->processBlock (block, midi);

        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, start, block, ch, 0, count);
    }

    // Read after all blocks, so a latency the plug-in reports while running is included.
    const auto latency = instance->getLatencySamples();
    instance->releaseResources();

    // A FileOutputStream opened on an existing file appends to it, so the old file is deleted
    // first.
    options.output.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (options.output);

    if (stream->failedToOpen())
        return fail ("cannot write '" + options.output.getFullPathName() + "'");

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), 32, {}, 0));

    if (writer == nullptr)
        return fail ("cannot create a 32-bit float WAV writer");

    // The writer now owns the stream. On the failure path above, the unique_ptr still owned the
    // stream and freed it.
    stream.release();

    if (! writer->writeFromAudioSampleBuffer (audio, 0, length) || ! writer->flush())
        return fail ("writing '" + options.output.getFullPathName() + "' failed");

    writer.reset();

    auto report = describePlugin (loader, *instance);
    report->setProperty ("sampleRate", sampleRate);
    report->setProperty ("channels", channels);
    report->setProperty ("samples", length);
    report->setProperty ("blockSize", options.blockSize);
    report->setProperty ("latency", latency);
    report->setProperty ("values", parameterValues (*instance));

    if (auto writeError = writeReport (options, report.get()); writeError.isNotEmpty())
        return fail (writeError);

    return 0;
}

// Creates three instances one after another, each freed before the next. The source gets the
// assignments and one block before its state is saved. The second restores that state and is saved
// again, and the third restores the second save.
int roundTripState (const Options& options, Loader& loader)
{
    juce::String error;
    auto source = loader.create (options.sampleRate, options.blockSize, error);

    if (source == nullptr)
        return fail (error);

    if (auto layoutError = setMainLayout (*source, 2); layoutError.isNotEmpty())
        return fail (layoutError);

    source->prepareToPlay (options.sampleRate, options.blockSize);

    settleMessages();

    if (auto assignmentError = applyAssignments (*source, options.assignments); assignmentError.isNotEmpty())
        return fail (assignmentError, usageError);

    auto report = describePlugin (loader, *source);
    // Values are recorded before and after the block, to show whether the changes needed a
    // processed block to take effect.
    report->setProperty ("sourceBeforeBlock", parameterValues (*source));

    // The state is taken while the plug-in runs, after the changes went through one block.
    processSilence (*source, options.blockSize, 1);
    report->setProperty ("source", parameterValues (*source));

    juce::MemoryBlock state;
    source->getStateInformation (state);
    source->releaseResources();
    source.reset();
    report->setProperty ("stateBytes", static_cast<int> (state.getSize()));

    auto restored = loader.create (options.sampleRate, options.blockSize, error);

    if (restored == nullptr)
        return fail (error);

    if (auto layoutError = setMainLayout (*restored, 2); layoutError.isNotEmpty())
        return fail (layoutError);

    restored->prepareToPlay (options.sampleRate, options.blockSize);

    settleMessages();
    // Snapshots before restoring, after restoring and after one block separate the plug-in's
    // defaults from what the state brought back.
    report->setProperty ("fresh", parameterValues (*restored));
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    report->setProperty ("restored", parameterValues (*restored));
    processSilence (*restored, options.blockSize, 1);
    report->setProperty ("restoredAfterBlock", parameterValues (*restored));

    // A second save of the restored instance must give the values back once more.
    juce::MemoryBlock again;
    restored->getStateInformation (again);
    restored->releaseResources();
    restored.reset();

    auto third = loader.create (options.sampleRate, options.blockSize, error);

    if (third == nullptr)
        return fail (error);

    if (auto layoutError = setMainLayout (*third, 2); layoutError.isNotEmpty())
        return fail (layoutError);

    third->prepareToPlay (options.sampleRate, options.blockSize);

    settleMessages();
    // The third instance is read only after a block, so restoredTwice compares with
    // restoredAfterBlock.
    third->setStateInformation (again.getData(), static_cast<int> (again.getSize()));
    processSilence (*third, options.blockSize, 1);
    report->setProperty ("restoredTwice", parameterValues (*third));
    third->releaseResources();
    third.reset();

    if (auto writeError = writeReport (options, report.get()); writeError.isNotEmpty())
        return fail (writeError);

    return 0;
}

// Parsing errors exit with usageError and loading errors with 1. parseArguments allows only three
// commands, so anything that is not describe or process is state.
int run (const juce::StringArray& arguments)
{
    Options options;

    if (auto error = parseArguments (arguments, options); error.isNotEmpty())
        return fail (error, usageError);

    Loader loader;

    if (auto error = loader.load (options.bundle, options.uri); error.isNotEmpty())
        return fail (error);

    if (options.command == "describe")
        return describe (options, loader);

    if (options.command == "process")
        return process (options, loader);

    return roundTripState (options, loader);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    // Arguments are converted from UTF-8 before the framework is initialised, and the initialiser
    // then stays alive for the whole run.
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    // Hosting needs the message machinery; this thread becomes the message thread.
    juce::ScopedJuceInitialiser_GUI framework;
    return run (arguments);
}
