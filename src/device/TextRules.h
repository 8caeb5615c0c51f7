#pragma once
// The width rules of fixed-column texts (download file lines, device texts).

#include <cstdint>
#include <string>
#include <string_view>

namespace krt {

// Padded with blanks on the right to n characters, or cut to its first n.
std::string PadRightOrCut(std::string_view text, size_t n);

// A number right-aligned with blanks to n characters, or cut to its first n
// characters when it is longer.
std::string RightAlignOrCut(int64_t value, size_t n);

// A number with leading zeros to n digits; of a longer number only its last
// n digits.
std::string ZerosLastDigits(int64_t value, size_t n);

// Two upper-case hexadecimal digits per byte, in order.
std::string BytesToHex(std::string_view bytes);

// A firmware version text as a decimal number with "." as the separator,
// whatever the locale; blanks and control characters around it are ignored.
// Not a number: 0. Versions are held as 32-bit floats, and thresholds are
// compared in that same precision (1.025f), so 1.025 is "1.025 or lower".
float ParseVersionNumber(std::string_view text);

} // namespace krt
