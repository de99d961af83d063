#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The XML text inside a saved state, checked before the framework's parser sees it.

    The parser trusts its input: it recurses once per nesting level, takes names the XML classes
    then assert on, loops for ever on some malformed input and expands a document type's
    entities. The text is therefore walked first the way the parser will walk it, and anything
    it could trip on is refused; what the parser returns is then checked for what a well-formed
    state never holds. */
namespace StateXml
{
/** The document of a text that is safe to parse and well-formed as a state's XML, with the text
    between its elements removed; nullptr for anything else. */
std::unique_ptr<juce::XmlElement> parse (juce::CharPointer_UTF8 text);
} // namespace StateXml
