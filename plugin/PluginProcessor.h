#pragma once

#include "Lv2ParameterAnnouncer.h"
#include "Parameters.h"
#include "dsp/VoiceChain.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class VelunoraAudioProcessor : public juce::AudioProcessor
{
public:
    VelunoraAudioProcessor();
    ~VelunoraAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The compressor's current gain reduction in dB (0 or more); one atomic load, any thread. */
    float getGainReductionDb() const noexcept;

    /** The parameter values as the audio thread sees them at the start of a block. */
    velunora::dsp::ChainParameters loadParameters() const noexcept;

    juce::AudioProcessorValueTreeState apvts;

private:
    // Lets tests and the editor snapshot tool publish a gain-reduction reading.
    friend struct EditorTestAccess;

    velunora::dsp::VoiceChain chain;

    // Tells an LV2 host every value after preparation and after each state restore.
    Lv2ParameterAnnouncer lv2Announcer { *this };

    // Each parameter's raw value in its own units, one per row of the parameter table and in
    // its order, looked up once so the audio thread never searches by ID.
    std::array<std::atomic<float>*, ParameterTable::size> rawValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelunoraAudioProcessor)
};
