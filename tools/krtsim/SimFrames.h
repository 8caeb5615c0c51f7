#pragma once
// The downloader's side of the framing: taking the host's command frames
// apart and building the frames the downloader sends back.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "Scenario.h"

namespace krt::sim {

inline constexpr uint8_t AckMarker = 0x7F;
inline constexpr uint8_t NakMarker = 0xFE;

// A command frame's content, as the host laid it out.
struct DecodedCommand {
    uint8_t deviceCommand = 0;
    uint8_t sequence = 0;
    uint8_t wandCommand = 0;   // header byte 2
    uint8_t multiSelector = 0; // header byte 4
    uint8_t datasetCount = 0;  // header byte 8
    bool hasWandDataset = false;
    std::array<uint8_t, 3> params{}; // the wand-command dataset's three extra bytes
    bool hasData = false;
    Bytes data; // the data dataset's bytes (without its length and CRC)
};

// Decodes the data of a command frame (the bytes between length header and
// CRC); the text says why a frame is refused.
std::variant<DecodedCommand, std::string> DecodeCommand(std::span<const uint8_t> data);

// A smart-serial frame around `data`. The length header counts all data
// bytes except the last `uncountedTail` ones (the two extra bytes of a
// multi-dataset reply).
Bytes SmartSerialFrame(std::span<const uint8_t> data, int uncountedTail = 0);
Bytes AckFrame(uint8_t deviceCommand, uint8_t sequence);
Bytes NakFrame(uint8_t deviceCommand, uint8_t sequence);

// A reply dataset: its length and its bytes, the long form (255, n - 255)
// from 255 bytes on.
Bytes LengthPrefixed(std::span<const uint8_t> bytes);

} // namespace krt::sim
