// Feeds arbitrary bytes to setStateInformation, as a host or a user's preset file could.
// Every parameter must stay finite and in range, a saved state must survive its own round
// trip byte for byte, and the audio path must stay finite afterwards.
#include "FuzzSupport.h"
#include "PluginProcessor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
struct Harness
{
    juce::ScopedJuceInitialiser_GUI framework;
    VelunoraAudioProcessor processor;
    juce::AudioBuffer<float> block { 2, 256 };
    juce::MidiBuffer midi;

    Harness() { processor.prepareToPlay (48000.0, 256); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = FuzzSupport::harness<Harness>();
    auto& processor = h.processor;

    processor.setStateInformation (data, static_cast<int> (std::min<size_t> (size, 1 << 24)));

    for (const auto* id : ParamIDs::all)
    {
        const auto value = processor.apvts.getRawParameterValue (id)->load();
        const auto& range = processor.apvts.getParameter (id)->getNormalisableRange();
        require (std::isfinite (value) && value >= range.start && value <= range.end);
    }

    juce::MemoryBlock first, second;
    processor.getStateInformation (first);
    processor.setStateInformation (first.getData(), static_cast<int> (first.getSize()));
    processor.getStateInformation (second);
    if (! FuzzSupport::sameBytes (first, second) && std::getenv ("VELUNORA_FUZZ_DUMP") != nullptr)
        std::fprintf (stderr, "%s\n%s\n", static_cast<const char*> (first.getData()) + 8, static_cast<const char*> (second.getData()) + 8);

    require (FuzzSupport::sameBytes (first, second));

    juce::Random random (static_cast<juce::int64> (size));

    for (int ch = 0; ch < h.block.getNumChannels(); ++ch)
        for (int i = 0; i < h.block.getNumSamples(); ++i)
            h.block.setSample (ch, i, random.nextFloat() - 0.5f);

    processor.processBlock (h.block, h.midi);

    for (int ch = 0; ch < h.block.getNumChannels(); ++ch)
        for (int i = 0; i < h.block.getNumSamples(); ++i)
            require (std::isfinite (h.block.getSample (ch, i)));

    return 0;
}
