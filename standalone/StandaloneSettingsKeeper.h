#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

/** Keeps the standalone application's settings up to date while it runs, so that a change the
    user makes (a switch, a knob, the audio device, the input mute) is on disk a few seconds later
    and survives an end the application does not see coming.

    The framework stores the plug-in's state and the device set-up only when the application quits
    through its own close button or menu. Twice a second, on the message thread, this hands the
    current values to the holder's own store functions, so the keys and formats stay the
    framework's ("filterState", "audioSetup", "shouldMuteInput"). The settings object changes only
    where a value differs, and the application's settings file writes itself once no value has
    changed for a few seconds, so dragging a knob writes the file once, not on every step.

    It asks the holder for its processor on every check rather than listening to one: the
    window's "Reset to default state" replaces the processor with a new one. */
class StandaloneSettingsKeeper : private juce::Timer
{
public:
    static constexpr int checkIntervalMs = 500;

    explicit StandaloneSettingsKeeper (juce::StandalonePluginHolder& holderToKeep);
    ~StandaloneSettingsKeeper() override;

    StandaloneSettingsKeeper (const StandaloneSettingsKeeper&) = delete;
    StandaloneSettingsKeeper& operator= (const StandaloneSettingsKeeper&) = delete;

    /** Stores the current plug-in state, device set-up and input mute in the settings; what each
        check does. */
    void storeCurrentSettings();

private:
    void timerCallback() override;

    juce::StandalonePluginHolder& holder;
};
