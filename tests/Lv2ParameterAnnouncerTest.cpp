// What each format's wrapper hears from the processor about parameter values. The framework's
// LV2 wrapper turns every audioProcessorParameterChanged into a patch:Set on its notify port;
// its VST3 wrapper turns the same call into an edit that the host records.

#include "PluginProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
/** Records what the processor tells its listeners, as a format wrapper listens. */
struct WrapperEar : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { reports.push_back ({ index, value }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** The last value reported for each parameter index. */
    std::map<int, float> lastValues() const
    {
        std::map<int, float> values;

        for (const auto& [index, value] : reports)
            values[index] = value;

        return values;
    }

    std::vector<std::pair<int, float>> reports;
};

/** A processor as the given format's wrapper creates it. */
std::unique_ptr<VelunoraAudioProcessor> processorFor (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<VelunoraAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

std::vector<float> normalisedValues (VelunoraAudioProcessor& processor)
{
    std::vector<float> values;

    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

juce::MemoryBlock stateWith (const std::vector<std::pair<const char*, float>>& settings)
{
    VelunoraAudioProcessor source;

    for (const auto& [id, value] : settings)
        TestSignals::setParameter (source, id, value);

    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}

/** Every parameter reported, each with the value it holds. */
void expectEveryCurrentValueReported (VelunoraAudioProcessor& processor, const WrapperEar& ear)
{
    const auto reported = ear.lastValues();
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (reported.size(), static_cast<size_t> (parameters.size()));

    for (auto* parameter : parameters)
    {
        SCOPED_TRACE (parameter->getName (100));
        ASSERT_EQ (reported.count (parameter->getParameterIndex()), 1u);
        EXPECT_EQ (reported.at (parameter->getParameterIndex()), parameter->getValue());
    }
}

const std::vector<std::pair<const char*, float>> restoredSettings { { ParamIDs::compAmount, 80.0f }, { ParamIDs::satType, 1.0f }, { ParamIDs::outCeiling, -3.0f } };
} // namespace

TEST (Lv2ParameterAnnouncer, AnLv2InstanceReportsEveryValueUnchangedWhenPreparedAndWhenRestored)
{
    auto processor = processorFor (juce::AudioProcessor::wrapperType_LV2);
    TestSignals::setParameter (*processor, ParamIDs::compMix, 40.0f);
    TestSignals::setParameter (*processor, ParamIDs::outLimiter, 0.0f);

    WrapperEar ear;
    processor->addListener (&ear);

    // Preparing: the wrapper's listener is attached by then, and nothing may move.
    const auto before = normalisedValues (*processor);
    processor->prepareToPlay (48000.0, 512);
    expectEveryCurrentValueReported (*processor, ear);
    EXPECT_EQ (normalisedValues (*processor), before);

    // Restoring a state that changes three values reports all fifteen, the three at their new
    // values; restoring it once more, when the framework alone would report nothing, again.
    const auto state = stateWith (restoredSettings);

    for (const auto* round : { "first restore", "same state again" })
    {
        SCOPED_TRACE (round);
        ear.reports.clear();
        processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        expectEveryCurrentValueReported (*processor, ear);
        EXPECT_FLOAT_EQ (TestSignals::getParameter (*processor, ParamIDs::compAmount), 80.0f);
        EXPECT_FLOAT_EQ (TestSignals::getParameter (*processor, ParamIDs::satType), 1.0f);
        EXPECT_FLOAT_EQ (TestSignals::getParameter (*processor, ParamIDs::outCeiling), -3.0f);
    }

    // A state the processor refuses restores nothing and so announces nothing.
    ear.reports.clear();
    const char garbage[] = "not a state";
    processor->setStateInformation (garbage, static_cast<int> (sizeof (garbage)));
    EXPECT_TRUE (ear.reports.empty());

    processor->removeListener (&ear);
}

TEST (Lv2ParameterAnnouncer, OtherFormatsHearOfNoValueThatDidNotChange)
{
    // A VST3 wrapper would pass each report to the host as an edit to record.
    for (const auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_Undefined })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (type));
        auto processor = processorFor (type);
        WrapperEar ear;
        processor->addListener (&ear);

        processor->prepareToPlay (48000.0, 512);
        processor->releaseResources();
        processor->prepareToPlay (44100.0, 128);
        EXPECT_TRUE (ear.reports.empty());

        // Restoring the state it already has changes nothing, so nothing is reported.
        juce::MemoryBlock own;
        processor->getStateInformation (own);
        processor->setStateInformation (own.getData(), static_cast<int> (own.getSize()));
        EXPECT_TRUE (ear.reports.empty());

        // A state with other values reports exactly the values that changed, once each.
        const auto state = stateWith (restoredSettings);
        processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        EXPECT_EQ (ear.reports.size(), restoredSettings.size());

        processor->removeListener (&ear);
    }
}
