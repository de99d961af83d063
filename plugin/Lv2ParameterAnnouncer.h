#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Lets an LV2 host show the plug-in's real parameter values.

    An LV2 host learns a parameter's value only from the patch:Set messages the plug-in writes
    on its notify port. The framework's LV2 wrapper listens to the processor, flags each
    parameter whose change it hears of, and at the end of the next run() writes the current
    value of every flagged parameter. Nothing else makes it write one: it does not announce the
    starting values and does not answer patch:Get. A host that never saw a change therefore
    shows 0 for everything, after instantiation as well as after a state restore that left
    some values where they were.

    announceAll() reports every parameter's current value, unchanged, to the parameter's and the
    processor's listeners: to the wrapper that is a change like any other, so the next block
    carries all of them. Listeners that keep a copy of the value (the parameter state, the
    editor's attachments) receive the value they already hold.

    It does nothing in any other format. A VST3 wrapper hears the same report as a user's edit
    and passes it on to the host, which would record an edit or automation for every parameter.

    The report goes through the listener lists under their lock, so it is made on the thread
    that instantiates, prepares or restores the plug-in, never on the audio thread. */
class Lv2ParameterAnnouncer
{
public:
    explicit Lv2ParameterAnnouncer (juce::AudioProcessor& processorToAnnounce) noexcept;

    /** Flags every parameter's current value for the LV2 host; a no-op outside LV2. */
    void announceAll() const;

private:
    juce::AudioProcessor& processor;
};
