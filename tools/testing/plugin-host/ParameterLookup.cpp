/*
 * Finds parameters by name or by host-side ID and applies the command line's changes to them. It
 * stops at the first change that fails, and the changes applied before it stay applied.
 */
#include "ParameterLookup.h"

namespace pluginhost
{
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    // Names are compared first, so a parameter whose name equals another parameter's ID wins over
    // it.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;

    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter); hosted != nullptr && hosted->getParameterID() == name)
            return parameter;

    return nullptr;
}

juce::String applyAssignments (juce::AudioPluginInstance& instance, const juce::StringArray& assignments)
{
    for (const auto& assignment : assignments)
    {
        const auto byText = assignment.startsWith ("t:");
        const auto body = assignment.substring (2);
        const auto name = body.upToFirstOccurrenceOf ("=", false, false);
        const auto value = body.fromFirstOccurrenceOf ("=", false, false);
        auto* parameter = findParameter (instance, name);

        if (parameter == nullptr)
            return "no parameter named '" + name + "'";

        float normalised = 0.0f;

        // A numeric value may hold only digits and dots, so "-0.1" or "1e-3" are refused rather
        // than read.
        if (byText)
            normalised = parameter->getValueForText (value);
        else if (value.trim().containsOnly ("0123456789.") && value.trim().isNotEmpty())
            normalised = value.getFloatValue();
        else
            return "'" + value + "' for '" + name + "' is not a normalised value";

        // This check also covers values found by text, because getValueForText's result is not
        // assumed to lie in 0 .. 1. The negated form rejects NaN.
        if (! (normalised >= 0.0f && normalised <= 1.0f))
            return "'" + value + "' for '" + name + "' gives " + juce::String (normalised) + ", outside 0 .. 1";

        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }

    return {};
}
} // namespace pluginhost
