#pragma once

#include <juce_core/juce_core.h>

/** Reading and writing the saved-state blob: the parameter tree as single-line XML inside the
    framework's binary wrapper (magic "VC2!", 32-bit little-endian text length, text, zero byte).

    Blobs come from hosts and from files a user picks, so reading treats every byte as hostile:
    it never reads outside the data, never allocates more than a small multiple of its size, and
    answers with nothing for anything that is not an acceptable state. */
namespace StateBlob
{
inline constexpr const char* rootTag = "PARAMETERS";
inline constexpr const char* versionAttribute = "stateVersion";
inline constexpr int currentVersion = 1;

/** Writes the tree's XML (with the version attribute forced to the current one) into the block. */
void write (juce::XmlElement& xml, juce::MemoryBlock& destination);

/** The XML of an acceptable blob, or nullptr. Parameter children whose value is not a finite
    number are dropped, so the parameter they name keeps its value as if the child were absent. */
std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes);
} // namespace StateBlob
