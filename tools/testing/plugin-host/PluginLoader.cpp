#include "PluginLoader.h"

namespace pluginhost
{
namespace
{
    /** Lets the message loop run for a moment, as a host's does between calls. Format wrappers
    deliver some changes through it: the VST3 wrapper on Linux reports a new latency from the
    plug-in's own message thread, and the host only picks it up on its message loop. */
    void settleMessages()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    }
} // namespace

juce::String Loader::load (const juce::File& bundle, const juce::String& requestedUri)
{
    if (! bundle.isDirectory())
        return "bundle '" + bundle.getFullPathName() + "' is not a folder";

    juce::String identifier = bundle.getFullPathName();
#if ! JUCE_PLUGINHOST_LV2
    juce::ignoreUnused (requestedUri); // only LV2 plug-ins are named by a URI
#endif

    if (bundle.hasFileExtension ("vst3"))
    {
        format = std::make_unique<juce::VST3PluginFormat>();
#if JUCE_WINDOWS
        // The framework's Windows hosting loads the module inside the bundle (the DLL named
        // after it in Contents/x86_64-win), not the bundle folder that Linux hosting takes.
        identifier = bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName()).getFullPathName();
#endif
    }
#if JUCE_PLUGINHOST_LV2
    else if (bundle.hasFileExtension ("lv2"))
    {
        format = std::make_unique<juce::LV2PluginFormat>();

        // LV2 plug-ins are found by URI in search folders. The format has already loaded the
        // default folders (~/.lv2, /usr/lib/lv2, ...); a copy of the same URI there would win
        // over the bundle asked for, so only a URI that the bundle's folder adds is accepted.
        const auto before = format->searchPathsForPlugins (juce::FileSearchPath(), true, false);
        const auto after = format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);

        juce::StringArray added;

        for (const auto& uri : after)
            if (! before.contains (uri))
                added.add (uri);

        if (requestedUri.isNotEmpty())
        {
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
#endif
    else
    {
        return "'" + bundle.getFileName() + "' is neither a .vst3 nor an .lv2 bundle";
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, identifier);

    if (found.size() != 1)
        return "expected one plug-in in '" + identifier + "', found " + juce::String (found.size());

    description = *found[0];
    return {};
}

std::unique_ptr<juce::AudioPluginInstance> Loader::create (double sampleRate, int blockSize, juce::String& error)
{
    auto instance = format->createInstanceFromDescription (description, sampleRate, blockSize, error);

    if (instance == nullptr && error.isEmpty())
        error = "the format could not create an instance";

    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> Loader::createPrepared (double sampleRate, int blockSize, int channels, juce::String& error)
{
    auto instance = create (sampleRate, blockSize, error);

    if (instance == nullptr)
        return {};

    error = setMainLayout (*instance, channels);

    if (error.isNotEmpty())
        return {};

    prepare (*instance, sampleRate, blockSize);
    return instance;
}

juce::String setMainLayout (juce::AudioPluginInstance& instance, int channels)
{
    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! instance.setBusesLayout (layout))
        return "the plug-in refused a " + juce::String (channels) + "-channel layout";

    return {};
}

void prepare (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
{
    instance.prepareToPlay (sampleRate, blockSize);
    settleMessages();
}

void processSilence (juce::AudioPluginInstance& instance, int blockSize, int blocks)
{
    juce::AudioBuffer<float> buffer (std::max (1, std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels())), blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        instance.processBlock (buffer, midi);
    }
}
} // namespace pluginhost
