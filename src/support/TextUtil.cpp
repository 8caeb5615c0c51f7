/*
 * Trimming and ASCII case helpers; the trims that return a string_view point into the caller's
 * text and stay valid only as long as it does, while TrimBlanksAndControls returns its own copy.
 */
#include "support/TextUtil.h"

#include <algorithm>

namespace krt {

std::string_view TrimAny(std::string_view text, std::string_view trimmed)
{
    const auto first = text.find_first_not_of(trimmed);
    // Text made only of trimmed characters, or empty text, gives an empty view.
    if (first == std::string_view::npos)
        return {};
    // For "  ab " trimmed of " ": first is 2, last is 3, so the length is 3 - 2 + 1 = 2 and the
    // result is "ab".
    return text.substr(first, text.find_last_not_of(trimmed) - first + 1);
}

std::string_view TrimBlanks(std::string_view text)
{
    return TrimAny(text, " \t");
}

std::string_view TrimBlanksAndLineEnds(std::string_view text)
{
    return TrimAny(text, " \t\r\n");
}

std::string TrimBlanksAndControls(std::string_view text)
{
    const auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && isTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = UpperAscii(c);
    return upper;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
}

} // namespace krt
