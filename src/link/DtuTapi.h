#pragma once
// TzDtuTapiDevice: the modem line. It reaches a downloader through a Hayes
// AT modem instead of a direct COM port: it borrows the serial port object of
// the packet I/O device, opens it on the modem's serial device, dials out or
// waits for an incoming call, follows the call through its states as the
// modem's result codes arrive (OK, CONNECT <speed>, BUSY, NO DIALTONE,
// NO CARRIER, NO ANSWER, RING), shows the state in three labels and writes
// each state change to the trace. Once connected, the packet I/O device talks
// through the same port as through any other.
//
// The selected device names the modem's serial port: "COMn" (looked up in
// the COM port table) or a device path. Choosing a line or editing its
// configuration needs a telephony dialog, which this platform has not: those
// operations raise EzDtuTapiDeviceError saying so. A stored configuration is
// an extra AT command line the modem is given before each call.
//
// Dial and AutoAnswer return when the call is connected, has failed or was
// cancelled. Their waits go through the I/O device's event pump, so events
// run meanwhile; an event handler may cancel the call, and so does raising
// the user-abort flag. Waiting for a call counts the rings of each call on
// its own: a caller who has not rung for TzRingCounter::CallGoneAfterMs has
// given up, and the next ring starts a new call.
//
// While connected, every byte from the modem is watched as it comes off the
// line: a "NO CARRIER" line (or a carrier drop, where the port has DCD)
// means the far end has hung up. The line is dropped at once, so that a
// transfer running on it ends with "port closed" instead of waiting out its
// time-outs; the call's states and events follow at the next pass of the
// I/O device's event pump (outside any read) or the next operation here.
// The next call opens the line again.
//
// A hang-up the modem does not confirm (no OK to the escape or to ATH)
// drops DTR and closes the line, so that a modem hangs up all the same, and
// is reported: the state stays "Disconnected" and the device is not idle
// until it is closed.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace krt {

class SerialComm;
class TzDtuTrace;
class TzProgressLabel;
class TzSSIoDevice;
class TzUserAbort;

enum QwbTapiCallStateTypes : int {
    StTapiUnknownCallState = 0,
    StTapiUnknownDevState,
    StTapiUnknownAPDState,
    StTapiUnknownStateChange,
    StTapiIdle,
    StTapiCallStart,
    StWaitingForCall,
    StTapiCallFinish,
    StTapiNoDialToneDetected,
    StTapiDialToneDetected,
    StTapiDialing,
    StTapiDialFailed,
    StTapiRetryWait,
    StTapiHandShaking,
    StTapiCallProgressing,
    StTapiOffering,
    StTapiAccepted,
    StTapiActionAccepted,
    StTapiConnected,
    StTapiCancelled,
    StTapiLineDisconnected,
    StTapiLineBusy,
    StTapiRingDetected,
    StTapiRingbackDetected,
    StTapiStatusChangeDetected,
    StTapiDeviceInUse,
    StTapiAutoAnswerRequested,
    StTapiDialRequested,
    StTapiLgAcceptingCall,
    StTapiLgAnsweringCall,
    StTapiLgLineDropped,
};

// The translated text of a call state. P is the last unrecognised event
// parameter; the number dialled and the speed complete states 10 and 18.
std::string TapiCallStateText(int State, uint32_t P, const std::string& Number, uint32_t BpsRate);

// The modem's answer to a command or a call, from one line of its output.
enum class TzModemResult { None, Ok, Connect, Busy, NoDialTone, NoCarrier, NoAnswer, Error, Ring };
// Recognises a verbal result code; speed gets the rate of "CONNECT <rate>"
// (0 when the modem gives none). Other lines (echo, blank) are None.
TzModemResult ParseModemResult(const std::string& Line, uint32_t& Speed);

// The rings of one incoming call: a ring after CallGoneAfterMs without one
// belongs to a new call, as a modem's own ring counter starts again then.
class TzRingCounter {
public:
    static constexpr uint32_t CallGoneAfterMs = 8000;

    // Counts a ring heard at NowMs; returns its number within its call (1: a new call).
    int Ring(uint32_t NowMs);
    // A call has been ringing and its caller has given up by NowMs.
    bool CallGone(uint32_t NowMs) const;
    // How long the current call may stay silent from NowMs before it is gone;
    // UINT32_MAX while no call rings.
    uint32_t MsUntilCallGone(uint32_t NowMs) const;
    void Reset() { FRings = 0; }
    int Rings() const { return FRings; }

private:
    int FRings = 0;
    uint32_t FLastRingMs = 0;
};

class TzDtuTapiDevice {
public:
    using TNotifyEvent = std::function<void(TzDtuTapiDevice& Sender)>;

    // Name of the stored configuration value under RegConfigPath\<device>.
    static constexpr const char* ConfigValueName = "TapiConfigData";
    static constexpr size_t MaxConfigBytes = 1024;

    TzDtuTapiDevice();
    // Closes; never raises.
    ~TzDtuTapiDevice();
    TzDtuTapiDevice(const TzDtuTapiDevice&) = delete;
    TzDtuTapiDevice& operator=(const TzDtuTapiDevice&) = delete;

    // Open from OpenTapiDevice to Close, also while the line is dropped
    // between two calls.
    bool IsOpen() const;
    bool Connected() const;
    uint32_t BPSRate() const;
    bool IsIdle() const;

    bool OpenTapiDevice();
    // Cancels any call, returns the port to the I/O device (which closes it),
    // resets. Without an I/O device or port: nothing.
    void Close();
    void AutoAnswer();
    void Dial(const std::string& ANumber);
    // Hangs a connected call up; see above for a hang-up that fails.
    void CancelCall();

    // Need a telephony dialog: raise EzDtuTapiDeviceError ("not supported").
    std::string SelectDevice();
    bool ShowConfig();
    bool EditConfig();
    bool EditConfigFromRegistry(const std::string& DeviceName, const std::string& RegConfigPath);
    // The stored configuration (the application registry): applied to the
    // next calls / looked for.
    bool SetConfigFromRegistry(const std::string& RegConfigPath);
    bool ConfigExistsInRegistry(const std::string& DeviceName, const std::string& RegConfigPath);

    uint8_t AnswerOnRing() const { return FAnswerOnRing; }
    void SetAnswerOnRing(uint8_t Value);
    uint16_t MaxAttempts() const { return FMaxAttempts; }
    void SetMaxAttempts(uint16_t Value);
    // Seconds between two dial attempts.
    uint16_t RetryWait() const { return FRetryWait; }
    void SetRetryWait(uint16_t Value);
    const std::string& TapiSelectedDevice() const { return FSelectedDevice; }
    void SetTapiSelectedDevice(const std::string& Value);
    // The extra AT command line in use (from SetConfigFromRegistry).
    const std::string& ModemConfigCommand() const { return FConfigCommand; }

    // How long the modem may take to answer a command, and to set up a call.
    uint32_t ResponseTimeOutMs = 3000;
    uint32_t CallSetupTimeOutMs = 60000;
    // Escape guard time the modem is given (register S12) and waited around "+++".
    uint32_t EscapeGuardMs = 200;

    TzProgressLabel* SelectedDeviceLb = nullptr;
    TzProgressLabel* DialOrAnswerLb = nullptr;
    TzProgressLabel* StatusMsgLb = nullptr;
    TNotifyEvent OnTapiConnectionMade;
    TNotifyEvent OnTapiConnectionFailed;
    TNotifyEvent OnTapiActivity;
    TNotifyEvent OnTapiStartCall;
    TNotifyEvent OnTapiEndCall;
    TNotifyEvent OnTapiStartWaitingForCall;

    QwbTapiCallStateTypes TapiCallState() const { return FTapiCallState; }
    TzSSIoDevice* IoDevice() const { return FIoDevice; }
    void SetIoDevice(TzSSIoDevice* Device) { FIoDevice = Device; }
    TzDtuTrace* DTUTrace() const { return FDTUTrace; }
    void SetDTUTrace(TzDtuTrace* Trace) { FDTUTrace = Trace; }
    TzUserAbort* UserAbort() const { return FUserAbort; }
    void SetUserAbort(TzUserAbort* Abort) { FUserAbort = Abort; }
    // The short date and time of the trace lines; replaceable for tests.
    std::function<std::string()> NowText;

private:
    enum class WaitOutcome { Line, TimedOut, Cancelled, PortLost };
    class LineNewsPump;

    bool LineOpen() const;
    void OpenLine();
    void ReopenDroppedLine();
    void RequireOpen() const;
    void RequireIdle() const;
    [[noreturn]] void Unsupported(const std::string& Operation) const;
    std::string DevicePath() const;
    std::string ReadConfig(const std::string& DeviceName, const std::string& RegConfigPath) const;

    void EnterState(QwbTapiCallStateTypes State);
    void Refresh();
    void TraceState();
    void Reset();
    void ClearLabels();
    void StartCall();
    void FinishCall();
    void Show(TzProgressLabel* Label, const std::string& Text) const;
    void Fire(const TNotifyEvent& Event);

    // The modem conversation.
    bool SendCommand(const std::string& Command);
    bool CommandAccepted(const std::string& Command);
    TzModemResult CommandResult(uint32_t TimeOutMs);
    TzModemResult CallCommand(const std::string& Command, uint32_t& Speed, WaitOutcome& Outcome);
    bool InitModem();
    WaitOutcome WaitForLine(uint32_t TimeOutMs, std::string& Line);
    TzModemResult WaitForResult(uint32_t TimeOutMs, uint32_t& Speed, WaitOutcome& Outcome);
    bool TakeLine(std::string& Line);
    void PauseMs(uint32_t Ms);
    void MakeConnection(uint32_t Speed);
    void FailConnection();
    void AbortCallSetup();
    bool HangUp();
    TzModemResult EscapeToCommandMode();
    void ReportFailedHangUp();
    void DropLine();
    bool DialAttempt();
    void StartWaitingForCall();
    void TakeRing(uint32_t NowMs);
    void EndUnansweredCall();

    // Watching the connected call.
    void WatchCarrier(bool On);
    void WatchReceived(std::span<const uint8_t> Received);
    bool NoCarrierLineIn(std::span<const uint8_t> Received);
    void TakeLineNews();
    void FinishLostCall();

    TzSSIoDevice* FIoDevice = nullptr;
    TzDtuTrace* FDTUTrace = nullptr;
    TzUserAbort* FUserAbort = nullptr;
    SerialComm* FPort = nullptr; // borrowed from the I/O device while open
    std::string FSelectedDevice;
    std::string FConfigCommand;
    uint8_t FAnswerOnRing = 2;
    uint16_t FMaxAttempts = 3;
    uint16_t FRetryWait = 60;

    QwbTapiCallStateTypes FTapiCallState = StTapiIdle;
    QwbTapiCallStateTypes FPrevTapiCallState = StTapiIdle;
    uint32_t FUnKnownParm1 = 0;
    bool UpdatingSw = false;
    bool StatusDisplayed = false;
    bool CallCancelled = false;
    bool CallFinished = false;
    std::string DialOrAnswerStr;

    bool FDialing = false;            // the call being made is outgoing
    bool FCallSetup = false;          // a dial or answer waits for the modem
    bool FCancelPending = false;      // a cancel arrived while the modem was setting up a call
    bool FAwaitingCallResult = false; // the modem is dialling or answering
    bool FConnected = false;
    uint32_t FBPSRate = 0;
    std::string FNumber;
    uint16_t FAttempt = 0;
    std::string FLineBuffer;
    TzRingCounter FRings;

    std::string FDataLine;      // received while connected since the last line end (up to 11 characters)
    bool FCarrierLost = false;  // the far end hung up; the call's states and events are still to come
    bool FLineDropped = false;  // the line was closed to end a call; the next call opens it again
    bool FHangUpFailed = false; // the modem did not confirm the hang-up: not idle until Close
    bool FTakingNews = false;
    std::unique_ptr<LineNewsPump> FNewsPump; // the I/O device's pump while the line is open
};

} // namespace krt
