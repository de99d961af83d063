#include "StandaloneSettingsKeeper.h"

StandaloneSettingsKeeper::StandaloneSettingsKeeper (juce::StandalonePluginHolder& holderToKeep)
    : holder (holderToKeep)
{
    startTimer (checkIntervalMs);
}

StandaloneSettingsKeeper::~StandaloneSettingsKeeper() { stopTimer(); }

void StandaloneSettingsKeeper::storeCurrentSettings()
{
    // Each store compares with what the settings hold and leaves them untouched when equal.
    holder.savePluginState();
    holder.saveAudioDeviceState();
}

void StandaloneSettingsKeeper::timerCallback() { storeCurrentSettings(); }
