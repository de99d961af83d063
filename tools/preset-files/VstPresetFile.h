#pragma once

#include <juce_core/juce_core.h>

/** The .vstpreset file a VST3 host saves for this plug-in, made without a host.

    A host writes the file with the VST3 SDK's preset writer: the header ("VST3", format
    version 1, the component's class ID as 32 hexadecimal digits, the offset of the chunk list),
    then the component's state ('Comp'), the edit controller's state ('Cont') and the chunk list.
    The component state is what the framework's VST3 wrapper returns from IComponent::getState:
    the processor's own state blob followed by the wrapper's private data (its bypass switch,
    off). The wrapper's edit controller keeps no state of its own, so its chunk is empty. The
    format tests load every file through the framework's VST3 hosting and check that the host
    saves the same bytes back. */
namespace VstPresetFile
{
/** The component's class ID as the file holds it: the framework's VST3 prefix with the
    manufacturer and plug-in codes, in upper-case hexadecimal. */
juce::String componentClassId();

/** The whole file for a processor state blob. */
juce::MemoryBlock make (const juce::MemoryBlock& processorState);
} // namespace VstPresetFile
