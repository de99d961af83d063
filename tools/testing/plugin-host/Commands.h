#pragma once

#include "Options.h"
#include "PluginLoader.h"

namespace pluginhost
{
/** describe: the plug-in's buses, layouts, parameters with their texts and the latency after
    preparing and after one block; answers --text-of and --value-of. Returns the exit code. */
int describe (const Options& options, Loader& loader);

/** process: runs a mono or stereo WAV file through the plug-in block by block, with no latency
    compensation, and writes the result as 32-bit float WAV. Returns the exit code. */
int process (const Options& options, Loader& loader);

/** state: saves the state of a changed instance, restores it into a new one and that one's
    state into a third, reporting the values at each step. Returns the exit code. */
int roundTripState (const Options& options, Loader& loader);

/** preset: loads a .vstpreset file into a prepared VST3 instance as a host does (through the SDK's
    preset reader), runs one block and reports the values before and after, whether it loaded,
    and the preset file the host would save from the instance then (base 64). Returns the exit
    code. */
int loadPresetFile (const Options& options, Loader& loader);
} // namespace pluginhost
