#pragma once
// The simulator's transcript: one JSON object per line for every frame in
// either direction, every decoded command and every change of the simulated
// hardware's state. Each line is written whole and flushed at once, so that a
// test may read the file while the simulator runs.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/UniqueFd.h"

namespace krt::sim {

class Transcript {
public:
    // An empty path keeps no transcript.
    explicit Transcript(const std::string& path);

    // Adds "ms" (since the simulator started) and "epochMs" (wall clock) to
    // the event and appends it as one line.
    void Write(nlohmann::json event);
    void Frame(const char* direction, const char* kind, std::span<const uint8_t> bytes);

    int64_t ElapsedMs() const;

private:
    UniqueFd fd_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::string ToHex(std::span<const uint8_t> bytes);
// Bytes as text, one character per byte (read as Latin-1 so that any byte
// stays representable in JSON).
std::string BytesAsText(std::span<const uint8_t> bytes);

} // namespace krt::sim
