/*
 * Creates a pseudo-terminal whose device side the simulator holds open in raw mode, and paces
 * queued output onto the master so that bytes leave no faster than a serial line of a given rate.
 * PacedOutput keeps a deque of chunks. Enqueue appends a chunk, WriteDue writes whatever DueBytes
 * finds due at `now` and calls the sent handler as each chunk completes, NextDue says when to call
 * WriteDue again, and DiscardUnsent drops what is left. lineFreeAt_ and lastWriteAt_ carry timing
 * from one call to the next: when the previous chunk's last byte left, and when the last burst was
 * written.
 */
#include "PtyLine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace krt::sim {

namespace {
[[noreturn]] void ThrowErrno(const char* what)
{
    // errno must still hold the failing call's value here, so nothing may run between that call
    // and this throw.
    throw std::system_error(errno, std::generic_category(), what);
}
} // namespace

PtyLine::PtyLine()
{
    // O_NOCTTY keeps the master from becoming this process's controlling terminal, and O_CLOEXEC
    // keeps it out of child processes.
    master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_)
        ThrowErrno("posix_openpt");
    // grantpt and then unlockpt have to run before the device side can be opened.
    if (::grantpt(master_.Get()) != 0)
        ThrowErrno("grantpt");
    if (::unlockpt(master_.Get()) != 0)
        ThrowErrno("unlockpt");
    char name[128];
    // ptsname_r writes the device path into the local buffer, and that path is what readers are
    // told to open.
    if (::ptsname_r(master_.Get(), name, sizeof name) != 0)
        ThrowErrno("ptsname_r");
    devicePath_ = name;
    // The path is opened with O_NOCTTY so the simulator does not adopt the device as its
    // controlling terminal.
    deviceHold_.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!deviceHold_)
        ThrowErrno("open pseudo-terminal device");
    termios tio{};
    if (::tcgetattr(deviceHold_.Get(), &tio) != 0)
        ThrowErrno("tcgetattr");
    ::cfmakeraw(&tio);
    // cfmakeraw turns off echo, line editing and character translation, so bytes pass through
    // unchanged. With VMIN and VTIME both 0, a read on the device returns at once with whatever is
    // there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(deviceHold_.Get(), TCSANOW, &tio) != 0)
        ThrowErrno("tcsetattr");
    // With a non-blocking master, WriteDue gets EAGAIN when the pseudo-terminal's buffer is full
    // instead of stalling the simulator.
    const int flags = ::fcntl(master_.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(master_.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
        ThrowErrno("fcntl O_NONBLOCK");
}

PacedOutput::PacedOutput(double bytesPerSecond, SentHandler onSent)
    : bytesPerSecond_(bytesPerSecond), onSent_(std::move(onSent))
{}

void PacedOutput::Enqueue(Bytes bytes, std::chrono::milliseconds delay, std::string kind)
{
    // An empty chunk is never queued, so it gets no sent handler call.
    if (bytes.empty())
        return;
    Chunk c;
    c.bytes = std::move(bytes);
    c.delay = delay;
    c.kind = std::move(kind);
    // enqueuedAt is the earliest moment StartOf will use: a chunk's delay counts from its queueing
    // or from the line becoming free, whichever is later.
    c.enqueuedAt = std::chrono::steady_clock::now();
    queue_.push_back(std::move(c));
}

size_t PacedOutput::DiscardUnsent()
{
    size_t dropped = 0;
    // This counts the unwritten bytes of every chunk, including the tail of a partly written head.
    // For example, a 10-byte head with 4 bytes sent plus a 6-byte chunk gives 6 + 6 = 12.
    for (const Chunk& c : queue_)
        dropped += c.bytes.size() - c.sent;
    if (!queue_.empty() && queue_.front().sent > 0) {
        // The line is busy until the part already written has left.
        const Chunk& head = queue_.front();
        // At 960 bytes/s with 4 bytes sent, the line stays busy until 4/960 s (about 4.17 ms)
        // after the head's start. At rate 0, lineFreeAt_ keeps its value.
        lineFreeAt_ = bytesPerSecond_ > 0 ? StartOf(head) + ByteTime(head.sent) : lineFreeAt_;
    }
    queue_.clear();
    waitingForRoom_ = false;
    return dropped;
}

std::chrono::nanoseconds PacedOutput::ByteTime(size_t count) const
{
    // Each caller checks bytesPerSecond_ > 0 before calling this. At 960 bytes/s, ByteTime(1) is
    // 1,041,666 ns.
    return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(count) * 1e9 / bytesPerSecond_));
}

// A chunk starts once it has been queued and the line is free, plus its delay.
SteadyTime PacedOutput::StartOf(const Chunk& chunk) const
{
    // Once a chunk's start has been fixed, it stays, so later changes to lineFreeAt_ cannot move a
    // chunk that is already under way.
    if (chunk.start)
        return *chunk.start;
    // A chunk queued at T, with the line free at T+5 ms and a delay of 20 ms, starts at T+25 ms.
    return std::max(chunk.enqueuedAt, lineFreeAt_) + chunk.delay;
}

size_t PacedOutput::DueBytes(const Chunk& chunk, SteadyTime now) const
{
    const SteadyTime start = StartOf(chunk);
    if (now < start)
        return 0;
    if (bytesPerSecond_ <= 0)
        return chunk.bytes.size();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    // At 960 bytes/s, 10 ms after the start, 0.01 × 960 = 9.6, so 9 bytes are due. The count is
    // capped at the chunk's size.
    return std::min(chunk.bytes.size(), static_cast<size_t>(elapsed * bytesPerSecond_));
}

std::optional<SteadyTime> PacedOutput::NextDue() const
{
    if (queue_.empty())
        return std::nullopt;
    const Chunk& head = queue_.front();
    const SteadyTime start = StartOf(head);
    if (bytesPerSecond_ <= 0)
        return start;
    // Bytes leave in small bursts, as from a UART's FIFO, rather than one
    // wake-up per byte; the chunk's last byte still leaves on time.
    const SteadyTime nextByte = start + ByteTime(head.sent + 1);
    const SteadyTime lastByte = start + ByteTime(head.bytes.size());
    // At 960 bytes/s, with 3 bytes sent and the last write at start+3.2 ms, the next byte is due
    // at start+4.17 ms, but the burst rule pushes the wake-up to start+13.2 ms. By then about 12
    // bytes are due, and they go out in one write.
    return std::min(lastByte, std::max(nextByte, lastWriteAt_ + WriteBurstInterval));
}

bool PacedOutput::WriteDue(int fd, SteadyTime now)
{
    // The flag is cleared on each call, so it reports only this pass.
    waitingForRoom_ = false;
    while (!queue_.empty()) {
        Chunk& head = queue_.front();
        const size_t due = DueBytes(head, now);
        if (due > head.sent) {
            // The start is fixed before the first write, so the pacing reference does not move
            // while the chunk drains.
            head.start = StartOf(head);
            const ssize_t n = ::write(fd, head.bytes.data() + head.sent, due - head.sent);
            // After an interruption by a signal, the same head chunk is tried again.
            if (n < 0 && errno == EINTR)
                continue;
            // A full pseudo-terminal buffer is not a failure. Returning true with the flag set
            // tells the caller to wait for room.
            if (n < 0 && errno == EAGAIN) {
                waitingForRoom_ = true;
                return true;
            }
            if (n < 0)
                return false;
            head.sent += static_cast<size_t>(n);
            lastWriteAt_ = now;
        }
        if (head.sent < head.bytes.size()) {
            // Empty chunks and chunks not yet started end up here as well.
            if (head.sent == due || DueBytes(head, now) == head.sent)
                return true;
            // A short write leaves due bytes unwritten, so the loop writes again; the next attempt
            // may hit EAGAIN.
            continue;
        }
        head.start = StartOf(head);
        // The next chunk's start counts from when this chunk's last byte left in paced time, not
        // from when write returned. At rate 0, the line is free now.
        lineFreeAt_ = bytesPerSecond_ > 0 ? *head.start + ByteTime(head.bytes.size()) : now;
        // The chunk is moved out and popped before the handler runs, so the queue no longer holds
        // it when onSent_ sees it.
        Chunk done = std::move(head);
        queue_.pop_front();
        if (onSent_)
            onSent_(done);
    }
    return true;
}

} // namespace krt::sim
