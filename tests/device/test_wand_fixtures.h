#pragma once
// Builders of wand and downloader replies for the device tests.

#include <cstdint>
#include <string>
#include <vector>

#include "link/Ztlists.h"

namespace krt::testing {

inline TzByteList ByteListOf(const std::string& bytes)
{
    TzByteList bl;
    bl.AddStr(bytes);
    return bl;
}

inline std::string LittleEndian(uint32_t value, int width)
{
    std::string bytes;
    for (int i = 0; i < width; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

inline std::string BigEndian32(uint32_t value)
{
    std::string bytes;
    for (int i = 3; i >= 0; --i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// A wand status dataset: its length byte (43) and 43 bytes.
struct WandStatusFields {
    std::string HardWareId = "000123";
    std::string SoftwareId = "W1234567";
    uint32_t Clock = 0;
    uint32_t Interval = 0;
    uint8_t ModeFlags = 0;
    uint32_t SchChange = 0;
    uint8_t Stations = 0;
    uint8_t Patrols = 0;
    uint16_t WakeUps = 0;
    uint16_t StartPointer = 0;
    uint16_t EndPointer = 0;
    std::string Version = "2.040";

    std::string Bytes() const
    {
        std::string s(1, static_cast<char>(43));
        s += HardWareId + SoftwareId + LittleEndian(Clock, 4) + LittleEndian(Interval, 4);
        s += static_cast<char>(ModeFlags);
        s += LittleEndian(SchChange, 4);
        s += static_cast<char>(Stations);
        s += static_cast<char>(Patrols);
        s += LittleEndian(WakeUps, 2);
        s += std::string(3, '\0'); // command, read-button flag, print command
        s += LittleEndian(StartPointer, 2) + LittleEndian(EndPointer, 2) + Version;
        return s;
    }
};

// A statistics dataset: length byte, 23 bytes, and the pointer-bits byte
// unless withPointerBits is false (the 24-byte form).
struct WandStatisticsFields {
    uint32_t Awake = 0;
    uint32_t LargeWakeups = 0;
    uint32_t ValidRomIds = 0;
    uint32_t QwbButtons = 0;
    uint32_t Moment = 0;
    uint8_t Battery = 0;
    uint16_t MaxButtons = 4000;
    uint8_t PointerBits = 0;
    bool WithPointerBits = true;

    std::string Bytes() const
    {
        std::string s = BigEndian32(Awake) + BigEndian32(LargeWakeups) + BigEndian32(ValidRomIds) +
                        BigEndian32(QwbButtons) + LittleEndian(Moment, 4);
        s += static_cast<char>(Battery);
        s += LittleEndian(MaxButtons, 2);
        if (WithPointerBits)
            s += static_cast<char>(PointerBits);
        return std::string(1, static_cast<char>(s.size())) + s;
    }
};

// A normal record: stamp, 12-character identifier text, flags 0, 4 zeros.
inline std::string TextRecord(uint32_t stamp, const std::string& id12)
{
    return LittleEndian(stamp, 4) + id12 + std::string(5, '\0');
}

// A records block: 16-bit count, then the raw 21-byte records.
inline std::string RecordsBlock(const std::vector<std::string>& records)
{
    std::string s = LittleEndian(static_cast<uint32_t>(records.size()), 2);
    for (const std::string& r : records)
        s += r;
    return s;
}

// A multi-part download reply as the protocol engine hands it over: four
// prefix bytes, the flags byte, then the datasets present.
inline std::string MultiReply(uint8_t flags, const std::string& datasets)
{
    return std::string("\x01\x01\x0B\x00", 4) + static_cast<char>(flags) + datasets;
}

} // namespace krt::testing
