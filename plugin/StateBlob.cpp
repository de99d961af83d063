#include "StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
constexpr juce::uint32 magicNumber = 0x21324356; // "VC2!" in file order, as the framework writes it
constexpr int headerSize = 8;

// Our own state nests two levels deep; the framework's parser recurses once per level, so a
// hostile blob of deeply nested elements could exhaust the stack. Anything much deeper than a
// real state is refused before parsing.
constexpr int maximumNesting = 16;

bool nestingWithinLimit (juce::CharPointer_UTF8 text)
{
    int depth = 0;
    juce::juce_wchar quote = 0;
    juce::juce_wchar previous = 0;

    while (! text.isEmpty())
    {
        const auto c = text.getAndAdvance();

        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '<')
        {
            const auto next = *text;

            if (next == '/')
                --depth;
            else if (next != '?' && next != '!')
                if (++depth > maximumNesting)
                    return false;
        }
        else if (c == '>' && previous == '/')
        {
            --depth;
        }

        previous = c;
    }

    return true;
}

bool isFiniteNumber (const juce::String& text)
{
    // The same conversion the parameter tree applies when it reads the attribute as a float.
    return std::isfinite (static_cast<float> (text.getDoubleValue()));
}

void dropNonFiniteParameterValues (juce::XmlElement& root)
{
    for (int i = root.getNumChildElements(); --i >= 0;)
    {
        auto* child = root.getChildElement (i);

        if (child->hasTagName ("PARAM") && child->hasAttribute ("value") && ! isFiniteNumber (child->getStringAttribute ("value")))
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

    if (textLength == 0 || ! juce::CharPointer_UTF8::isValidString (text, textLength))
        return {};

    // Decode from a zero-terminated copy, so no malformed sequence can lead a reader past the end.
    juce::HeapBlock<char> copy (static_cast<size_t> (textLength) + 1, true);
    std::memcpy (copy.get(), text, static_cast<size_t> (textLength));
    const juce::CharPointer_UTF8 utf8 (copy.get());

    // A state never carries a document type; refusing one keeps entity expansion out of reach.
    const juce::String xmlText (utf8);

    if (xmlText.containsIgnoreCase ("<!DOCTYPE") || xmlText.containsIgnoreCase ("<!ENTITY") || ! nestingWithinLimit (utf8))
        return {};

    auto xml = juce::parseXML (xmlText);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag))
        return {};

    dropNonFiniteParameterValues (*xml);
    return xml;
}
} // namespace StateBlob
