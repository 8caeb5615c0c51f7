#include "platform/SerialComm.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace krt {

namespace {

speed_t BaudConstant(unsigned baudRate)
{
    switch (baudRate) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

// The answers of a device that simply does not have the feature asked for.
bool IsNotSupportedErrno(int err)
{
    return err == ENOTTY || err == EINVAL;
}

bool IsDeviceGoneErrno(int err)
{
    return err == EIO || err == ENXIO || err == ENODEV;
}

// The errno of a call that returns 0 on success and -1 on failure.
int ErrorOf(int result)
{
    return result == 0 ? 0 : errno;
}

} // namespace

int SerialComm::OpenExclusive(const std::string& devicePath)
{
    UniqueFd fd(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return errno;
    termios probe{};
    if (const int err = ErrorOf(::tcgetattr(fd.Get(), &probe)); err != 0)
        return err; // not a terminal at all
    if (const int err = ErrorOf(::ioctl(fd.Get(), TIOCEXCL)); err != 0 && !IsNotSupportedErrno(err))
        return err;
    if (const int err = ErrorOf(::flock(fd.Get(), LOCK_EX | LOCK_NB)); err != 0) {
        ::ioctl(fd.Get(), TIOCNXCL);
        return err == EWOULDBLOCK ? EBUSY : err;
    }
    fd_ = std::move(fd); // ownership only once the line is ours
    return 0;
}

int SerialComm::Open(const std::string& devicePath, const SerialLineSettings& settings)
{
    Close();
    lostErrno_ = 0;
    if (const int err = OpenExclusive(devicePath); err != 0)
        return err;
    path_ = devicePath;
    const int err = Configure(settings);
    if (err != 0)
        Close();
    return err;
}

int SerialComm::Configure(const SerialLineSettings& settings)
{
    if (!IsOpen())
        return EBADF;
    if (BaudConstant(settings.baudRate) == B0)
        return EINVAL;
    settings_ = settings;
    readBuf_.reserve(settings.readBufferSize);
    writeBuf_.reserve(settings.writeBufferSize);
    if (const int err = ApplyTermios(settings); err != 0)
        return err;
    if (settings.dtrOn)
        RaiseDtr();
    ReadLineCounters(false);
    return 0;
}

int SerialComm::ApplyTermios(const SerialLineSettings& settings)
{
    termios tio{};
    if (const int err = ErrorOf(::tcgetattr(fd_.Get(), &tio)); err != 0)
        return err;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL; // CLOCAL: opening never waits for a carrier
    // Without CLOCAL the driver hangs the terminal up when the carrier drops;
    // the reads then see the hang-up (LoseDevice).
    if (settings.watchCarrier)
        tio.c_cflag &= ~CLOCAL;
    if (settings.rtsCtsFlowControl)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, BaudConstant(settings.baudRate));
    ::cfsetospeed(&tio, BaudConstant(settings.baudRate));
    return ErrorOf(::tcsetattr(fd_.Get(), TCSANOW, &tio));
}

void SerialComm::RaiseDtr()
{
    int bits = TIOCM_DTR;
    modemLinesSupported_ = ::ioctl(fd_.Get(), TIOCMBIS, &bits) == 0;
}

void SerialComm::ReadLineCounters(bool updateEvents)
{
    serial_icounter_struct now{};
    if (::ioctl(fd_.Get(), TIOCGICOUNT, &now) != 0) {
        countersSupported_ = false;
        return;
    }
    if (updateEvents && countersSupported_) {
        if (now.buf_overrun != counters_.bufOverrun)
            pendingEvents_ |= sleInputOverflow;
        if (now.overrun != counters_.overrun)
            pendingEvents_ |= sleOverrun;
        if (now.parity != counters_.parity)
            pendingEvents_ |= sleParity;
        if (now.frame != counters_.frame)
            pendingEvents_ |= sleFraming;
        if (now.brk != counters_.brk)
            pendingEvents_ |= sleBreak;
    }
    counters_ = {now.frame, now.overrun, now.parity, now.brk, now.buf_overrun};
    countersSupported_ = true;
}

void SerialComm::Close()
{
    if (!IsOpen())
        return;
    // The exclusive flag belongs to the terminal, not to the descriptor: clear
    // it, or a terminal that someone else keeps open could never be reopened.
    ::ioctl(fd_.Get(), TIOCNXCL);
    fd_.Reset();
    readBuf_.clear();
    readPos_ = 0;
    writeBuf_.clear();
    modemLinesSupported_ = false;
    countersSupported_ = false;
    pendingEvents_ = 0;
}

void SerialComm::LoseDevice(int err)
{
    lostErrno_ = err;
    Close();
    if (receiveWatcher_)
        receiveWatcher_({});
}

void SerialComm::HangUp()
{
    if (!IsOpen())
        return;
    int bits = TIOCM_DTR;
    ::ioctl(fd_.Get(), TIOCMBIC, &bits); // refused by a pseudo-terminal: closing is what counts there
    lostErrno_ = EIO;
    Close();
}

// What the errno of a failed read or write means to its caller: "nothing
// now" is no failure, and a device that went away closes the line.
int SerialComm::TransferFailure(int err)
{
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
        return 0;
    if (IsDeviceGoneErrno(err))
        LoseDevice(err);
    return err;
}

// With VMIN=VTIME=0 a read of 0 means "nothing yet", except on a terminal
// that has been hung up, which poll() reports.
int SerialComm::CheckHangUp()
{
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return 0;
    LoseDevice(EIO);
    return EIO;
}

int SerialComm::FillReadBuffer()
{
    readBuf_.erase(readBuf_.begin(), readBuf_.begin() + static_cast<std::ptrdiff_t>(readPos_));
    readPos_ = 0;
    const size_t room =
        std::max<size_t>(settings_.readBufferSize, 1) - std::min(readBuf_.size(), settings_.readBufferSize);
    if (room == 0)
        return 0;
    const size_t old = readBuf_.size();
    readBuf_.resize(old + room);
    const ssize_t n = ::read(fd_.Get(), readBuf_.data() + old, room);
    const int err = n < 0 ? errno : 0;
    readBuf_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (countersSupported_)
        ReadLineCounters(true);
    if (n > 0) {
        if (receiveWatcher_)
            receiveWatcher_(std::span(readBuf_).subspan(old));
        return 0;
    }
    if (n < 0)
        return TransferFailure(err);
    return CheckHangUp();
}

size_t SerialComm::InputAvailable()
{
    if (!IsOpen())
        return 0;
    if (readPos_ == readBuf_.size())
        FillReadBuffer();
    return IsOpen() ? readBuf_.size() - readPos_ : 0;
}

SerialByteResult SerialComm::ReadByte(uint8_t& byte)
{
    if (!IsOpen())
        return {};
    if (readPos_ == readBuf_.size()) {
        if (const int err = FillReadBuffer(); err != 0)
            return {false, err};
        if (readPos_ == readBuf_.size())
            return {};
    }
    byte = readBuf_[readPos_++];
    return {true, 0};
}

SerialByteResult SerialComm::WriteByte(uint8_t byte)
{
    if (!IsOpen() || OutputFree() == 0)
        return {};
    writeBuf_.push_back(byte);
    // A full buffer goes to the driver at once; a partial one when pushed, so
    // that a frame leaves in one write.
    return {true, OutputFree() == 0 ? PushOutput() : 0};
}

size_t SerialComm::OutputFree() const
{
    if (!IsOpen())
        return settings_.writeBufferSize;
    return settings_.writeBufferSize - std::min(writeBuf_.size(), settings_.writeBufferSize);
}

int SerialComm::PushOutput()
{
    if (!IsOpen() || writeBuf_.empty())
        return 0;
    const ssize_t n = ::write(fd_.Get(), writeBuf_.data(), writeBuf_.size());
    if (n < 0)
        return TransferFailure(errno);
    writeBuf_.erase(writeBuf_.begin(), writeBuf_.begin() + n);
    return 0;
}

size_t SerialComm::OutputQueued() const
{
    if (!IsOpen())
        return 0;
    int driverQueued = 0;
    if (::ioctl(fd_.Get(), TIOCOUTQ, &driverQueued) != 0)
        driverQueued = 0;
    return writeBuf_.size() + static_cast<size_t>(std::max(driverQueued, 0));
}

void SerialComm::PurgeInput()
{
    if (!IsOpen())
        return;
    ::tcflush(fd_.Get(), TCIFLUSH);
    readBuf_.clear();
    readPos_ = 0;
}

void SerialComm::PurgeOutput()
{
    if (!IsOpen())
        return;
    ::tcflush(fd_.Get(), TCOFLUSH);
    writeBuf_.clear();
}

uint32_t SerialComm::TakeLineEvents()
{
    return std::exchange(pendingEvents_, 0u);
}

} // namespace krt
