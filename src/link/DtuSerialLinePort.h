#pragma once
// TzDtuSerialLinePort: the byte port over a serial line that both downloader
// ports are. Their profile carries what sets them apart (how a COM number
// above 100 reads, whether LineError also carries operating-system errors,
// how several line conditions at once read, how a failed open is raised);
// line settings, buffers, byte moves and a full output buffer behave the
// same for both.

#include <cstdint>
#include <string>

#include "link/DtuPort.h"
#include "platform/SerialComm.h"

namespace krt {

class TzEventPump;
class TzTickClock;

// How a COM number above 100 becomes the number in use.
enum class TzComNumberRule {
    LessOneHundred,   // 105 -> 5, 200 -> 100
    ModuloOneHundred, // 105 -> 5, 200 -> 0
};

// What LineError reads after a line event that reports several conditions.
enum class TzCombinedLineEvents {
    ReadAsNone,       // 0, as the downloader's own port has always reported them
    ReadAsLowestCode, // the lowest code among them, so that none goes unnoticed
};

struct TzSerialPortProfile {
    TuDtuPortKindType kind;
    TzComNumberRule comNumberRule;
    // LineError also reads 4000 + the errno of the port's last call on the
    // line (4000: that call succeeded).
    bool reportsOsErrors;
    TzCombinedLineEvents combinedLineEvents;
    // Raises the exception a failed open is reported with; err is the errno
    // of the step that failed.
    [[noreturn]] void (*raiseOpenError)(uint16_t comNumber, const std::string& devicePath, int err);
};

class TzDtuSerialLinePort : public TzDtuPort {
public:
    static constexpr uint16_t BufferSize = 4096;
    // How long PutChar waits for the line to make room in a full output buffer.
    static constexpr uint32_t WriteTimeOutMs = 100;

    explicit TzDtuSerialLinePort(const TzSerialPortProfile& Profile);
    ~TzDtuSerialLinePort() override;

    uint16_t ComNumber() const override { return FComNumber; }
    void SetComNumber(uint16_t Value) override;
    bool Open() const override { return FCommPort.IsOpen(); }
    // The device comes from the COM port table; a failed open raises through
    // the profile.
    void SetOpen(bool Value) override;
    uint16_t LineError() const override { return FLineError; }
    uint16_t OutBuffFree() override;
    uint16_t OutBuffUsed() override;
    // The modem code opens the line itself; the flag only tells that it does.
    void SetTapiMode(bool Value) override { FTapiMode = Value; }
    bool TapiMode() const { return FTapiMode; }
    bool CharReady() override;
    uint8_t GetChar() override;
    // A full output buffer is waited on, running events, for WriteTimeOutMs;
    // when it is still full the byte is not sent and LineError reads 8.
    void PutChar(uint8_t AChar) override;
    void SetCommonOpenParms() override;
    void FlushInBuffer() override;
    void FlushOutBuffer() override;
    int WaitHandle() const override { return FCommPort.Fd(); }
    bool DeviceLost() const override { return FCommPort.DeviceLost() != 0; }

    // A line event: the comm error mask (SerialLineEvent bits and the classic
    // output-full, I/O-error and mode bits) becomes the line condition.
    void CommErrorEvent(uint32_t Errors);

    // The device path of the last open (from the COM port table).
    const std::string& DeviceName() const { return FDeviceName; }
    SerialComm& CommPort() { return FCommPort; }
    // Where PutChar waits; the process-wide pump unless set.
    void SetEventPump(TzEventPump* Pump) { FEventPump = Pump; }
    // What the write time-out is measured by; the process-wide clock unless set.
    void SetClock(TzTickClock* Clock) { FClock = Clock; }

private:
    TzEventPump& EventPump() const;
    TzTickClock& Clock() const;
    bool WaitForOutputRoom();
    // The outcome of a call on the line, for a port whose LineError carries it.
    void NoteCallResult(int err);
    // A failure only: success leaves a line condition standing.
    void NoteCallFailure(int err);
    void ClearLineError();

    const TzSerialPortProfile FProfile;
    SerialComm FCommPort;
    SerialLineSettings FSettings;
    uint16_t FComNumber = 0;
    uint16_t FLineError = 0;
    bool FTapiMode = false;
    std::string FDeviceName;
    TzEventPump* FEventPump = nullptr;
    TzTickClock* FClock = nullptr;
};

} // namespace krt
