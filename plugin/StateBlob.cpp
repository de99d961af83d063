#include "StateBlob.h"

#include "StateXml.h"
#include "StrictUtf8.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr juce::uint32 magicNumber = 0x21324356; // "VC2!" in file order, as the framework writes it
constexpr int headerSize = 8;

bool isFiniteNumber (const juce::String& text)
{
    // The same conversion the parameter tree applies when it reads the attribute as a float.
    return std::isfinite (static_cast<float> (text.getDoubleValue()));
}

// The parameter tree reads "nan" and "inf" as numbers and its range limiting lets NaN through,
// so a child whose value is not a finite number is dropped: its parameter keeps its value, as
// for any parameter without a child. The tree connects a parameter to any child naming its ID,
// whatever the child's tag, so every child is checked.
void dropNonFiniteParameterValues (juce::XmlElement& root)
{
    for (int i = root.getNumChildElements(); --i >= 0;)
    {
        auto* child = root.getChildElement (i);

        if (child->hasAttribute ("value") && ! isFiniteNumber (child->getStringAttribute ("value")))
            root.removeChildElement (child, true);
    }
}

} // namespace

namespace StateBlob
{
void write (juce::XmlElement& xml, juce::MemoryBlock& destination)
{
    xml.setAttribute (versionAttribute, currentVersion);
    juce::AudioProcessor::copyXmlToBinary (xml, destination);
}

std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerSize)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != magicNumber)
        return {};

    const auto storedLength = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));

    if (storedLength <= 0)
        return {};

    // A stored length larger than the data is cut to the data; the text ends at its first zero byte.
    const auto available = std::min (storedLength, sizeInBytes - headerSize);
    const auto* text = bytes + headerSize;
    const auto* terminator = static_cast<const char*> (std::memchr (text, 0, static_cast<size_t> (available)));
    const auto textLength = terminator != nullptr ? static_cast<int> (terminator - text) : available;

    if (textLength == 0 || ! isStrictUtf8 (text, textLength))
        return {};

    // Decode from a zero-terminated copy, so no malformed sequence can lead a reader past the end.
    juce::HeapBlock<char> copy (static_cast<size_t> (textLength) + 1, true);
    std::memcpy (copy.get(), text, static_cast<size_t> (textLength));

    auto xml = StateXml::parse (juce::CharPointer_UTF8 (copy.get()));

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag))
        return {};

    dropNonFiniteParameterValues (*xml);
    return xml;
}
} // namespace StateBlob
