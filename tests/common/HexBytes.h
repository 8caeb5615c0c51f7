/*
 * Converts between byte vectors and hex text: HexBytes reads whitespace-separated base-16 tokens,
 * and ToHex writes each byte as two uppercase digits joined by single spaces, so
 * ToHex(HexBytes("04 00 7f 01")) gives "04 00 7F 01".
 */
#pragma once
// Frames written as hex text in tests: "04 00 7F 01".
#include <cstdint>
#include <cstdio>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace krt::testing {

inline std::vector<uint8_t> HexBytes(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(hex);
    std::string item;
    while (in >> item)
        bytes.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
    return bytes;
}

inline std::string ToHex(std::span<const uint8_t> bytes)
{
    std::string text;
    char buffer[4];
    for (uint8_t b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X", b);
        if (!text.empty())
            text += ' ';
        text += buffer;
    }
    return text;
}

} // namespace krt::testing
