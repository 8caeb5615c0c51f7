#include "link/DtuSerialLinePort.h"

#include <sys/poll.h>

#include <algorithm>

#include "link/Dtuconst.h"
#include "link/EventPump.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/ComPorts.h"

namespace krt {

namespace {

// Comm error mask bits beyond the receive conditions of SerialLineEvent.
constexpr uint32_t CeTxFull = 0x0100;
constexpr uint32_t CeIoError = 0x0400;
constexpr uint32_t CeMode = 0x8000;

// The line condition of each single bit of a comm error mask, lowest code first.
struct TzLineEventCode {
    uint32_t bit;
    uint16_t code;
};
constexpr TzLineEventCode LineEventCodes[] = {
    {sleOverrun, dlcBufferOverrun}, {sleInputOverflow, dlcReceiverOverrun},
    {sleParity, dlcParityError},    {sleFraming, dlcFramingError},
    {CeMode, dlcDsrWaitTimeOut},    {CeTxFull, dlcTransmitQueueFull},
    {sleBreak, dlcBreak},           {CeIoError, 1117},
};

// An operating-system error n reads as 4000 + n through LineError; 4000
// itself means the call succeeded.
uint16_t OsErrorLineCode(int err)
{
    return static_cast<uint16_t>(OsErrorBase + err);
}

} // namespace

TzDtuSerialLinePort::TzDtuSerialLinePort(const TzSerialPortProfile& Profile)
    : TzDtuPort(Profile.kind), FProfile(Profile)
{
    ClearLineError();
}

TzDtuSerialLinePort::~TzDtuSerialLinePort()
{
    FCommPort.Close();
}

void TzDtuSerialLinePort::SetComNumber(uint16_t Value)
{
    if (Value <= 100) {
        FComNumber = Value;
        return;
    }
    FComNumber = FProfile.comNumberRule == TzComNumberRule::LessOneHundred ? Value - 100 : Value % 100;
}

void TzDtuSerialLinePort::SetOpen(bool Value)
{
    if (Value == Open())
        return;
    if (!Value) {
        FCommPort.Close();
        ClearLineError();
        return;
    }
    FDeviceName = ComPortDevicePath(ApplicationDirectory(), FComNumber);
    if (const int err = FCommPort.Open(FDeviceName, FSettings); err != 0) {
        NoteCallResult(err);
        FProfile.raiseOpenError(FComNumber, FDeviceName, err);
    }
    ClearLineError();
}

void TzDtuSerialLinePort::SetCommonOpenParms()
{
    FSettings.baudRate = 19200;
    // DTR on and the RTS/CTS handshake. Linux has no DSR flow control and no
    // DSR sensitivity, and its tty layer sets its own input flow marks; those
    // settings have no stand-in.
    FSettings.dtrOn = true;
    FSettings.rtsCtsFlowControl = true;
    FSettings.readBufferSize = BufferSize;
    FSettings.writeBufferSize = BufferSize;
    NoteCallResult(Open() ? FCommPort.Configure(FSettings) : 0);
}

bool TzDtuSerialLinePort::CharReady()
{
    if (!Open())
        return false;
    const bool ready = FCommPort.InputAvailable() > 0;
    if (const uint32_t events = FCommPort.TakeLineEvents())
        CommErrorEvent(events);
    return ready;
}

uint8_t TzDtuSerialLinePort::GetChar()
{
    if (!Open())
        return 0;
    uint8_t byte = 0;
    const SerialByteResult read = FCommPort.ReadByte(byte);
    if (read)
        return byte;
    NoteCallResult(read.error);
    return 0;
}

void TzDtuSerialLinePort::PutChar(uint8_t AChar)
{
    if (!Open())
        return;
    if (OutBuffFree() == 0 && !WaitForOutputRoom()) {
        if (Open())
            FLineError = dlcTransmitQueueFull; // the byte is not sent
        return;
    }
    if (!Open())
        return; // the device went away while the buffer was pushed
    NoteCallResult(FCommPort.WriteByte(AChar).error);
}

TzEventPump& TzDtuSerialLinePort::EventPump() const
{
    return FEventPump ? *FEventPump : DefaultEventPump();
}

TzTickClock& TzDtuSerialLinePort::Clock() const
{
    return FClock ? *FClock : TickClock();
}

// True once the line has taken bytes from the full output buffer; false when
// the write time-out passes first or the line closes.
bool TzDtuSerialLinePort::WaitForOutputRoom()
{
    const uint32_t startMs = Clock().NowMs();
    for (uint32_t elapsedMs = 0; elapsedMs < WriteTimeOutMs; elapsedMs = Clock().NowMs() - startMs) {
        EventPump().WaitFor(FCommPort.Fd(), POLLOUT, WriteTimeOutMs - elapsedMs);
        const bool room = Open() && OutBuffFree() > 0;
        if (!Open())
            return false; // an event closed the port, or the device went away
        if (room)
            return true;
    }
    return false;
}

uint16_t TzDtuSerialLinePort::OutBuffFree()
{
    if (!Open())
        return BufferSize;
    // A full buffer may have drained into the driver since it was last pushed.
    if (FCommPort.OutputFree() == 0)
        NoteCallFailure(FCommPort.PushOutput());
    return static_cast<uint16_t>(FCommPort.OutputFree());
}

uint16_t TzDtuSerialLinePort::OutBuffUsed()
{
    if (!Open())
        return 0;
    NoteCallFailure(FCommPort.PushOutput());
    return static_cast<uint16_t>(std::min<size_t>(FCommPort.OutputQueued(), 0xFFFF));
}

void TzDtuSerialLinePort::FlushInBuffer()
{
    if (Open())
        FCommPort.PurgeInput();
}

void TzDtuSerialLinePort::FlushOutBuffer()
{
    if (Open())
        FCommPort.PurgeOutput();
}

void TzDtuSerialLinePort::CommErrorEvent(uint32_t Errors)
{
    const auto single = std::find_if(std::begin(LineEventCodes), std::end(LineEventCodes),
                                     [Errors](const TzLineEventCode& c) { return c.bit == Errors; });
    if (single != std::end(LineEventCodes)) {
        FLineError = single->code;
        return;
    }
    const auto lowest = std::find_if(std::begin(LineEventCodes), std::end(LineEventCodes),
                                     [Errors](const TzLineEventCode& c) { return (c.bit & Errors) != 0; });
    const bool readLowest = FProfile.combinedLineEvents == TzCombinedLineEvents::ReadAsLowestCode;
    FLineError = readLowest && lowest != std::end(LineEventCodes) ? lowest->code : uint16_t{dlcNone};
}

void TzDtuSerialLinePort::NoteCallResult(int err)
{
    if (FProfile.reportsOsErrors)
        FLineError = OsErrorLineCode(err);
}

void TzDtuSerialLinePort::NoteCallFailure(int err)
{
    if (err != 0)
        NoteCallResult(err);
}

void TzDtuSerialLinePort::ClearLineError()
{
    FLineError = FProfile.reportsOsErrors ? OsErrorLineCode(0) : uint16_t{dlcNone};
}

} // namespace krt
