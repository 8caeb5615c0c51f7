#include "link/DtuTapi.h"

#include <sys/poll.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "link/DtuAbort.h"
#include "link/Dtuconst.h"
#include "link/Dtudsply.h"
#include "link/Dtuio.h"
#include "link/Dtutrace.h"
#include "link/EventPump.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/ComPorts.h"
#include "platform/Registry.h"
#include "platform/SerialComm.h"
#include "support/FlagGuard.h"
#include "support/Language.h"
#include "support/TextUtil.h"

namespace krt {

namespace {

constexpr uint32_t MaxSingleWaitMs = 500;

[[noreturn]] void RaiseTapiError(const std::string& Text)
{
    throw EzDtuTapiDeviceError(Text);
}

// The fixed texts of the states without a variable part.
const char* const FixedStateTexts[] = {
    nullptr,
    nullptr,
    nullptr,
    "Unknown state change",
    "Idle",
    "Call started",
    "Waiting for incoming call",
    "Call finished",
    "No dialtone",
    "Dialtone detected",
    nullptr,
    "Dial failed due to busy or other error",
    "Waiting for next retry",
    "Handshaking with the remote modem",
    "Progressing",
    "Offering",
    "Accepted",
    "Action Accepted",
    nullptr,
    "Cancelled by request",
    "Disconnected",
    "Detected a busy signal",
    "Incoming Ring detected",
    "Ring echo detected",
    "Call status change detected",
    "Device in Use",
    "Auto Answer Requested",
    "Dialing Requested",
    "Preparing to accept call",
    nullptr,
    "Connection terminated",
};

std::string DefaultNowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, n);
}

// The echo of a command we sent (a modem that still echoes).
bool IsCommandEcho(const std::string& line)
{
    return line.size() >= 2 && std::toupper(static_cast<unsigned char>(line[0])) == 'A' &&
           std::toupper(static_cast<unsigned char>(line[1])) == 'T';
}

} // namespace

std::string TapiCallStateText(int State, uint32_t P, const std::string& Number, uint32_t BpsRate)
{
    switch (State) {
    case StTapiUnknownCallState:
        return Translate("Unknown Line_CallState :") + std::to_string(P);
    case StTapiUnknownDevState:
        return Translate("Unknown Line_LineDevState :") + std::to_string(P);
    case StTapiUnknownAPDState:
        return Translate("Unknown Line_ApdSpecific :") + std::to_string(P);
    case StTapiDialing:
        return Translate("Dialing ") + Number;
    case StTapiConnected:
        return Translate("Connected") + " - " + std::to_string(BpsRate) + Translate(" Bits per sec");
    case StTapiLgAnsweringCall:
        return " " + Translate("Waiting for incoming call");
    default:
        break;
    }
    if (State < 0 || State > StTapiLgLineDropped)
        return Translate("Unknown QWB Tapi Status");
    return Translate(FixedStateTexts[State]);
}

TzModemResult ParseModemResult(const std::string& Line, uint32_t& Speed)
{
    const std::string text = TrimBlanksAndControls(Line);
    Speed = 0;
    if (text == "OK")
        return TzModemResult::Ok;
    if (text.rfind("CONNECT", 0) == 0) {
        // "CONNECT 9600", "CONNECT 33600/ARQ": the leading digits are the rate.
        size_t pos = 7;
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        uint64_t rate = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && rate < UINT32_MAX)
            rate = rate * 10 + static_cast<uint64_t>(text[pos++] - '0');
        Speed = static_cast<uint32_t>(rate > UINT32_MAX ? UINT32_MAX : rate);
        return TzModemResult::Connect;
    }
    if (text == "BUSY")
        return TzModemResult::Busy;
    if (text == "NO DIALTONE" || text == "NO DIAL TONE")
        return TzModemResult::NoDialTone;
    if (text == "NO CARRIER")
        return TzModemResult::NoCarrier;
    if (text == "NO ANSWER")
        return TzModemResult::NoAnswer;
    if (text == "ERROR")
        return TzModemResult::Error;
    if (text == "RING")
        return TzModemResult::Ring;
    return TzModemResult::None;
}

int TzRingCounter::Ring(uint32_t NowMs)
{
    if (CallGone(NowMs))
        FRings = 0;
    FLastRingMs = NowMs;
    return ++FRings;
}

bool TzRingCounter::CallGone(uint32_t NowMs) const
{
    return FRings > 0 && NowMs - FLastRingMs >= CallGoneAfterMs;
}

uint32_t TzRingCounter::MsUntilCallGone(uint32_t NowMs) const
{
    if (FRings == 0)
        return UINT32_MAX;
    const uint32_t silentMs = NowMs - FLastRingMs;
    return silentMs >= CallGoneAfterMs ? 0 : CallGoneAfterMs - silentMs;
}

// The I/O device's event pump while the modem line holds the port: the pump
// it had, and after every pass the news of the line. A call the far end
// ended is seen inside a read; its states and events come here, where a
// handler may do anything with the line.
class TzDtuTapiDevice::LineNewsPump : public TzEventPump {
public:
    explicit LineNewsPump(TzDtuTapiDevice& Owner) : FOwner(Owner) {}

    void Attach(TzSSIoDevice& Io)
    {
        TzEventPump& current = Io.EventPump();
        FInner = &current == &DefaultEventPump() ? nullptr : &current;
        Io.SetEventPump(this);
    }
    void Detach(TzSSIoDevice& Io) const
    {
        if (&Io.EventPump() == this)
            Io.SetEventPump(FInner);
    }
    TzWaitResult WaitFor(int fd, short pollEvents, uint32_t timeoutMs) override
    {
        const TzWaitResult result = Inner().WaitFor(fd, pollEvents, timeoutMs);
        FOwner.TakeLineNews();
        return result;
    }
    void ProcessPendingEvents() override
    {
        Inner().ProcessPendingEvents();
        FOwner.TakeLineNews();
    }

private:
    // Looked up on every pass: a default pump installed later is used.
    TzEventPump& Inner() const { return FInner ? *FInner : DefaultEventPump(); }

    TzDtuTapiDevice& FOwner;
    TzEventPump* FInner = nullptr; // nullptr: the default pump
};

// --- life cycle ------------------------------------------------------------------

TzDtuTapiDevice::TzDtuTapiDevice() : NowText(DefaultNowText), FNewsPump(std::make_unique<LineNewsPump>(*this))
{
    Reset();
}

TzDtuTapiDevice::~TzDtuTapiDevice()
{
    try {
        Close();
    } catch (...) {
        // A destructor must not raise; the port closes with the I/O device anyway.
    }
}

bool TzDtuTapiDevice::LineOpen() const
{
    return FPort != nullptr && FPort->IsOpen();
}

bool TzDtuTapiDevice::IsOpen() const
{
    return LineOpen() || (FPort != nullptr && FLineDropped);
}

bool TzDtuTapiDevice::Connected() const
{
    return LineOpen() && FConnected;
}

uint32_t TzDtuTapiDevice::BPSRate() const
{
    return Connected() ? FBPSRate : 0;
}

bool TzDtuTapiDevice::IsIdle() const
{
    return !IsOpen() || (!FCallSetup && !FConnected && !FHangUpFailed);
}

void TzDtuTapiDevice::RequireOpen() const
{
    if (!IsOpen())
        RaiseTapiError(Translate("Tapi Operation not allowed unless Device is Opened"));
}

void TzDtuTapiDevice::RequireIdle() const
{
    if (!IsIdle())
        RaiseTapiError(Translate("Tapi Operation not allowed unless Device is Idle"));
}

void TzDtuTapiDevice::Unsupported(const std::string& Operation) const
{
    RaiseTapiError(Operation +
                   Translate(" is not supported: it needs a telephony dialog, which this platform has not"));
}

std::string TzDtuTapiDevice::DevicePath() const
{
    const std::string name = TrimBlanksAndControls(FSelectedDevice);
    if (name.size() > 3 && (name.rfind("COM", 0) == 0 || name.rfind("com", 0) == 0)) {
        const std::string digits = name.substr(3);
        if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 3)
            return ComPortDevicePath(ApplicationDirectory(), std::stoi(digits));
    }
    if (!name.empty() && name[0] == '/')
        return name;
    RaiseTapiError(Translate("Modem device must be a COM port (COMn) or a device path: ") + FSelectedDevice);
}

bool TzDtuTapiDevice::OpenTapiDevice()
{
    if (IsOpen())
        RaiseTapiError(Translate("Close before opening"));
    if (!FIoDevice)
        RaiseTapiError(Translate("a DTUIo (com port) must be assigned before opening"));
    // Without a selection the user would pick a line in a dialog.
    if (TrimBlanksAndControls(FSelectedDevice).empty())
        Unsupported(Translate("Selecting a modem line"));
    DevicePath(); // a name that is no device raises before the I/O device gives up its port
    FPort = &FIoDevice->OpenForTapiAccess();
    FLineDropped = FHangUpFailed = FCarrierLost = false;
    try {
        OpenLine();
    } catch (const EzDtuTapiDeviceError&) {
        FPort = nullptr;
        FIoDevice->Close();
        throw;
    }
    FNewsPump->Attach(*FIoDevice);
    Reset();
    return true;
}

// Opens the serial line of the selected device; the link's line settings
// apply (the port-opened event of the line).
void TzDtuTapiDevice::OpenLine()
{
    const std::string path = DevicePath();
    if (const int err = FPort->Open(path); err != 0)
        RaiseTapiError(Translate("Tapi Comport Unassigned") + ": " + path + " (" + std::strerror(err) + ")");
    FPort->SetReceiveWatcher([this](std::span<const uint8_t> received) { WatchReceived(received); });
    FIoDevice->SetPortTapiCommonOpenParms(*FPort);
    FLineBuffer.clear();
    FLineDropped = false;
}

void TzDtuTapiDevice::ReopenDroppedLine()
{
    if (FLineDropped)
        OpenLine();
}

void TzDtuTapiDevice::Close()
{
    if (!FIoDevice || !FPort)
        return;
    TakeLineNews();
    if (IsOpen())
        CancelCall();
    // The modem was left off hook and the line dropped: the call is over now.
    if (FHangUpFailed)
        FinishCall();
    FPort->SetReceiveWatcher(nullptr);
    FPort = nullptr;
    FConnected = FCallSetup = FCarrierLost = FLineDropped = FHangUpFailed = false;
    FNewsPump->Detach(*FIoDevice);
    FIoDevice->Close();
    Reset();
    ClearLabels();
}

// --- configuration ---------------------------------------------------------------

std::string TzDtuTapiDevice::SelectDevice()
{
    RequireIdle();
    Unsupported(Translate("Selecting a modem line"));
}

bool TzDtuTapiDevice::ShowConfig()
{
    RequireIdle();
    Unsupported(Translate("Showing the modem configuration"));
}

bool TzDtuTapiDevice::EditConfig()
{
    RequireIdle();
    Unsupported(Translate("Editing the modem configuration"));
}

bool TzDtuTapiDevice::EditConfigFromRegistry(const std::string&, const std::string&)
{
    RequireIdle();
    Unsupported(Translate("Editing the modem configuration"));
}

// The stored record: an AT command line of at most MaxConfigBytes bytes.
std::string TzDtuTapiDevice::ReadConfig(const std::string& DeviceName, const std::string& RegConfigPath) const
{
    const Registry registry = Registry::ForApplication();
    const std::string key = RegConfigPath + "\\" + DeviceName;
    if (!registry.ValueExists(key, ConfigValueName))
        RaiseTapiError(Translate("Device: ") + DeviceName + "\r" +
                       Translate("Configuration record not found in registry. ") + "\r" + Translate("Path : ") +
                       RegConfigPath + "\r" + Translate("Please setup the Tapi devices before proceeding"));
    const auto record = registry.ReadBinary(key, ConfigValueName);
    if (!record || record->size() > MaxConfigBytes)
        RaiseTapiError(Translate("Retrieving Configuration record from registry"));
    std::string command(record->begin(), record->end());
    while (!command.empty() && (command.back() == '\0' || command.back() == '\r'))
        command.pop_back();
    return command;
}

bool TzDtuTapiDevice::SetConfigFromRegistry(const std::string& RegConfigPath)
{
    RequireIdle();
    FConfigCommand = ReadConfig(FSelectedDevice, RegConfigPath);
    return true;
}

bool TzDtuTapiDevice::ConfigExistsInRegistry(const std::string& DeviceName, const std::string& RegConfigPath)
{
    RequireIdle();
    SetTapiSelectedDevice(DeviceName);
    try {
        ReadConfig(DeviceName, RegConfigPath);
        return true;
    } catch (const EzDtuTapiDeviceError&) {
        return false;
    }
}

void TzDtuTapiDevice::SetAnswerOnRing(uint8_t Value)
{
    RequireIdle();
    FAnswerOnRing = Value;
}

void TzDtuTapiDevice::SetMaxAttempts(uint16_t Value)
{
    RequireIdle();
    FMaxAttempts = Value;
}

void TzDtuTapiDevice::SetRetryWait(uint16_t Value)
{
    RequireIdle();
    FRetryWait = Value;
}

void TzDtuTapiDevice::SetTapiSelectedDevice(const std::string& Value)
{
    RequireIdle();
    FSelectedDevice = Value;
    StatusDisplayed = false;
}

// --- states, labels, trace -----------------------------------------------------

void TzDtuTapiDevice::EnterState(QwbTapiCallStateTypes State)
{
    FTapiCallState = State;
    Refresh();
    TraceState();
}

void TzDtuTapiDevice::Refresh()
{
    if (!StatusDisplayed) {
        DialOrAnswerStr = FDialing ? Translate("Dial Mode: Number : ") : Translate("Answer Mode ");
        Show(SelectedDeviceLb, FSelectedDevice);
        StatusDisplayed = true;
    }
    Fire(OnTapiActivity);
    std::string dialOrAnswer = DialOrAnswerStr;
    if (FDialing)
        dialOrAnswer += FNumber + Translate(" Attempt ") + std::to_string(FAttempt) + Translate(" of ") +
                        std::to_string(FMaxAttempts);
    Show(DialOrAnswerLb, dialOrAnswer);
    Show(StatusMsgLb, (UpdatingSw ? "" : " ") + TapiCallStateText(FTapiCallState, FUnKnownParm1, FNumber, FBPSRate));
    if (FUserAbort && FUserAbort->Aborted() && IsOpen())
        CancelCall();
}

void TzDtuTapiDevice::TraceState()
{
    if (FTapiCallState == FPrevTapiCallState)
        return;
    FPrevTapiCallState = FTapiCallState;
    if (FDTUTrace)
        FDTUTrace->DtuTapiLog(NowText() + " : " + TapiCallStateText(FTapiCallState, FUnKnownParm1, FNumber, FBPSRate));
}

void TzDtuTapiDevice::Reset()
{
    FTapiCallState = FPrevTapiCallState = StTapiIdle;
    FDialing = false;
    Show(DialOrAnswerLb, Translate("Idle Mode"));
}

void TzDtuTapiDevice::ClearLabels()
{
    Show(SelectedDeviceLb, "");
    Show(DialOrAnswerLb, "");
    Show(StatusMsgLb, " ");
    StatusDisplayed = false;
}

void TzDtuTapiDevice::StartCall()
{
    CallFinished = false;
    ClearLabels();
    EnterState(StTapiCallStart);
    Fire(OnTapiStartCall);
}

void TzDtuTapiDevice::FinishCall()
{
    FCallSetup = false;
    if (CallFinished)
        return;
    CallFinished = true;
    EnterState(StTapiCallFinish);
    Fire(OnTapiEndCall);
    Show(DialOrAnswerLb, Translate("Idle Mode"));
}

void TzDtuTapiDevice::Show(TzProgressLabel* Label, const std::string& Text) const
{
    if (Label)
        Label->ShowText(Text);
}

void TzDtuTapiDevice::Fire(const TNotifyEvent& Event)
{
    if (Event)
        Event(*this);
}

// --- calls -----------------------------------------------------------------------

void TzDtuTapiDevice::Dial(const std::string& ANumber)
{
    RequireOpen();
    TakeLineNews();
    RequireIdle();
    ReopenDroppedLine();
    Reset();
    CallCancelled = CallFinished = false;
    FNumber = ANumber;
    FDialing = true;
    FAttempt = 1;
    FCallSetup = true; // from here a cancel is left to the waits below
    EnterState(StTapiDialRequested);
    StartCall();
    const uint16_t attempts = FMaxAttempts == 0 ? 1 : FMaxAttempts;
    for (FAttempt = 1; FAttempt <= attempts; ++FAttempt) {
        if (DialAttempt() || CallCancelled)
            return;
        if (FAttempt == attempts)
            break;
        EnterState(StTapiRetryWait);
        PauseMs(static_cast<uint32_t>(FRetryWait) * 1000);
        if (FCancelPending)
            return AbortCallSetup();
    }
    FCallSetup = false;
    FailConnection();
}

// One dial; true once connected. A failed attempt leaves its state shown.
bool TzDtuTapiDevice::DialAttempt()
{
    FCallSetup = true;
    if (!InitModem()) {
        if (FCancelPending)
            AbortCallSetup();
        return false;
    }
    EnterState(StTapiDialing);
    WaitOutcome outcome = WaitOutcome::Line;
    uint32_t speed = 0;
    const TzModemResult result = CallCommand("ATDT" + FNumber, speed, outcome);
    if (outcome == WaitOutcome::Cancelled) {
        AbortCallSetup();
        return false;
    }
    switch (result) {
    case TzModemResult::Connect:
        MakeConnection(speed);
        return true;
    case TzModemResult::Busy:
        EnterState(StTapiLineBusy);
        return false;
    case TzModemResult::NoDialTone:
        EnterState(StTapiNoDialToneDetected);
        return false;
    default:
        EnterState(StTapiDialFailed);
        return false;
    }
}

void TzDtuTapiDevice::AutoAnswer()
{
    RequireOpen();
    TakeLineNews();
    RequireIdle();
    ReopenDroppedLine();
    Reset();
    CallCancelled = CallFinished = false;
    FNumber.clear();
    FCallSetup = true;
    EnterState(StTapiAutoAnswerRequested);
    // The rings are counted here: the modem itself never answers (S0=0).
    if (!InitModem() || !CommandAccepted("ATS0=0")) {
        if (FCancelPending)
            return AbortCallSetup();
        FCallSetup = false;
        return FailConnection();
    }
    EnterState(StTapiLgAnsweringCall);
    StartWaitingForCall();
    const int ringsToAnswer = FAnswerOnRing == 0 ? 1 : FAnswerOnRing;
    TzTickClock& clock = FIoDevice->Clock();
    for (;;) {
        uint32_t speed = 0;
        WaitOutcome outcome = WaitOutcome::Line;
        // Waiting for a call ends only with a call or a cancel; a ringing call
        // may end unanswered meanwhile.
        const TzModemResult result = WaitForResult(FRings.MsUntilCallGone(clock.NowMs()), speed, outcome);
        if (outcome == WaitOutcome::Cancelled)
            return AbortCallSetup();
        if (outcome == WaitOutcome::PortLost)
            break;
        if (outcome == WaitOutcome::TimedOut) {
            EndUnansweredCall();
            continue;
        }
        if (result != TzModemResult::Ring)
            continue;
        TakeRing(clock.NowMs());
        if (FRings.Rings() < ringsToAnswer)
            continue;
        EnterState(StTapiLgAcceptingCall);
        const TzModemResult answer = CallCommand("ATA", speed, outcome);
        if (outcome == WaitOutcome::Cancelled)
            return AbortCallSetup();
        FCallSetup = false;
        if (answer == TzModemResult::Connect)
            return MakeConnection(speed);
        break;
    }
    FCallSetup = false;
    FailConnection();
}

void TzDtuTapiDevice::StartWaitingForCall()
{
    FRings.Reset();
    Fire(OnTapiStartWaitingForCall);
    EnterState(StWaitingForCall);
}

// The first ring of a call starts it.
void TzDtuTapiDevice::TakeRing(uint32_t NowMs)
{
    if (FRings.CallGone(NowMs))
        EndUnansweredCall();
    if (FRings.Ring(NowMs) == 1) {
        StartCall();
        EnterState(StTapiStatusChangeDetected);
    }
    EnterState(StTapiRingDetected);
}

// The caller gave up before the ring the call was to be answered on.
void TzDtuTapiDevice::EndUnansweredCall()
{
    EnterState(StTapiLineDisconnected);
    FinishCall();
    FCallSetup = true; // still waiting for the next call
    StartWaitingForCall();
}

void TzDtuTapiDevice::CancelCall()
{
    RequireOpen();
    TakeLineNews();
    if (CallCancelled)
        return;
    CallCancelled = true;
    EnterState(StTapiCancelled);
    if (FCallSetup) {
        // The waiting dial or answer sees this and stops the modem.
        FCancelPending = true;
        return;
    }
    if (FConnected && !HangUp())
        return ReportFailedHangUp();
    FinishCall();
}

// The modem is told to stop setting up the call (any character does), its
// answer is taken, and the call ends.
void TzDtuTapiDevice::AbortCallSetup()
{
    FCancelPending = false;
    FCallSetup = false;
    if (FAwaitingCallResult && LineOpen() && SendCommand("")) {
        uint32_t speed = 0;
        WaitOutcome outcome;
        WaitForResult(ResponseTimeOutMs, speed, outcome);
    }
    FAwaitingCallResult = false;
    FinishCall();
}

void TzDtuTapiDevice::MakeConnection(uint32_t Speed)
{
    FCallSetup = false;
    FBPSRate = Speed;
    FConnected = true;
    FLineBuffer.clear();
    FDataLine.clear();
    // From now on the packet I/O device reads the port: the link's settings apply.
    FIoDevice->SetPortTapiCommonOpenParms(*FPort);
    WatchCarrier(true);
    EnterState(StTapiConnected);
    Fire(OnTapiConnectionMade);
}

void TzDtuTapiDevice::FailConnection()
{
    if (CallCancelled)
        return FinishCall();
    EnterState(StTapiLineDisconnected);
    Fire(OnTapiConnectionFailed);
    FinishCall();
}

// Back to command mode with the escape sequence, then on hook; true when
// the modem confirmed both, or said the far end had hung up meanwhile.
bool TzDtuTapiDevice::HangUp()
{
    FConnected = false;
    FBPSRate = 0;
    // The carrier drops with ATH: that must not hang our side of the line up.
    WatchCarrier(false);
    TzModemResult result = EscapeToCommandMode();
    if (result == TzModemResult::Ok && SendCommand("ATH"))
        result = CommandResult(ResponseTimeOutMs);
    if (result != TzModemResult::Ok && result != TzModemResult::NoCarrier)
        return false;
    EnterState(StTapiLgLineDropped);
    return true;
}

// "+++" between two guard times of silence; the modem answers OK once it is
// back in command mode. A modem that ignores the escape passes the pluses to
// the far end and says nothing.
TzModemResult TzDtuTapiDevice::EscapeToCommandMode()
{
    FIoDevice->FlushBuffers();
    PauseMs(EscapeGuardMs + EscapeGuardMs / 4);
    for (char c : std::string("+++"))
        FPort->WriteByte(static_cast<uint8_t>(c));
    FPort->PushOutput();
    FLineBuffer.clear();
    return CommandResult(EscapeGuardMs + ResponseTimeOutMs);
}

// The modem may still be online and off hook: DTR drops and the line
// closes, which makes a modem hang up, and the failure shows.
void TzDtuTapiDevice::ReportFailedHangUp()
{
    if (FDTUTrace)
        FDTUTrace->DtuTapiLog(Translate("Modem did not confirm the hang-up: line dropped (DTR off)"));
    DropLine();
    FHangUpFailed = true;
    EnterState(StTapiLineDisconnected);
}

void TzDtuTapiDevice::DropLine()
{
    FLineDropped = true;
    FPort->HangUp();
}

// --- watching the connected call ---------------------------------------------------

// With the carrier watched, a carrier drop hangs the line up (where the
// port has DCD), which the receive watcher hears of.
void TzDtuTapiDevice::WatchCarrier(bool On)
{
    if (!LineOpen() || FPort->Settings().watchCarrier == On)
        return;
    SerialLineSettings settings = FPort->Settings();
    settings.watchCarrier = On;
    FPort->Configure(settings);
}

// Sees every block the line receives, before the packet receiver takes it;
// empty when the line has gone away. Called inside a read: it only drops
// the line and leaves the states and events to TakeLineNews.
void TzDtuTapiDevice::WatchReceived(std::span<const uint8_t> Received)
{
    if (!FConnected || (!Received.empty() && !NoCarrierLineIn(Received)))
        return;
    FConnected = false;
    FCarrierLost = true;
    DropLine(); // a transfer running on the line ends now
}

// A modem that lost the carrier returns to command mode and says so on a
// line of its own.
bool TzDtuTapiDevice::NoCarrierLineIn(std::span<const uint8_t> Received)
{
    static const std::string noCarrier = "NO CARRIER";
    for (uint8_t byte : Received) {
        if (byte == '\r' || byte == '\n') {
            if (FDataLine == noCarrier)
                return true;
            FDataLine.clear();
        } else if (FDataLine.size() <= noCarrier.size()) {
            FDataLine += static_cast<char>(byte);
        }
    }
    return false;
}

// Takes in what came while nobody read the line, and finishes a call the
// far end has ended. Runs outside any read: after each pass of the event
// pump, and at the start of the operations here.
void TzDtuTapiDevice::TakeLineNews()
{
    if (FTakingNews || !FPort)
        return;
    FlagGuard taking(FTakingNews);
    if (FConnected && LineOpen())
        FPort->InputAvailable();
    if (FCarrierLost)
        FinishLostCall();
}

void TzDtuTapiDevice::FinishLostCall()
{
    FCarrierLost = false;
    FBPSRate = 0;
    EnterState(StTapiLineDisconnected);
    EnterState(StTapiLgLineDropped);
    FinishCall();
}

// --- the modem conversation --------------------------------------------------------

// Echo off, verbal result codes, the escape guard time; then the stored
// configuration line, if any.
bool TzDtuTapiDevice::InitModem()
{
    const uint32_t guardFiftieths = (EscapeGuardMs + 19) / 20;
    std::string commands[2] = {"ATE0V1Q0S12=" + std::to_string(guardFiftieths), FConfigCommand};
    for (const std::string& command : commands) {
        if (command.empty())
            continue;
        FLineBuffer.clear();
        if (CommandAccepted(IsCommandEcho(command) ? command : "AT" + command))
            continue;
        if (FDTUTrace && !FCancelPending)
            FDTUTrace->DtuTapiLog(Translate("Modem did not accept : ") + command);
        return false;
    }
    return true;
}

bool TzDtuTapiDevice::CommandAccepted(const std::string& Command)
{
    return SendCommand(Command) && CommandResult(ResponseTimeOutMs) == TzModemResult::Ok;
}

// The modem's answer to a command (None: none in time). A RING meanwhile is
// the modem's own news, not its answer.
TzModemResult TzDtuTapiDevice::CommandResult(uint32_t TimeOutMs)
{
    TzTickClock& clock = FIoDevice->Clock();
    const uint32_t start = clock.NowMs();
    for (;;) {
        const uint32_t elapsed = clock.NowMs() - start;
        if (elapsed >= TimeOutMs)
            return TzModemResult::None;
        uint32_t speed = 0;
        WaitOutcome outcome = WaitOutcome::Line;
        const TzModemResult result = WaitForResult(TimeOutMs - elapsed, speed, outcome);
        if (result != TzModemResult::Ring)
            return result;
    }
}

// A dial or answer command and the result of the call it starts.
TzModemResult TzDtuTapiDevice::CallCommand(const std::string& Command, uint32_t& Speed, WaitOutcome& Outcome)
{
    Outcome = WaitOutcome::Line;
    if (FCancelPending) {
        Outcome = WaitOutcome::Cancelled;
        return TzModemResult::None;
    }
    if (!SendCommand(Command)) {
        Outcome = WaitOutcome::PortLost;
        return TzModemResult::None;
    }
    FAwaitingCallResult = true;
    const TzModemResult result = WaitForResult(CallSetupTimeOutMs, Speed, Outcome);
    // A cancel still has to stop the modem; anything else has ended the call set-up.
    if (Outcome != WaitOutcome::Cancelled)
        FAwaitingCallResult = false;
    return result;
}

bool TzDtuTapiDevice::SendCommand(const std::string& Command)
{
    if (!LineOpen())
        return false;
    const std::string line = Command + "\r";
    for (char c : line)
        if (!FPort->WriteByte(static_cast<uint8_t>(c)))
            return false;
    FPort->PushOutput();
    return FPort->IsOpen();
}

void TzDtuTapiDevice::PauseMs(uint32_t Ms)
{
    TzTickClock& clock = FIoDevice->Clock();
    const uint32_t start = clock.NowMs();
    for (;;) {
        const uint32_t elapsed = clock.NowMs() - start;
        if (elapsed >= Ms || FCancelPending)
            return;
        if (FUserAbort && FUserAbort->Aborted() && !CallCancelled && IsOpen())
            CancelCall();
        FIoDevice->EventPump().WaitFor(-1, 0, std::min(Ms - elapsed, MaxSingleWaitMs));
    }
}

// Takes one complete line from what the modem sent; false when none is
// complete. Verbal result codes end with CR LF: a line ends at the LF, so
// that nothing of a CONNECT line is left for the packet receiver.
bool TzDtuTapiDevice::TakeLine(std::string& Line)
{
    uint8_t byte = 0;
    while (LineOpen() && FPort->InputAvailable() > 0 && FPort->ReadByte(byte)) {
        if (byte == '\r')
            continue;
        if (byte == '\n') {
            if (FLineBuffer.empty())
                continue;
            Line.swap(FLineBuffer);
            FLineBuffer.clear();
            return true;
        }
        if (FLineBuffer.size() < 256)
            FLineBuffer += static_cast<char>(byte);
    }
    return false;
}

TzDtuTapiDevice::WaitOutcome TzDtuTapiDevice::WaitForLine(uint32_t TimeOutMs, std::string& Line)
{
    TzTickClock& clock = FIoDevice->Clock();
    const uint32_t start = clock.NowMs();
    for (;;) {
        if (FCancelPending)
            return WaitOutcome::Cancelled;
        if (FUserAbort && FUserAbort->Aborted() && !CallCancelled) {
            CancelCall();
            return WaitOutcome::Cancelled;
        }
        if (TakeLine(Line))
            return WaitOutcome::Line;
        if (!LineOpen())
            return WaitOutcome::PortLost;
        const uint32_t elapsed = clock.NowMs() - start;
        if (elapsed >= TimeOutMs)
            return WaitOutcome::TimedOut;
        // Bounded, so that an abort raised where no event wakes the wait is seen soon.
        FIoDevice->EventPump().WaitFor(FPort->Fd(), POLLIN, std::min(TimeOutMs - elapsed, MaxSingleWaitMs));
    }
}

// The next result code; echoed commands and other lines are passed over.
TzModemResult TzDtuTapiDevice::WaitForResult(uint32_t TimeOutMs, uint32_t& Speed, WaitOutcome& Outcome)
{
    TzTickClock& clock = FIoDevice->Clock();
    const uint32_t start = clock.NowMs();
    for (;;) {
        const uint32_t elapsed = clock.NowMs() - start;
        if (TimeOutMs != UINT32_MAX && elapsed >= TimeOutMs) {
            Outcome = WaitOutcome::TimedOut;
            return TzModemResult::None;
        }
        std::string line;
        Outcome = WaitForLine(TimeOutMs == UINT32_MAX ? UINT32_MAX : TimeOutMs - elapsed, line);
        if (Outcome != WaitOutcome::Line)
            return TzModemResult::None;
        const TzModemResult result = ParseModemResult(line, Speed);
        if (result != TzModemResult::None)
            return result;
    }
}

} // namespace krt
