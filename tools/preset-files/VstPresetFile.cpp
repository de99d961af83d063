#include "VstPresetFile.h"

#include <juce_data_structures/juce_data_structures.h>

namespace VstPresetFile
{
namespace
{
    // The framework's VST3 wrapper declares its component's class ID as these two words
    // followed by the manufacturer and plug-in codes.
    constexpr juce::uint32 componentIdPrefix[] { 0xABCDEF01, 0x9182FAEB };
    constexpr int formatVersion = 1;

    juce::String hexWord (juce::uint32 word) { return juce::String::toHexString (static_cast<juce::int64> (word)).paddedLeft ('0', 8).toUpperCase(); }

    /** The wrapper's state after the processor's: its private data (a value tree holding the
        bypass switch), the size of that data, and the marker that tells the wrapper it is
        there, as the wrapper writes them. */
    void appendWrapperData (juce::MemoryOutputStream& out)
    {
        juce::MemoryOutputStream privateData;
        juce::ValueTree tree ("JUCEPrivateData");
        tree.setProperty ("Bypass", juce::var (false), nullptr);
        tree.writeToStream (privateData);

        out.writeInt64 (0);
        out.write (privateData.getData(), privateData.getDataSize());
        out.writeInt64 (static_cast<juce::int64> (privateData.getDataSize()));
        out << "JUCEPrivateData";
    }

    void writeChunkEntry (juce::MemoryOutputStream& out, const char* id, juce::int64 offset, juce::int64 size)
    {
        out.write (id, 4);
        out.writeInt64 (offset);
        out.writeInt64 (size);
    }
} // namespace

juce::String componentClassId()
{
    return hexWord (componentIdPrefix[0]) + hexWord (componentIdPrefix[1]) + hexWord (static_cast<juce::uint32> (JucePlugin_ManufacturerCode))
           + hexWord (static_cast<juce::uint32> (JucePlugin_PluginCode));
}

juce::MemoryBlock make (const juce::MemoryBlock& processorState)
{
    // Integers little-endian, as the SDK's writer stores them on every platform the plug-in
    // is built for.
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (formatVersion);
    out << componentClassId();
    const auto listOffsetPosition = out.getPosition();
    out.writeInt64 (0);

    const auto componentOffset = out.getPosition();
    out << processorState;
    appendWrapperData (out);
    const auto controllerOffset = out.getPosition();
    const auto listOffset = controllerOffset; // the controller's chunk is empty

    out.write ("List", 4);
    out.writeInt (2);
    writeChunkEntry (out, "Comp", componentOffset, controllerOffset - componentOffset);
    writeChunkEntry (out, "Cont", controllerOffset, 0);

    out.setPosition (listOffsetPosition);
    out.writeInt64 (listOffset);
    out.flush();

    return out.getMemoryBlock();
}
} // namespace VstPresetFile
