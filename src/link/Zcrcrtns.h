#pragma once
// The CRC-16 that protects every frame on the line: a table-driven reflected
// CRC-16 (polynomial 0x8005, initial value 0, transmitted inverted, low byte
// first), known elsewhere as CRC-16/MAXIM-DOW.

#include <array>
#include <cstdint>
#include <span>

namespace krt {

namespace detail {
constexpr std::array<uint16_t, 256> MakeCrc16Table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = 0;
        unsigned data = i;
        for (int bit = 0; bit < 8; ++bit) {
            // 0xA001 is the polynomial 0x8005 with its bits reversed.
            crc = ((crc ^ data) & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
            data >>= 1;
        }
        table[i] = crc;
    }
    return table;
}
} // namespace detail

// Filled at compile time, so it is ready before any packet is built.
inline constexpr std::array<uint16_t, 256> Crc16Table = detail::MakeCrc16Table();

// Running the CRC from 0 over an intact frame, its two CRC bytes included,
// always ends at this value.
inline constexpr uint16_t Crc16GoodFrameResidue = 0xB001;

constexpr uint16_t UpdateCrc16(uint8_t Item, uint16_t Crc)
{
    return static_cast<uint16_t>(Crc16Table[(Crc ^ Item) & 0xFF] ^ (Crc >> 8));
}

// The running CRC over Bytes, starting from Crc.
constexpr uint16_t UpdateCrc16(std::span<const uint8_t> Bytes, uint16_t Crc = 0)
{
    for (uint8_t item : Bytes)
        Crc = UpdateCrc16(item, Crc);
    return Crc;
}

// The value a frame carries after Bytes: the complement of their CRC, sent
// low byte first.
constexpr uint16_t FrameCrc16(std::span<const uint8_t> Bytes)
{
    return static_cast<uint16_t>(~UpdateCrc16(Bytes, 0));
}

} // namespace krt
