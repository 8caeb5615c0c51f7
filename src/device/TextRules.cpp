/*
 * Turns values into the fixed-width texts of device lines: blank padding or cutting on the right,
 * right alignment, zero-filled last digits and upper-case hex. It also parses a version text into
 * a float, accepting only digits with at most one dot. Each function stands alone and shares no
 * state with the others.
 */
#include "device/TextRules.h"
#include "support/TextUtil.h"

#include <cctype>
#include <charconv>

namespace krt {

std::string PadRightOrCut(std::string_view text, size_t n)
{
    // substr clamps to the text's length, so a shorter text is copied whole and resize pads it
    // with blanks; a longer one is already n long and resize leaves it.
    std::string result(text.substr(0, n));
    result.resize(n, ' ');
    return result;
}

std::string RightAlignOrCut(int64_t value, size_t n)
{
    const std::string digits = std::to_string(value);
    // A too-long number keeps its leading characters, so RightAlignOrCut(123456, 4) gives "1234";
    // a minus sign counts as one of the n.
    if (digits.size() >= n)
        return digits.substr(0, n);
    return std::string(n - digits.size(), ' ') + digits;
}

std::string ZerosLastDigits(int64_t value, size_t n)
{
    std::string digits = std::to_string(value);
    // Keeps the tail instead: ZerosLastDigits(123456, 4) gives "3456", while 42 with n 4 gives
    // "0042".
    if (digits.size() > n)
        return digits.substr(digits.size() - n);
    return std::string(n - digits.size(), '0') + digits;
}

std::string BytesToHex(std::string_view bytes)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // High nibble first: the byte 0x3A becomes "3A".
        hex += kHexDigits[b >> 4];
        hex += kHexDigits[b & 0x0F];
    }
    return hex;
}

float ParseVersionNumber(std::string_view text)
{
    const std::string trimmed = TrimBlanksAndControls(text);
    // Digits with at most one "." and an optional sign; nothing else (no
    // exponent, no "inf"): a version text is never anything more.
    size_t pos = (!trimmed.empty() && (trimmed[0] == '+' || trimmed[0] == '-')) ? 1 : 0;
    size_t digits = 0;
    size_t dots = 0;
    for (size_t i = pos; i < trimmed.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(trimmed[i]))) {
            ++digits;
        } else if (trimmed[i] == '.' && dots == 0) {
            ++dots;
        } else {
            return 0.0f;
        }
    }
    // A bare sign or a lone "." has no digits and ends here.
    if (digits == 0)
        return 0.0f;
    float value = 0.0f;
    // trimmed is non-empty here because digits is at least 1; a leading '-' stays, since
    // from_chars accepts it.
    const char* first = trimmed.data() + (trimmed[0] == '+' ? 1 : 0); // from_chars takes no plus
    const auto [end, ec] = std::from_chars(first, trimmed.data() + trimmed.size(), value);
    // Rejects a value that from_chars reports as out of range, and any text it did not consume to
    // the end.
    if (ec != std::errc() || end != trimmed.data() + trimmed.size())
        return 0.0f;
    return value;
}

} // namespace krt
