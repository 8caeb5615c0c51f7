#pragma once
// A serial line over termios: the Linux side of the downloader's COM port.
//
// Opened non-blocking and exclusive (TIOCEXCL plus flock), raw, VMIN=VTIME=0.
// Received bytes are read in blocks into a read buffer; bytes to send are
// queued in a write buffer of fixed size and pushed to the driver without
// blocking. Requests a device does not support (a pseudo-terminal refuses
// the modem-line and counter ioctls with ENOTTY) mean "not supported here"
// and are never errors.
//
// A call that can fail returns the errno of the system call that failed (0
// when none did); nothing keeps an errno for later. When the device
// disappears (EIO, ENXIO, ENODEV, hang-up), the line closes itself: the call
// that found out returns that errno, IsOpen() turns false and DeviceLost()
// tells why the line closed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace krt {

// Line conditions, as bits of the mask TakeLineEvents() returns. The values
// are the classic comm error mask the byte ports map from.
enum SerialLineEvent : uint32_t {
    sleInputOverflow = 0x0001, // the driver's input buffer overflowed
    sleOverrun = 0x0002,       // the UART lost a character
    sleParity = 0x0004,
    sleFraming = 0x0008,
    sleBreak = 0x0010,
};

// The outcome of moving one byte: whether it moved, and the errno of the
// system call that failed on the way (0 when none failed; a driver that has
// nothing to give or no room just now has not failed).
struct SerialByteResult {
    bool moved = false;
    int error = 0;
    explicit operator bool() const { return moved; }
};

struct SerialLineSettings {
    unsigned baudRate = 19200; // 8 data bits, no parity, 1 stop bit always
    bool dtrOn = true;
    bool rtsCtsFlowControl = true;
    // A drop of the carrier (DCD) hangs the line up, as the far end going
    // away does; off, the carrier is ignored (and opening never waits for it).
    // A pseudo-terminal has no carrier.
    bool watchCarrier = false;
    size_t readBufferSize = 4096;
    size_t writeBufferSize = 4096;
};

class SerialComm {
public:
    SerialComm() = default;
    SerialComm(const SerialComm&) = delete;
    SerialComm& operator=(const SerialComm&) = delete;

    // Opens and configures the device; returns 0 or the errno of the failing
    // step (EBUSY when another process holds the line). An open line is closed first.
    int Open(const std::string& devicePath, const SerialLineSettings& settings = {});
    void Close();
    bool IsOpen() const { return fd_.IsValid(); }
    // The descriptor to wait on; -1 while closed.
    int Fd() const { return fd_.Get(); }
    const std::string& DevicePath() const { return path_; }
    const SerialLineSettings& Settings() const { return settings_; }
    // Applies line settings to the open line; returns 0 or errno.
    int Configure(const SerialLineSettings& settings);

    // Bytes received and not yet taken (reads what the driver holds first when
    // none are buffered). A read that fails here counts as nothing waiting;
    // ReadByte reports the failure of its own read.
    size_t InputAvailable();
    // Takes one received byte, reading from the driver when none is buffered.
    SerialByteResult ReadByte(uint8_t& byte);
    // Queues one byte and pushes the write buffer to the driver once it is
    // full; not moved when the buffer is full or the line closed.
    SerialByteResult WriteByte(uint8_t byte);
    // Room left in the write buffer.
    size_t OutputFree() const;
    // Bytes not yet sent: the write buffer plus the driver's output queue.
    size_t OutputQueued() const;
    // Pushes as much of the write buffer to the driver as it takes now;
    // returns 0 or the errno of the failing write.
    int PushOutput();
    void PurgeInput();
    void PurgeOutput();

    // Line conditions seen since the last call (SerialLineEvent bits).
    uint32_t TakeLineEvents();

    // Sees every block of bytes as it comes from the driver, before anyone
    // takes it, and once with nothing when the line goes away under way. The
    // modem line watches a call for the modem's result codes this way. It may
    // close the line. An empty function removes it.
    using ReceiveWatcher = std::function<void(std::span<const uint8_t> received)>;
    void SetReceiveWatcher(ReceiveWatcher watcher) { receiveWatcher_ = std::move(watcher); }
    // Hangs the line up: DTR drops, so that a modem goes on hook, and the line
    // closes as after a hang-up by the far end (DeviceLost() is EIO), so that
    // a transfer running on it ends at once. The watcher is not told.
    void HangUp();

    bool ModemLinesSupported() const { return modemLinesSupported_; }
    bool LineCountersSupported() const { return countersSupported_; }
    // errno (or EIO for a hang-up) that closed the line under way; 0 otherwise.
    int DeviceLost() const { return lostErrno_; }

private:
    int OpenExclusive(const std::string& devicePath);
    int ApplyTermios(const SerialLineSettings& settings);
    void RaiseDtr();
    int FillReadBuffer();
    int CheckHangUp();
    void ReadLineCounters(bool updateEvents);
    int TransferFailure(int err);
    void LoseDevice(int err);

    UniqueFd fd_;
    std::string path_;
    SerialLineSettings settings_;
    std::vector<uint8_t> readBuf_;
    size_t readPos_ = 0;
    std::vector<uint8_t> writeBuf_;
    bool modemLinesSupported_ = false;
    bool countersSupported_ = false;
    struct Counters {
        int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    } counters_;
    uint32_t pendingEvents_ = 0;
    int lostErrno_ = 0;
    ReceiveWatcher receiveWatcher_;
};

} // namespace krt
