#pragma once

// The two JSON values the report is built from; everything else in it is written as text.

#include <string>

namespace lv2probe
{
/** The text as a JSON string: quotes and backslashes escaped, control characters as four-digit
    unicode escapes. */
std::string jsonString (const std::string& text);

/** The value with nine significant digits, or null where it is not finite. */
std::string jsonNumber (double value);
} // namespace lv2probe
