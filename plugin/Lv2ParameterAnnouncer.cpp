#include "Lv2ParameterAnnouncer.h"

Lv2ParameterAnnouncer::Lv2ParameterAnnouncer (juce::AudioProcessor& processorToAnnounce) noexcept
    : processor (processorToAnnounce)
{
}

void Lv2ParameterAnnouncer::announceAll() const
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return;

    // The value passed on is the one the parameter holds, so nothing changes; the wrapper
    // reads the value again when it writes the message.
    for (auto* parameter : processor.getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}
