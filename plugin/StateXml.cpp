#include "StateXml.h"

#include <cstring>

namespace
{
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

// The framework's parser returns an element for a text that ends inside the root's start tag
// ("<PARAMETERS"). Every complete document ends with the '>' of its root's end tag (or of a
// trailing comment), so a text that does not is a cut one.
bool endsLikeACompleteDocument (const juce::String& text)
{
    return text.trimEnd().endsWithChar ('>');
}
} // namespace

namespace StateXml
{
std::unique_ptr<juce::XmlElement> parse (juce::CharPointer_UTF8 text)
{
    // A state never carries a document type; refusing one keeps entity expansion out of reach.
    const juce::String xmlText (text);

    if (! endsLikeACompleteDocument (xmlText) || xmlText.containsIgnoreCase ("<!DOCTYPE") || xmlText.containsIgnoreCase ("<!ENTITY") || ! hasAcceptableShape (text))
        return {};

    auto xml = juce::parseXML (xmlText);

    if (xml == nullptr || hasRepeatedAttributes (*xml))
        return {};

    removeTextElements (*xml);
    return xml;
}
} // namespace StateXml
