#pragma once

/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut off
    by the end of the text. The framework's own check lets overlong forms through, and they
    decode to characters (such as '<' or ':') that were never written as such, so a name read
    from a saved state would change from one save to the next. */
bool isStrictUtf8 (const char* text, int length);
