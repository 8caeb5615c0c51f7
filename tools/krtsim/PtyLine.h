#pragma once
// The simulator's end of the line: the master side of a pseudo-terminal, and
// an output queue that lets bytes out no faster than a serial line would.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "Scenario.h"
#include "platform/UniqueFd.h"

namespace krt::sim {

using SteadyTime = std::chrono::steady_clock::time_point;

class PtyLine {
public:
    // Opens a pseudo-terminal in raw mode; throws std::system_error.
    PtyLine();

    int MasterFd() const { return master_.Get(); }
    const std::string& DevicePath() const { return devicePath_; }

private:
    UniqueFd master_;
    // Our own descriptor of the device side. Without it the master would see
    // a hang-up each time the reader closes the port, and the line would lose
    // its settings between two opens.
    UniqueFd deviceHold_;
    std::string devicePath_;
};

// Bytes to send, in order. Each chunk may wait a while after the previous
// one has left; with a rate set, byte i of a chunk leaves no earlier than
// (i + 1) byte times after the chunk started, as on a line of that baud rate
// with ten bits per character.
class PacedOutput {
public:
    struct Chunk {
        Bytes bytes;
        std::chrono::milliseconds delay{0};
        std::string kind; // for the transcript
        SteadyTime enqueuedAt;
        std::optional<SteadyTime> start;
        size_t sent = 0;
    };
    using SentHandler = std::function<void(const Chunk&)>;

    // bytesPerSecond 0: as fast as the pseudo-terminal takes them.
    PacedOutput(double bytesPerSecond, SentHandler onSent);

    void Enqueue(Bytes bytes, std::chrono::milliseconds delay, std::string kind);
    // Writes every byte that is due; returns false when the line is gone.
    bool WriteDue(int fd, SteadyTime now);

    // Forgets every byte not yet written (the rest of a frame in progress
    // included); returns how many.
    size_t DiscardUnsent();

    bool Pending() const { return !queue_.empty(); }
    // The pseudo-terminal's buffer is full: wait until it can take more.
    bool WaitingForRoom() const { return waitingForRoom_; }
    // When the next byte is due (only meaningful while not waiting for room).
    std::optional<SteadyTime> NextDue() const;

private:
    SteadyTime StartOf(const Chunk& chunk) const;
    size_t DueBytes(const Chunk& chunk, SteadyTime now) const;
    std::chrono::nanoseconds ByteTime(size_t count) const;

    double bytesPerSecond_;
    SentHandler onSent_;
    std::deque<Chunk> queue_;
    static constexpr std::chrono::milliseconds WriteBurstInterval{10};

    SteadyTime lineFreeAt_{};
    SteadyTime lastWriteAt_{};
    bool waitingForRoom_ = false;
};

} // namespace krt::sim
