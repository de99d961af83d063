#include "PluginProcessor.h"

#include "PluginEditor.h"

#include "StateBlob.h"
#include "dsp/blocks/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
// A host that prepares with no usable rate would turn every filter design into NaN; such a
// call gets the rate the standalone application starts with until a real rate arrives.
constexpr double fallbackSampleRate = 44100.0;

/** False only where the running sum of every input sample is certainly finite: no sample is
    infinite or NaN (x * 0 is NaN for those, 0 for the rest, and the lane sums of such terms are
    NaN if any term is, in any order), and the sample count times the largest magnitude is below
    half the float range, which bounds every partial sum with room for its rounding. */
bool mayHaveNonFiniteSum (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    using velunora::dsp::FloatLanes;
    const auto numSamples = static_cast<size_t> (buffer.getNumSamples());
    FloatLanes poison {}, largest {};
    float tailPoison = 0.0f, tailLargest = 0.0f;

    for (int ch = 0; ch < numInputChannels; ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch);
        size_t i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            FloatLanes x;
            std::memcpy (&x, samples + i, sizeof (FloatLanes));
            poison += x * 0.0f;
            const FloatLanes magnitude = x < 0.0f ? -x : x;
            largest = largest < magnitude ? magnitude : largest;
        }

        for (; i < numSamples; ++i)
        {
            tailPoison += samples[i] * 0.0f;
            tailLargest = std::max (tailLargest, std::abs (samples[i]));
        }
    }

    const auto total = poison[0] + poison[1] + poison[2] + poison[3] + tailPoison;
    const auto peak = std::max ({ largest[0], largest[1], largest[2], largest[3], tailLargest });
    const auto count = static_cast<double> (numSamples) * numInputChannels;
    return ! std::equal_to<float>() (total, 0.0f) || ! (count * peak < 0.5 * std::numeric_limits<float>::max());
}

bool scrubNonFiniteInput (juce::AudioBuffer<float>& buffer, int numInputChannels)
{
    const auto numSamples = buffer.getNumSamples();

    if (numInputChannels <= 0 || numSamples <= 0)
        return false;

    // The test is one running float sum over every input sample: infinite or NaN whenever a
    // sample is, or when finite samples add up past the float range. That sum is a chain of
    // dependent additions, so it is only taken where it could come out non-finite: a scan with
    // independent lanes first finds any non-finite sample and the largest magnitude, and if
    // every sample is finite and their count times the largest stays far below the float range,
    // no partial sum can overflow and the sum is finite.
    if (! mayHaveNonFiniteSum (buffer, numInputChannels))
        return false;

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
