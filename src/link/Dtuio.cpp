/*
 * Moves whole packets over one downloader byte port. TzTickTimeOut turns tick time-outs into
 * millisecond deadlines. An open makes the port through the factory, and Close drops it again.
 * SendPacket and RecvPacket set a busy flag and run their loop. When they leave, even by an
 * exception, they clear the flag and stamp the end time that InterCommandDelay measures the
 * command spacing from. Each loop pass checks events, abort and closure, then moves bytes, then
 * checks the line, then waits through the event pump.
 */
#include "link/Dtuio.h"

#include <sys/poll.h>

#include <algorithm>

#include "link/DtuAbort.h"
#include "link/DtuSerialPort.h"
#include "link/DtuUsbTmsComPort.h"
#include "link/Dtupackt.h"
#include "link/Dtutrace.h"
#include "link/EventPump.h"
#include "platform/Clock.h"
#include "support/Language.h"

namespace krt {

namespace {

// Bytes per second on the line (19200 baud, 10 bits a byte): how long the
// output of a frame takes to leave.
constexpr uint32_t LineBytesPerSecond = 1920;

std::unique_ptr<TzDtuPort> MakeStandardPort(TuDtuPortKindType Kind)
{
    // Only the serial kind gets a serial port; every other kind gets a USB COM port.
    if (Kind == dtptSerial)
        return std::make_unique<TzDtuSerialPort>();
    return std::make_unique<TzDtuUsbTmsComPort>();
}

[[noreturn]] void RaiseIODeviceError(const std::string& Text)
{
    throw EzDTUIODeviceError(Text);
}

} // namespace

// --- TzTickTimeOut ---------------------------------------------------------

void TzTickTimeOut::Start(TzTickClock& clock, int32_t ticks)
{
    // With MsPerTick 55, take a start at 1000 ms (tick 18, 10 ms into it) and T = 2. Expiry is
    // 3·55 − 10 = 155 ms later, at 1155 ms, which is tick 21 = S + T + 1.
    startMs_ = clock.NowMs();
    // Negative ticks count as 0, which expires at the next tick boundary. A very large count is
    // capped at UINT32_MAX below.
    const uint64_t t = static_cast<uint64_t>(std::max<int32_t>(ticks, 0));
    // The counter exceeds S + T at the first millisecond of tick S + T + 1.
    const uint64_t expiry = (t + 1) * MsPerTick - startMs_ % MsPerTick;
    expiresAfterMs_ = static_cast<uint32_t>(std::min<uint64_t>(expiry, UINT32_MAX));
}

bool TzTickTimeOut::Expired(TzTickClock& clock) const
{
    // The elapsed time is taken modulo 2^32, so a wrap of the millisecond counter between Start
    // and this check still gives the right span.
    return static_cast<uint32_t>(clock.NowMs() - startMs_) >= expiresAfterMs_;
}

uint32_t TzTickTimeOut::RemainingMs(TzTickClock& clock) const
{
    const uint32_t elapsed = clock.NowMs() - startMs_;
    return elapsed >= expiresAfterMs_ ? 0 : expiresAfterMs_ - elapsed;
}

// --- set-up ------------------------------------------------------------------

TzSSIoDevice::TzSSIoDevice(const TzLinkSettings& Settings) : FSettings(Settings), FPortFactory(MakeStandardPort) {}

TzSSIoDevice::~TzSSIoDevice()
{
    Close();
}

TzEventPump& TzSSIoDevice::EventPump() const
{
    return FEventPump ? *FEventPump : DefaultEventPump();
}

TzTickClock& TzSSIoDevice::Clock() const
{
    return FClock ? *FClock : TickClock();
}

void TzSSIoDevice::SetCommNo(uint16_t Value)
{
    // Setting the current number is a no-op, even while the port is open.
    if (Value == FCommNo)
        return;
    if (Open())
        RaiseIODeviceError(Translate("Close Com Port before changing Comm Port Number"));
    // Checked before it is stored, so that a refused number never reaches an open.
    const TuDtuPortKindType kind = GetDtuPortKind(Value);
    if (kind == dtptUnknown)
        RaiseIODeviceError(Translate("Programming Error: Invalid Comm Port Number: ") + std::to_string(Value));
    FCommNo = Value;
    FDtuPortKind = kind;
}

bool TzSSIoDevice::Open() const
{
    return FDtuPort && FDtuPort->Open();
}

void TzSSIoDevice::SetOpen(bool Value)
{
    if (Value)
        OpenCommPort();
    else
        Close();
}

void TzSSIoDevice::OpenCommPort()
{
    CheckReentrancy("OpenCommPort");
    // An open port is kept as it is. Close then discards a port object that is no longer open,
    // such as one whose device was lost.
    if (Open())
        return;
    Close();
    FDtuPort = FPortFactory(dtptUsbCom);
    FDtuPortKind = dtptUsbCom;
    if (FCommNo == 0)
        RaiseIODeviceError(Translate("ComPort Number not Set"));
    FDtuPort->SetComNumber(FCommNo);
    FDtuPort->SetTapiMode(false);
    FDtuPort->SetCommonOpenParms();
    // A fresh port starts with no send or receive in progress.
    FSending = FReceiving = false;
    FUsingTapi = false;
    FDtuPort->SetOpen(true);
}

void TzSSIoDevice::Close()
{
    if (!FDtuPort)
        return;
    // The port is closed only if it is open, but DropPort always runs, so FDtuPort is null
    // afterwards.
    if (FDtuPort->Open())
        FDtuPort->SetOpen(false);
    DropPort();
}

void TzSSIoDevice::DropPort()
{
    FSending = FReceiving = false;
    FDtuPort->SetTapiMode(false);
    FUsingTapi = false;
    FDtuPort.reset();
}

SerialComm& TzSSIoDevice::OpenForTapiAccess()
{
    CheckReentrancy("OpenForTapiAccess");
    Close();
    auto port = std::make_unique<TzDtuSerialPort>();
    // The reference is taken before the move. Moving the unique_ptr leaves the port object in
    // place, so the returned line stays valid until the port is dropped.
    SerialComm& line = port->ApdComPort();
    FDtuPort = std::move(port);
    FDtuPortKind = dtptSerial;
    // A TAPI port is tied to no COM number.
    FCommNo = 0;
    FUsingTapi = true;
    FDtuPort->SetTapiMode(true);
    FDtuPort->SetCommonOpenParms();
    FSending = FReceiving = false;
    return line;
}

void TzSSIoDevice::SetPortTapiCommonOpenParms(SerialComm& AFCPort)
{
    auto* serial = dynamic_cast<TzDtuSerialPort*>(FDtuPort.get());
    if (!serial)
        RaiseIODeviceError(
            Translate("Programming Error: Tapi Access - For Setting Port Parms, DtuPort must be serial Port"));
    // Refuses a line that is not the one belonging to the current serial port.
    if (&serial->ApdComPort() != &AFCPort)
        RaiseIODeviceError(Translate("Programming Error: Tapi Access - For Setting Port Parms, Port Mismatch"));
    serial->SetCommonOpenParms();
    FSending = FReceiving = false;
}

// --- checks ------------------------------------------------------------------

void TzSSIoDevice::CheckReentrancy(const char* Routine) const
{
    // The busy flags, set by SendPacket and RecvPacket, make a call started from an event handler
    // inside their waits raise an exception instead of interleaving bytes.
    if (FSending || FReceiving)
        RaiseIODeviceError(Translate("Operation : ") + Routine +
                           Translate(" not allowed reentrantly while sending or receiving"));
}

void TzSSIoDevice::RequireOpen() const
{
    // A port whose device went away under way is a communication failure
    // (1045, found by the loops), not a misuse.
    if (Open() || (FDtuPort && FDtuPort->DeviceLost()))
        return;
    RaiseIODeviceError(Translate("DTU I/O port not Open"));
}

bool TzSSIoDevice::AbortTest(TzCommError& vCommError) const
{
    if (FUserAbort && FUserAbort->Aborted()) {
        vCommError = UserAbortError;
        return true;
    }
    return false;
}

bool TzSSIoDevice::EventTurnDue()
{
    // The loops reset FLastEventTurnMs at their start, so their first pass always gives events a
    // turn.
    return !FLastEventTurnMs || Clock().NowMs() - *FLastEventTurnMs >= EventTurnMs;
}

void TzSSIoDevice::NoteEventTurn()
{
    FLastEventTurnMs = Clock().NowMs();
}

void TzSSIoDevice::GiveEventsATurn()
{
    EventPump().ProcessPendingEvents();
    NoteEventTurn();
}

bool TzSSIoDevice::LoopPassFails(TzCommError& vCommError)
{
    // Events run before the abort test, so an abort set by an event handler is seen in the same
    // pass.
    if (EventTurnDue())
        GiveEventsATurn();
    if (AbortTest(vCommError))
        return true;
    if (!Open()) {
        vCommError = ComPortClosedUnexpectedly;
        return true;
    }
    return false;
}

bool TzSSIoDevice::LoopLineErrorFails(TzCommError& vCommError)
{
    if (!Open()) {
        vCommError = ComPortClosedUnexpectedly;
        return true;
    }
    return HasALineError(vCommError);
}

TzCommError TzSSIoDevice::MapLineError(TuDtuPortKindType Kind, uint16_t L)
{
    // Line conditions 1..8 map in order onto 1004..1011; for example, 3 gives 1006, the parity
    // error.
    if (L >= 1 && L <= 8)
        return static_cast<TzCommError>(CommBufferOverrun + L - 1); // 1004..1011
    // Conditions 9..3999 have no code of their own and give 1012.
    if (L < OsErrorBase)
        return L == 0 ? NoCommError : UnknownLineError;
    if (Kind != dtptUsbCom)
        return UnknownLineError;
    // Only a USB COM port passes system errors through: 4000 means no error, and 4005 stays 4005
    // (errno 5).
    return L == OsErrorBase ? NoCommError : static_cast<TzCommError>(L);
}

bool TzSSIoDevice::HasALineError(TzCommError& vCommError)
{
    vCommError = NoCommError;
    const uint16_t L = FDtuPort ? FDtuPort->LineError() : 0;
    if (L == 0) {
        // With no line condition, a port that is closed and not lost still raises the misuse
        // exception.
        RequireOpen();
        return false;
    }
    vCommError = MapLineError(FDtuPortKind, L);
    return vCommError != NoCommError;
}

void TzSSIoDevice::WaitOnPort(short pollEvents, uint32_t timeoutMs)
{
    // Without a port there is no handle, so only the time limit or an event ends the wait.
    EventPump().WaitFor(FDtuPort ? FDtuPort->WaitHandle() : -1, pollEvents, timeoutMs);
    NoteEventTurn(); // a wait runs the pending events
}

void TzSSIoDevice::IOLog(const std::string& Line) const
{
    if (FDTUTrace)
        FDTUTrace->DTUIOLog(Line);
}

// --- send --------------------------------------------------------------------

bool TzSSIoDevice::SendPacket(const TzPacket& Pk, TzCommError& vCommError)
{
    CheckReentrancy("SendPacket");
    FSending = true;
    struct Done {
        TzSSIoDevice& d;
        // Runs on return and on exception alike. It frees the device for the next operation and
        // stamps the time InterCommandDelay counts from.
        ~Done()
        {
            d.FSending = false;
            d.FBeforeSendTicksCounter = d.Clock().NowMs();
        }
    } done{*this};
    return SendLoop(Pk, vCommError);
}

bool TzSSIoDevice::SendLoop(const TzPacket& Pk, TzCommError& vCommError)
{
    vCommError = NoCommError;
    RequireOpen();
    if (Pk.Count() == 0)
        RaiseIODeviceError(Translate("an empty packet was requested to be sent"));
    // Gives events a turn on the first pass.
    FLastEventTurnMs.reset();
    int32_t i = 0;
    bool stalled = false;
    TzTickTimeOut stall;
    for (;;) {
        if (LoopPassFails(vCommError))
            return false;
        // The stall timer starts on the first pass that finds no room. Any byte written clears
        // stalled, so the next stall gets a full SendStallTimeOutTicks again.
        const bool room = FDtuPort->OutBuffFree() >= 1;
        if (room) {
            FDtuPort->PutChar(Pk.Get(i++));
            stalled = false;
        } else {
            if (!stalled)
                stall.Start(Clock(), SendStallTimeOutTicks);
            stalled = true;
            if (stall.Expired(Clock())) {
                vCommError = SendPacketTimeOut;
                break;
            }
        }
        if (LoopLineErrorFails(vCommError))
            break;
        // After the last byte the loop ends, and DrainWait then waits until the output has left.
        if (i >= Pk.Count())
            break;
        // With room the loop goes straight on to the next byte. Without room it waits for the port
        // to become writable, bounded by the rest of the stall time.
        if (!room)
            WaitOnPort(POLLOUT, stall.RemainingMs(Clock()));
    }
    if (vCommError == NoCommError)
        DrainWait(vCommError);
    return vCommError == NoCommError;
}

bool TzSSIoDevice::DrainWait(TzCommError& vCommError)
{
    vCommError = NoCommError;
    RequireOpen();
    uint16_t last = FDtuPort->OutBuffUsed();
    bool stalled = false;
    TzTickTimeOut stall;
    for (;;) {
        if (LoopPassFails(vCommError))
            return false;
        const uint16_t used = FDtuPort->OutBuffUsed();
        if (used == 0)
            return true;
        // A stall here means the queued count has not changed. Any drop restarts the time-out, so
        // slow but steady output never fails.
        if (used == last) {
            if (!stalled)
                stall.Start(Clock(), SendStallTimeOutTicks);
            stalled = true;
            if (stall.Expired(Clock())) {
                vCommError = SendPacketTimeOut;
                return false;
            }
        } else {
            last = used;
            stalled = false;
        }
        if (LoopLineErrorFails(vCommError))
            return false;
        // No event says "the output has left": wait about as long as the line
        // needs for what is queued, then look again.
        const uint32_t lineMs = used * 1000u / LineBytesPerSecond + 1;
        const uint32_t limitMs = stalled ? std::min(lineMs, stall.RemainingMs(Clock())) : lineMs;
        // No poll events are asked for, so only the time limit or a user-interface event ends the
        // wait.
        WaitOnPort(0, limitMs);
    }
}

// --- receive -----------------------------------------------------------------

bool TzSSIoDevice::RecvPacket(TzQWBRecvPacket& Pk, TzCommError& vCommError)
{
    return RecvPacket(Pk, vCommError, FSettings.FirstCharRecvTimeOutTicks);
}

bool TzSSIoDevice::RecvPacket(TzQWBRecvPacket& Pk, TzCommError& vCommError, int32_t FirstCharRecvTimeOutTicks)
{
    CheckReentrancy("RecvPacket");
    FReceiving = true;
    struct Done {
        TzSSIoDevice& d;
        ~Done()
        {
            d.FBeforeSendTicksCounter = d.Clock().NowMs();
            d.FReceiving = false;
        }
    } done{*this};
    return RecvLoop(Pk, vCommError, FirstCharRecvTimeOutTicks);
}

bool TzSSIoDevice::RecvLoop(TzQWBRecvPacket& Pk, TzCommError& vCommError, int32_t FirstCharRecvTimeOutTicks)
{
    vCommError = NoCommError;
    RequireOpen();
    Pk.Clear();
    FLastEventTurnMs.reset();
    TzTickTimeOut timeout;
    // Until the first byte the time-out is the first-character one. After that, each pause in the
    // stream starts the inter-character time-out once (gapTimed), and every byte clears it again.
    timeout.Start(Clock(), FirstCharRecvTimeOutTicks);
    bool waitingFirst = true;
    bool gapTimed = false;
    for (;;) {
        if (LoopPassFails(vCommError))
            return false;
        const bool gotByte = TakeReadyBytes(Pk);
        if (gotByte) {
            waitingFirst = false;
            gapTimed = false;
        } else {
            if (!waitingFirst && !gapTimed) {
                timeout.Start(Clock(), FSettings.InterCharRecvTimeOutTicks);
                gapTimed = true;
            }
            if (timeout.Expired(Clock())) {
                // Choosing the code by phase tells "no reply at all" (1040) apart from "reply cut
                // off" (1001).
                vCommError = waitingFirst ? CeFirstCharRecvPacketTimeOut : RecvPacketTimeOut;
                return false;
            }
        }
        if (LoopLineErrorFails(vCommError))
            return false;
        // This is checked after the line test, so a line error found with the last byte wins. The
        // packet's own error, such as a CRC or length fault, becomes the result.
        if (Pk.PacketComplete()) {
            if (Pk.PacketError())
                vCommError = Pk.ErrorNo();
            return vCommError == NoCommError;
        }
        if (!gotByte)
            WaitOnPort(POLLIN, timeout.RemainingMs(Clock()));
    }
}

bool TzSSIoDevice::TakeReadyBytes(TzQWBRecvPacket& Pk)
{
    // Reading the clock costs more than taking a byte: look at it once per
    // this many bytes only.
    constexpr uint32_t BytesPerClockRead = 64;
    TzCommError lineError = NoCommError;
    uint32_t taken = 0;
    while (FDtuPort->CharReady()) {
        Pk.AddByteToRecvData(FDtuPort->GetChar());
        ++taken;
        // The loop pass reports what ended the burst.
        if (Pk.PacketComplete() || LoopLineErrorFails(lineError))
            break;
        // Every 64th byte, the burst ends early when an event turn is due, so a stream without
        // pauses still lets events and aborts in.
        if (taken % BytesPerClockRead == 0 && EventTurnDue())
            break;
    }
    return taken > 0;
}

// --- spacing -----------------------------------------------------------------

bool TzSSIoDevice::InterCommandDelay(TzCommError& vCommError)
{
    const uint32_t spacingMs = FSettings.CommandSpacingMs;
    const uint32_t now = Clock().NowMs();
    // With no stamp yet, or a stamp later than now, the last end is set one full spacing back.
    // With spacing 100 at now = 5000, the stamp becomes 4900 and nothing pauses. At now = 50 the
    // stamp becomes 0, elapsed is 50, and the device pauses.
    if (FBeforeSendTicksCounter == 0 || FBeforeSendTicksCounter > now)
        FBeforeSendTicksCounter = now >= spacingMs ? now - spacingMs : 0;
    const uint32_t elapsed = now - FBeforeSendTicksCounter;
    const std::string numbers = std::to_string(elapsed) + " cctr : " + std::to_string(now) +
                                " Lcrt : " + std::to_string(FBeforeSendTicksCounter);
    if (elapsed >= spacingMs) {
        IOLog("No Pausing before send  pamt : " + numbers);
        vCommError = NoCommError;
        return true;
    }
    // A full spacing, not the rest of one.
    IOLog("Pausing before send  pamt : " + numbers);
    return PauseMilSec(spacingMs, vCommError);
}

bool TzSSIoDevice::PauseMilSec(uint32_t MiniSecond, TzCommError& vCommError)
{
    vCommError = NoCommError;
    uint32_t start = Clock().NowMs();
    for (;;) {
        if (AbortTest(vCommError))
            return false;
        EventPump().ProcessPendingEvents();
        const uint32_t now = Clock().NowMs();
        // A clock that went backwards restarts the count instead of producing a huge elapsed
        // value.
        if (now < start)
            start = now;
        const uint32_t elapsed = now - start;
        // The test is strictly greater, so the pause lasts more than MiniSecond. For example, with
        // 100 ms and 30 elapsed, the next wait asks for 71 ms.
        if (elapsed > MiniSecond)
            return true;
        EventPump().WaitFor(-1, 0, MiniSecond - elapsed + 1);
    }
}

// --- buffers -----------------------------------------------------------------

bool TzSSIoDevice::FlushInBuffer()
{
    // Raises instead of returning false when the port is closed. These methods return only true.
    RequireOpen();
    FDtuPort->FlushInBuffer();
    return true;
}

bool TzSSIoDevice::FlushOutBuffer()
{
    RequireOpen();
    FDtuPort->FlushOutBuffer();
    return true;
}

bool TzSSIoDevice::FlushBuffers()
{
    // The input buffer is flushed before the output buffer.
    FlushInBuffer();
    return FlushOutBuffer();
}

bool TzSSIoDevice::Connected()
{
    // Either returns true or raises through RequireOpen.
    RequireOpen();
    return true;
}

} // namespace krt
