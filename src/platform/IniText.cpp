/*
 * Implements the line grammar shared by the INI readers and writers. Trim and the two parsers
 * return views into the caller's line without copying, so the caller's text must outlive any name
 * or value they return.
 */
#include "platform/IniText.h"

#include <algorithm>

namespace krt::ini {
namespace {

bool IsBlank(char c)
{
    // Only space, tab, VT and FF count as blanks; a CR left over from a CR LF line end is not
    // trimmed here.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

char FoldCase(char c)
{
    // Only A to Z are folded; bytes above 127 compare exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // The size check comes first, so std::equal never reads past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

std::string FoldNoCase(std::string_view text)
{
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldCase);
    return folded;
}

std::optional<std::string_view> SectionNameOf(std::string_view line)
{
    line = Trim(line);
    if (!line.starts_with('['))
        return std::nullopt;
    line.remove_prefix(1);
    const size_t close = line.find(']');
    return Trim(line.substr(0, close));
}

std::optional<std::pair<std::string_view, std::string_view>> EntryOf(std::string_view line)
{
    line = Trim(line);
    // A ";" or "[" is tested after trimming, so "  ;k=1" is a comment and "[a=b]" is a header, not
    // an entry.
    if (line.empty() || line.front() == ';' || line.front() == '[')
        return std::nullopt;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = Trim(line.substr(0, equals));
    // " = 5" is no entry, while "k=" gives the pair ("k", "").
    if (key.empty())
        return std::nullopt;
    return std::pair{key, Trim(line.substr(equals + 1))};
}

} // namespace krt::ini
