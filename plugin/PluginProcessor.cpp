#include "PluginProcessor.h"

#include "PluginEditor.h"

#include "StateBlob.h"

#include <cmath>

namespace
{
// A host that prepares with no usable rate would turn every filter design into NaN; such a
// call gets the rate the standalone application starts with until a real rate arrives.
constexpr double fallbackSampleRate = 44100.0;

bool scrubNonFiniteInput (juce::AudioBuffer<float>& buffer, int numInputChannels)
{
    const auto numSamples = buffer.getNumSamples();

    if (numInputChannels <= 0 || numSamples <= 0)
        return false;

    // One running float sum over every input sample: cheap, and infinite or NaN whenever a
    // sample is, or when finite samples add up past the float range.
    float sum = 0.0f;

    for (int ch = 0; ch < numInputChannels; ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            sum += samples[i];
    }

    if (std::isfinite (sum))
        return false;

    for (int ch = 0; ch < numInputChannels; ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }

    return true;
}
} // namespace

VelunoraAudioProcessor::VelunoraAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (size_t i = 0; i < rawValues.size(); ++i)
    {
        rawValues[i] = apvts.getRawParameterValue (ParameterTable::rows[i].id);
        jassert (rawValues[i] != nullptr);
    }

    // The latency is fixed by the oversampler's design. Stating it before the first preparation
    // means no host ever reads 0 first and then hears of a change from the wrapper's own thread.
    setLatencySamples (chain.getLatencySamples());
}

VelunoraAudioProcessor::~VelunoraAudioProcessor() = default;

const juce::String VelunoraAudioProcessor::getName() const { return "Velunora"; }

void VelunoraAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto rate = (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : fallbackSampleRate;
    const auto channels = std::max (1, getTotalNumInputChannels());

    chain.prepare ({ rate, static_cast<juce::uint32> (std::max (0, samplesPerBlock)), static_cast<juce::uint32> (channels) });
    setLatencySamples (chain.getLatencySamples());

    // The LV2 wrapper prepares once, while instantiating, after it has started listening.
    lv2Announcer.announceAll();
}

void VelunoraAudioProcessor::releaseResources() {}

void VelunoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numInputs = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const auto numOutputs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (auto ch = numInputs; ch < numOutputs; ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    if (scrubNonFiniteInput (buffer, numInputs))
        chain.reset();

    chain.setParameters (loadParameters());
    chain.process (buffer);
}

velunora::dsp::ChainParameters VelunoraAudioProcessor::loadParameters() const noexcept
{
    velunora::dsp::ChainParameters values;

    for (size_t i = 0; i < rawValues.size(); ++i)
        values.*ParameterTable::rows[i].field = rawValues[i]->load();

    return values;
}

float VelunoraAudioProcessor::getGainReductionDb() const noexcept { return chain.getGainReductionDb(); }

double VelunoraAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool VelunoraAudioProcessor::acceptsMidi() const { return false; }
bool VelunoraAudioProcessor::producesMidi() const { return false; }
bool VelunoraAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VelunoraAudioProcessor::createEditor() { return new VelunoraAudioProcessorEditor (*this); }
bool VelunoraAudioProcessor::hasEditor() const { return true; }

int VelunoraAudioProcessor::getNumPrograms() { return 1; }
int VelunoraAudioProcessor::getCurrentProgram() { return 0; }
void VelunoraAudioProcessor::setCurrentProgram (int) {}
const juce::String VelunoraAudioProcessor::getProgramName (int) { return {}; }
void VelunoraAudioProcessor::changeProgramName (int, const juce::String&) {}

void VelunoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (! state.isValid())
        return;

    if (auto xml = state.createXml())
        StateBlob::write (*xml, destData);
}

void VelunoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = StateBlob::read (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    // A parameter the blob says nothing about keeps its value. The parameter state would give
    // it a fresh child without a value, which resets it to its default, so it gets a child
    // holding its current value instead.
    for (const auto* id : ParamIDs::all)
    {
        if (tree.getChildWithProperty ("id", id).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", apvts.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }

    apvts.replaceState (tree);
    lv2Announcer.announceAll();
}

bool VelunoraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input != output)
        return false;

    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VelunoraAudioProcessor(); }
