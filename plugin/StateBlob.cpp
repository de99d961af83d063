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

// The characters the framework's parser takes into a tag or attribute name.
bool isParserNameCharacter (juce::juce_wchar c)
{
    if (c < 128)
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';

    return c >= 160 && (juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.');
}

// The names the framework's XML classes accept (its parser takes more, then asserts).
bool isNameStartCharacter (juce::juce_wchar c)
{
    return c == ':' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xd6)
           || (c >= 0xd8 && c <= 0xf6) || (c >= 0xf8 && c <= 0x2ff) || (c >= 0x370 && c <= 0x37d) || (c >= 0x37f && c <= 0x1fff)
           || (c >= 0x200c && c <= 0x200d) || (c >= 0x2070 && c <= 0x218f) || (c >= 0x2c00 && c <= 0x2fef)
           || (c >= 0x3001 && c <= 0xd7ff) || (c >= 0xf900 && c <= 0xfdcf) || (c >= 0xfdf0 && c <= 0xfffd) || (c >= 0x10000 && c <= 0xeffff);
}

bool isNameBodyCharacter (juce::juce_wchar c)
{
    return isNameStartCharacter (c) || c == '-' || c == '.' || c == 0xb7 || (c >= '0' && c <= '9') || (c >= 0x300 && c <= 0x36f)
           || (c >= 0x203f && c <= 0x2040);
}

bool skipPast (juce::CharPointer_UTF8& text, const char* terminator)
{
    const auto found = text.indexOf (juce::CharPointer_UTF8 (terminator));

    if (found < 0)
        return false;

    text += found + static_cast<int> (std::strlen (terminator));
    return true;
}

/** Skips what the parser counts as white space: spaces and comments, wherever it skips white
    space (between elements and inside tags alike). False for a comment that never ends, and for
    a processing instruction: the parser skips those as white space too, but when text follows
    one among the elements it steps back before it and reads it again, for ever. A state never
    holds one beyond the declaration. */
bool skipWhiteSpace (juce::CharPointer_UTF8& text)
{
    for (;;)
    {
        text = text.findEndOfWhitespace();

        if (text.compareUpTo (juce::CharPointer_UTF8 ("<?"), 2) == 0)
            return false;

        if (text.compareUpTo (juce::CharPointer_UTF8 ("<!--"), 4) != 0)
            return true;

        text += 4;

        if (! skipPast (text, "-->"))
            return false;
    }
}

/** A tag or attribute name as the parser reads it, refused unless the XML classes accept it. */
bool readName (juce::CharPointer_UTF8& text)
{
    if (! isParserNameCharacter (*text) || ! isNameStartCharacter (text.getAndAdvance()))
        return false;

    while (isParserNameCharacter (*text))
        if (! isNameBodyCharacter (text.getAndAdvance()))
            return false;

    return true;
}

/** A start tag, from just after its '<': the name, then name="value" attributes up to "/>" or
    ">". The parser reads a tag the same way; where it would give up on one, the state is refused
    here, so the parser never has to carry on from a point this scan cannot follow. Returns
    whether the element stays open for children. */
bool readStartTag (juce::CharPointer_UTF8& text, bool& staysOpen)
{
    staysOpen = false;

    if (! skipWhiteSpace (text) || ! readName (text))
        return false;

    for (;;)
    {
        if (! skipWhiteSpace (text))
            return false;

        if (*text == '/' && text[1] == '>')
        {
            text += 2;
            return true;
        }

        if (*text == '>')
        {
            ++text;
            staysOpen = true;
            return true;
        }

        if (! readName (text) || ! skipWhiteSpace (text) || text.getAndAdvance() != '=' || ! skipWhiteSpace (text))
            return false;

        const auto quote = *text;

        // An unquoted value ends the element there, childless; the rest reads on as content.
        if (quote != '"' && quote != '\'')
            return true;

        ++text;

        while (*text != quote)
            if (text.getAndAdvance() == 0)
                return false;

        ++text;
    }
}

/** Walks the text as the parser will and refuses what would trip it: nesting far deeper than a
    real state, tag or attribute names the parser reads but the XML classes reject, and anything
    the parser would refuse anyway. */
bool hasAcceptableShape (juce::CharPointer_UTF8 text)
{
    int depth = 0;

    // The declaration, which the parser reads up to its "?>" before anything else.
    text = text.findEndOfWhitespace();

    if (text.compareUpTo (juce::CharPointer_UTF8 ("<?xml"), 5) == 0 && ! skipPast (text, "?>"))
        return false;

    while (! text.isEmpty())
    {
        if (! skipWhiteSpace (text))
            return false;

        if (text.isEmpty())
            break;

        const auto c = text.getAndAdvance();

        if (c != '<')
            continue; // content between elements

        if (text.compareUpTo (juce::CharPointer_UTF8 ("![CDATA["), 8) == 0)
        {
            if (! skipPast (text, "]]>"))
                return false;
        }
        else if (*text == '/')
        {
            // The parser skips an end tag to its '>' without reading it.
            --depth;

            if (! skipPast (text, ">"))
                return false;
        }
        else
        {
            bool staysOpen = false;

            if (++depth > maximumNesting || ! readStartTag (text, staysOpen))
                return false;

            if (! staysOpen)
                --depth;
        }
    }

    return true;
}

// Well-formed XML never repeats an attribute within one tag. The framework's parser keeps both,
// and its tree then reads the first copy while writing back the last, so such a state would
// change between one save and the next.
bool hasRepeatedAttributes (const juce::XmlElement& element)
{
    juce::StringArray names;

    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add (element.getAttributeName (i));

    const auto count = names.size();
    names.removeDuplicates (false);

    if (names.size() != count)
        return true;

    for (auto* child : element.getChildIterator())
        if (hasRepeatedAttributes (*child))
            return true;

    return false;
}

// Text between elements has no place in the parameter tree, which would assert on it.
void removeTextElements (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        removeTextElements (*child);
}

/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. The framework's own
    check lets overlong forms through, and they decode to characters (such as '<' or ':') that
    were never written as such, so a name would change from one save to the next. */
bool isStrictUtf8 (const char* text, int length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    int i = 0;

    while (i < length)
    {
        const auto lead = bytes[i];
        int extra = 0;
        juce::uint32 minimum = 0, code = 0;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            minimum = 0x80;
            code = lead & 0x1fu;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            minimum = 0x800;
            code = lead & 0x0fu;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            minimum = 0x10000;
            code = lead & 0x07u;
        }
        else
        {
            return false;
        }

        if (i + extra >= length)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + k];

            if ((next & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (next & 0x3fu);
        }

        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}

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

// The framework's parser returns an element for a text that ends inside the root's start tag
// ("<PARAMETERS"). Every complete document ends with the '>' of its root's end tag (or of a
// trailing comment), so a text that does not is a cut one.
bool endsLikeACompleteDocument (const juce::String& text)
{
    return text.trimEnd().endsWithChar ('>');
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
    const juce::CharPointer_UTF8 utf8 (copy.get());

    // A state never carries a document type; refusing one keeps entity expansion out of reach.
    const juce::String xmlText (utf8);

    if (! endsLikeACompleteDocument (xmlText) || xmlText.containsIgnoreCase ("<!DOCTYPE") || xmlText.containsIgnoreCase ("<!ENTITY") || ! hasAcceptableShape (utf8))
        return {};

    auto xml = juce::parseXML (xmlText);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag) || hasRepeatedAttributes (*xml))
        return {};

    removeTextElements (*xml);
    dropNonFiniteParameterValues (*xml);
    return xml;
}
} // namespace StateBlob
