#pragma once
// Small text helpers shared by every layer above the platform: trimming and
// ASCII case. Names, paths and keywords we compare are plain ASCII, so the
// case rules here never depend on the locale.
#include <string>
#include <string_view>

namespace krt {

// The text without any of the characters in trimmed at either end.
std::string_view TrimAny(std::string_view text, std::string_view trimmed);

// Blanks and tabs around a field on one line do not count.
std::string_view TrimBlanks(std::string_view text);

// As TrimBlanks, and a line end that came along with a value goes too.
std::string_view TrimBlanksAndLineEnds(std::string_view text);

// Leading and trailing blanks and control characters removed (codes 0..32).
std::string TrimBlanksAndControls(std::string_view text);

char UpperAscii(char c);
std::string UpperAscii(std::string_view text);

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

} // namespace krt
