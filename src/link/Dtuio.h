#pragma once
// TzSSIoDevice: the packet I/O device. It owns the byte port of one
// downloader connection and moves whole packets over it: a send byte by byte
// within the port's output buffer and a stall time-out, then a wait until
// the bytes have left; a receive byte by byte under a first-character and
// an inter-character time-out until the receive packet declares itself
// complete. It maps line conditions to link error codes and keeps
// consecutive commands apart by the command spacing.
//
// Its time-outs and spacing are the settings of the connection, read through
// a reference to the owner's value (the device API's), so that every change
// the owner makes applies to the next wait and no other connection sees it.
//
// Every wait goes through the event pump: it blocks on the port, the next
// deadline or a user-interface event, runs pending events, and then the
// loop re-checks the abort flag. Events may start other operations; the
// busy flags turn a send, receive or open started that way into an exception
// instead of interleaving bytes.
//
// Between waits the loops give the event loop a turn at most every
// EventTurnMs: a receive takes every byte the port has ready in one pass
// (a running event loop costs a system call or more per turn, far more than
// a byte), and a reply that streams in without a pause still lets events,
// and with them an abort, in that often.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/DtuPort.h"
#include "link/DtuSettings.h"
#include "link/Dtuconst.h"

namespace krt {

class SerialComm;
class TzDtuTrace;
class TzEventPump;
class TzPacket;
class TzQWBRecvPacket;
class TzTickClock;
class TzUserAbort;

// Time-outs of the link are counted in ticks of 55 ms: a time-out of T ticks
// started at tick counter S has expired once the counter exceeds S + T.
class TzTickTimeOut {
public:
    void Start(TzTickClock& clock, int32_t ticks);
    bool Expired(TzTickClock& clock) const;
    // Milliseconds until Expired turns true (0 when it already is).
    uint32_t RemainingMs(TzTickClock& clock) const;

private:
    uint32_t startMs_ = 0;
    uint32_t expiresAfterMs_ = 0; // counted from startMs_
};

class TzSSIoDevice {
public:
    // Makes the byte port of an open; tests give ports of their own.
    using PortFactory = std::function<std::unique_ptr<TzDtuPort>(TuDtuPortKindType Kind)>;

    // A send that finds no room in the output buffer, or output that does not
    // drain, for this many ticks fails with 1000.
    static constexpr int32_t SendStallTimeOutTicks = 108;
    // Longest stretch without an event turn while bytes keep moving.
    static constexpr uint32_t EventTurnMs = 5;

    // Settings must outlive the device.
    explicit TzSSIoDevice(const TzLinkSettings& Settings);
    ~TzSSIoDevice();
    TzSSIoDevice(const TzSSIoDevice&) = delete;
    TzSSIoDevice& operator=(const TzSSIoDevice&) = delete;

    uint16_t CommNo() const { return FCommNo; }
    // Only while closed; 1..200.
    void SetCommNo(uint16_t Value);
    TuDtuPortKindType DtuPortKind() const { return FDtuPortKind; }
    bool Open() const;
    void SetOpen(bool Value);
    void OpenCommPort();
    void Close();
    bool Communicating() const { return FSending || FReceiving; }

    TzDtuTrace* DTUTrace() const { return FDTUTrace; }
    void SetDTUTrace(TzDtuTrace* Trace) { FDTUTrace = Trace; }
    TzUserAbort* UserAbort() const { return FUserAbort; }
    void SetUserAbort(TzUserAbort* Abort) { FUserAbort = Abort; }

    const TzLinkSettings& Settings() const { return FSettings; }

    // Each returns true exactly when it ends with vCommError = 0.
    bool SendPacket(const TzPacket& Pk, TzCommError& vCommError);
    // Waits FirstCharRecvTimeOutTicks of the settings for the first byte.
    bool RecvPacket(TzQWBRecvPacket& Pk, TzCommError& vCommError);
    // Waits the given ticks for the first byte instead (a reply that takes
    // the downloader longer to prepare).
    bool RecvPacket(TzQWBRecvPacket& Pk, TzCommError& vCommError, int32_t FirstCharRecvTimeOutTicks);
    bool InterCommandDelay(TzCommError& vCommError);
    bool PauseMilSec(uint32_t MiniSecond, TzCommError& vCommError);
    bool HasALineError(TzCommError& vCommError);
    // The link error code of line condition L on a port of the given kind.
    static TzCommError MapLineError(TuDtuPortKindType Kind, uint16_t L);

    bool FlushInBuffer();
    bool FlushOutBuffer();
    bool FlushBuffers();
    bool Connected();

    // Gives the modem line a serial port of its own (not opened here).
    SerialComm& OpenForTapiAccess();
    void SetPortTapiCommonOpenParms(SerialComm& AFCPort);
    bool UsingTapi() const { return FUsingTapi; }

    // The byte port, nullptr while closed.
    TzDtuPort* DtuPort() const { return FDtuPort.get(); }
    // Where the loops wait; the process-wide pump unless set.
    void SetEventPump(TzEventPump* Pump) { FEventPump = Pump; }
    TzEventPump& EventPump() const;
    // The millisecond clock; the process-wide one unless set.
    void SetClock(TzTickClock* Clock) { FClock = Clock; }
    TzTickClock& Clock() const;
    void SetPortFactory(PortFactory Factory) { FPortFactory = std::move(Factory); }
    // The clock at the end of the last send or receive (0: none yet).
    uint32_t BeforeSendTicksCounter() const { return FBeforeSendTicksCounter; }

private:
    void CheckReentrancy(const char* Routine) const;
    void RequireOpen() const;
    void DropPort();
    bool AbortTest(TzCommError& vCommError) const;
    // Whether EventTurnMs have passed since the last wait or event turn (or a
    // loop has just started).
    bool EventTurnDue();
    void GiveEventsATurn();
    void NoteEventTurn();
    // The checks at the top of every loop pass: events when due, abort, port closed.
    bool LoopPassFails(TzCommError& vCommError);
    // The line error test inside a loop: a port that went away under way is
    // 1045 there, not a misuse.
    bool LoopLineErrorFails(TzCommError& vCommError);
    bool SendLoop(const TzPacket& Pk, TzCommError& vCommError);
    bool DrainWait(TzCommError& vCommError);
    bool RecvLoop(TzQWBRecvPacket& Pk, TzCommError& vCommError, int32_t FirstCharRecvTimeOutTicks);
    // Takes the bytes the port has ready until the packet is complete, the
    // line reports trouble or an event turn is due; true when it took any.
    bool TakeReadyBytes(TzQWBRecvPacket& Pk);
    void WaitOnPort(short pollEvents, uint32_t timeoutMs);
    void IOLog(const std::string& Line) const;

    const TzLinkSettings& FSettings;
    std::unique_ptr<TzDtuPort> FDtuPort;
    TuDtuPortKindType FDtuPortKind = dtptUnknown;
    uint16_t FCommNo = 0;
    bool FSending = false;
    bool FReceiving = false;
    bool FUsingTapi = false;
    TzDtuTrace* FDTUTrace = nullptr;
    TzUserAbort* FUserAbort = nullptr;
    uint32_t FBeforeSendTicksCounter = 0;
    std::optional<uint32_t> FLastEventTurnMs; // none: the loop has not given one yet
    TzEventPump* FEventPump = nullptr;
    TzTickClock* FClock = nullptr;
    PortFactory FPortFactory;
};

} // namespace krt
