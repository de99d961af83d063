/*
 * Decodes the text one sequence at a time, checking each continuation byte and code point; the
 * first bad sequence rejects the whole text.
 */
#include "StrictUtf8.h"

#include <juce_core/juce_core.h>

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
            // A continuation byte in lead position, or a byte of 0xf8 or above, starts no valid
            // sequence.
            return false;
        }

        // The last continuation byte sits at i + extra, so it must lie inside the text; a two-byte
        // lead as the final byte gives i + 1 == length.
        if (i + extra >= length)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + k];

            if ((next & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (next & 0x3fu);
        }

        // The minimum rejects overlong forms: 0xc0 0xbc decodes to 0x3c, below 0x80.
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}
