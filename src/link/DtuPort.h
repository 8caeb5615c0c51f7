#pragma once
// Byte ports: the lowest layer of the device link. A port opens one COM port
// with the downloader's line settings, moves single bytes, tells how much
// room its output buffer has and reports line trouble as a number. The
// packet I/O device sees only TzDtuPort.

#include <cstdint>

namespace krt {

enum TuDtuPortKindType { dtptUnknown = 0, dtptSerial = 1, dtptUsbCom = 2 };

// Comm numbers 1..100 are serial ports COM1..COM100, 101..200 USB virtual
// COM ports COM(n-100); anything else is unknown.
TuDtuPortKindType GetDtuPortKind(int CommNo);

// Line condition codes read through LineError. TzDtuUsbTmsComPort also
// reports 4000 + errno of its last call there (4000: the call succeeded).
enum TuDtuLineCondition : uint16_t {
    dlcNone = 0,
    dlcBufferOverrun = 1,
    dlcReceiverOverrun = 2,
    dlcParityError = 3,
    dlcFramingError = 4,
    dlcCtsWaitTimeOut = 5,
    dlcDsrWaitTimeOut = 6,
    dlcRlsdWaitTimeOut = 7,
    dlcTransmitQueueFull = 8,
    dlcBreak = 9,
};

class TzDtuPort {
public:
    virtual ~TzDtuPort() = default;
    TzDtuPort(const TzDtuPort&) = delete;
    TzDtuPort& operator=(const TzDtuPort&) = delete;

    TuDtuPortKindType DtuPortKind() const { return FDtuPortKind; }

    virtual uint16_t ComNumber() const = 0;
    virtual void SetComNumber(uint16_t Value) = 0;
    virtual bool Open() const = 0;
    virtual void SetOpen(bool Value) = 0;
    virtual uint16_t LineError() const = 0;
    virtual uint16_t OutBuffFree() = 0;
    virtual uint16_t OutBuffUsed() = 0;
    virtual void SetTapiMode(bool Value) = 0;
    virtual bool CharReady() = 0;
    virtual uint8_t GetChar() = 0;
    virtual void PutChar(uint8_t AChar) = 0;
    virtual void SetCommonOpenParms() = 0;
    virtual void FlushInBuffer() = 0;
    virtual void FlushOutBuffer() = 0;
    // The descriptor a wait blocks on (readable: a byte came; writable: room
    // to send); -1 while closed.
    virtual int WaitHandle() const = 0;
    // The device went away while open (unplugged, far end gone); the port
    // then reads as closed.
    virtual bool DeviceLost() const { return false; }

protected:
    explicit TzDtuPort(TuDtuPortKindType Kind) : FDtuPortKind(Kind) {}

    TuDtuPortKindType FDtuPortKind;
};

} // namespace krt
