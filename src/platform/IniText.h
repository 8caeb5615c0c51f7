#pragma once
// The line grammar shared by the INI file and the registry store.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace krt::ini {

// Blanks and tabs around names and values do not count.
std::string_view Trim(std::string_view text);

// ASCII case folding: names are plain ASCII in every file we read.
bool EqualNoCase(std::string_view a, std::string_view b);
// The folded form of a name, as a lookup key: two names are EqualNoCase
// exactly when their folded forms are equal.
std::string FoldNoCase(std::string_view text);

// "[Name]" (blanks allowed around and inside the brackets): the trimmed name.
// A header without its closing bracket names the rest of the line.
std::optional<std::string_view> SectionNameOf(std::string_view line);

// "key = value": trimmed key and value, split at the first "=". Comments
// (";"), headers, lines without "=" and lines with an empty key are no entry.
std::optional<std::pair<std::string_view, std::string_view>> EntryOf(std::string_view line);

} // namespace krt::ini
