/*
 * Escapes text and formats numbers for the probe's JSON report.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace lv2probe
{
std::string jsonString (const std::string& text)
{
    std::string result = "\"";

    for (const auto c : text)
    {
        if (c == '"' || c == '\\')
            result += '\\';

        if (static_cast<unsigned char> (c) < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", static_cast<unsigned> (c));
            result += escaped;
        }
        else
        {
            result += c;
        }
    }

    return result + "\"";
}

std::string jsonNumber (double value)
{
    if (! std::isfinite (value))
        return "null";

    std::ostringstream text;
    // Default notation with nine significant digits, so 0.1f prints as 0.100000001 and 1e-10 stays
    // in exponent form.
    text.precision (9);
    text << value;
    return text.str();
}
} // namespace lv2probe
