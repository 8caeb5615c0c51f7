#pragma once
// The main window's work without its widgets: the activity (start, the loop
// of one wand read and one idle countdown per cycle, cancel, end), the
// report of every read (status texts, log lines, counters, popup), and the
// log and error lists the window shows.
//
// What the window shows goes through TzActivityView. The Qt main window
// implements it; the headless reader implements it on standard output. The
// loop runs on the thread of the event loop and keeps that loop alive by
// processing pending events between and during its steps (TzEventPump), so
// control messages, the listening socket and signals are served while a wand
// is read or the countdown runs.
#include "app/KrtArLogPolicy.h"
#include "session/zKRTAutoRdr.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace krt {

class TzEventPump;
struct TKrtArSettings;
struct TzAppContext;

// The tray icon animation: off, the detecting icons (ImageList1) or the
// downloading icons (ImageList2).
enum class TzTrayAnimation { Off, Detecting, Downloading };

// Answers of the three-way question asked by a Stop during a read.
enum class TzCancelAnswer { Yes, No, Cancel };

// The two text lists of the window: the Log page and the Error List page.
enum class TzLogList { MsgLogList, ErrorLogList };

// Enabled states of the buttons, menu items and the picture timer.
struct TzMainControls {
    bool StartBtnEnabled = true;
    bool StopBtnEnabled = false;
    bool ExitBtnEnabled = true;
    // Start1, MenuItem1, Setup, KRTCommunicationPort1, Varible1, Utilities1,
    // HardwareTools1 and Setting1 are always switched together.
    bool MenusEnabled = true;
    bool Cancel1Enabled = false;
    bool Timer1Enabled = false;
    bool operator==(const TzMainControls&) const = default;
};

class TzActivityView {
public:
    virtual ~TzActivityView() = default;

    virtual void ShowStatus(const std::string& Text) = 0;       // InStatusMsgLb
    virtual void ShowActivity(const std::string& Text) = 0;     // ActivityLb
    virtual void ShowActivityTime(const std::string& Text) = 0; // ActyTimeLb
    virtual void ShowStatistics(int32_t NSuccRec, int32_t NFailRec, int32_t NTotalRec) = 0;
    virtual void ShowFailMessage(const std::string& Text) = 0;      // FailMsgPanel, "" clears
    virtual void ShowWaitToEndMessage(const std::string& Text) = 0; // WaitToEndMsgPanel, "" clears
    virtual void ShowControls(const TzMainControls& Controls) = 0;
    virtual void ShowLogFileName(const std::string& FileName) = 0;      // LogNameLabel
    virtual void ShowLastDownloadFile(const std::string& FileName) = 0; // the Data page; "" closes it

    virtual void AddLogLine(TzLogList List, const std::string& Line) = 0;
    virtual void DeleteOldestLogLines(TzLogList List, int Count) = 0;

    virtual void SetTrayHint(const std::string& Hint) = 0;
    virtual void SetTrayAnimation(TzTrayAnimation Animation) = 0;

    // The result popup at the bottom right.
    virtual void ShowFadeMessage(const std::string& Title, const std::string& Msg, int Seconds, bool Warning,
                                 bool Error) = 0;
    virtual void CloseFadeMessage() = 0;

    // Modal boxes: the Yes/No/Cancel confirmation, an information box, and
    // the error a command ended with.
    virtual TzCancelAnswer AskYesNoCancel(const std::string& Question) = 0;
    virtual void ShowInformation(const std::string& Text) = 0;
    virtual void ShowError(const std::string& Text) = 0;
};

// The listening socket that tells other programs that reading is active.
class TzActivitySocket {
public:
    virtual ~TzActivitySocket() = default;
    // Closes the socket if open, reads the port afresh and listens on it;
    // throws std::runtime_error with the platform's text when it cannot.
    virtual void StartTcpServer() = 0;
    virtual void StopTcpServer() = 0;
};

// What one read returns to the loop: the download session's result.
using TzReadResult = TzDownloadSession::Result;

// Everything outside the loop it calls on; empty members take the defaults.
struct TzActivityServices {
    // Events are processed through this pump (default: DefaultEventPump()).
    TzEventPump* Pump = nullptr;
    // Posts a call to run later on the event loop, as a message posted to
    // the window (default: a queued call on the QCoreApplication).
    std::function<void(std::function<void()>)> Post;
    // One download session (default: RunDownloadSession). May raise.
    std::function<TzReadResult(const TzDownloadSession::Arguments&)> ReadWand;
    // Aborts the device operation of the running session (default:
    // AbortRunningSession).
    std::function<void()> AbortSession;
    // The listening socket; none when null.
    TzActivitySocket* Socket = nullptr;
    // Where the current log file name is kept (default: the registry value
    // of the form-info key).
    std::optional<TzLogNameStore> LogNameStore;
    // Port selection before every cycle (default: the port discovery's
    // automatic USB selection and port check; the check informs through the
    // view and the log, and asks for a port through SelectComPort).
    std::function<void(int32_t& PortNo)> AutoSelectUsbComPort;
    std::function<bool(int32_t& PortNo)> EnsureComPortSetUp;
    // Asks the user for a port when none is set up; true when one was
    // chosen. None (a reader without windows): the activity ends instead.
    std::function<bool(int32_t& PortNo)> SelectComPort;
    // Wall clock for the activity time (default: std::time).
    std::function<std::time_t()> Now;
};

class TzActivityLoop {
public:
    // Maximum lines of the Log and Error List pages, and how many of the
    // oldest go when a list grows beyond it.
    static constexpr std::size_t MaxListLines = 300;
    static constexpr std::size_t ListLinesDeletedAtOnce = 100;
    // Least time of one cycle (read and idle together).
    static constexpr uint32_t MinCycleMs = 1000;

    // FormCreate: the log file, the empty lists, the initial panel texts
    // and "Begin" in the log. The context's settings are read at every use.
    TzActivityLoop(TzActivityView& View, TzAppContext& Context, TzActivityServices Services = {});
    ~TzActivityLoop();
    TzActivityLoop(const TzActivityLoop&) = delete;
    TzActivityLoop& operator=(const TzActivityLoop&) = delete;

    // FormActivate, once: the initial texts and states, control messages
    // accepted from now on, and the activity started when startReading is
    // set (KrtArStartReadWhenStart, or always in the headless reader).
    void FirstActivation(bool StartReading);

    // The commands of the window.
    void StartActivity();
    void CancelActivity(bool CancelNow, bool AskUser);
    // Closing is allowed only while ExitBtn is enabled (no activity runs).
    bool CanClose() const { return FControls.ExitBtnEnabled; }
    // When the window closes: keeps the log file name for the next start.
    void StoreLogFileName();
    // Destruction of the window: "End" in the log.
    void LogEnd();

    // The activity loop (the handler of WM_USER+101) and its parts.
    void WMRunActivity();
    void ReadOneWand();
    void ReportReadResult(const std::string& ErrMsg, const std::string& FileName, bool Downloaded, bool EmptyWand);
    void ReportRecordsAlreadySaved(const std::string& ErrMsg, const std::string& FileName);
    void GeneralMsgHandler(TGeneralMsgTypes PmsgType, const std::string& S);
    void IdleWait(int32_t Seconds);
    void EndActivities();
    void CriticalError(const std::string& Text);
    bool CheckAborted();
    void AbortActivity();

    // The window's display operations.
    void ShowStatus(const std::string& Text);
    void ShowStatusAndLog(const std::string& Text);
    void ShowActivity(const std::string& Text);
    void ShowActivityTime(const std::string& Text);
    void ShowStatistics();
    void ResetStatistics();
    void ShowLastDownloadFile();
    void LogMessage(const std::string& Text);
    void LogError(const std::string& Text);
    void WriteLogLine(const std::string& Line);

    // Runs fn once the running loop has returned, or at once when no loop
    // runs (used to end the program after the read in progress).
    void WhenLoopHasEnded(std::function<void()> fn);

    // State, as the window and the control messages read it.
    bool Aborted() const { return FAborted; }
    bool CancelRequested() const { return FCancelRequested; }
    bool ActivityInProgress() const { return FActivityInProgress; }
    bool LoopRunning() const { return FLoopRunning; }
    bool StartAppMessageHandeling() const { return FStartAppMessageHandeling; }
    int32_t NTotalRec() const { return FNTotalRec; }
    int32_t NSuccRec() const { return FNSuccRec; }
    int32_t NFailRec() const { return FNFailRec; }
    const std::string& LastDownloadFileName() const { return FLastDownloadFileName; }
    const TzMainControls& Controls() const { return FControls; }
    const std::deque<std::string>& MsgLogList() const { return FMsgLogList; }
    const std::deque<std::string>& ErrorLogList() const { return FErrorLogList; }
    TzKrtArLogPolicy& LogPolicy() { return *FLogPolicy; }

private:
    void UseDefaultServices();
    bool RunOneCycle();
    void ReadIfDirectoryExists();
    void ReportFailureCause(const std::string& cause);
    void ReportRead(const TzReadResult& result);
    void PaceCycle(uint32_t cycleStartMs);
    TzDownloadSession::Arguments SessionArguments();
    void SetControls(const TzMainControls& Controls);
    void AddToList(TzLogList List, std::deque<std::string>& Lines, const std::string& Line);
    void ProcessPendingEvents();
    std::string CurrentDateTimeText() const;
    void LeaveLoop();

    TzActivityView& FView;
    TzAppContext& FContext;
    TKrtArSettings& FSettings;
    TzActivityServices FServices;
    std::unique_ptr<TzKrtArLogPolicy> FLogPolicy;

    std::string FLastDownloadFileName;
    bool FAborted = false;
    bool FCancelRequested = false;
    bool FActivityInProgress = false;
    bool FStartAppMessageHandeling = false;
    bool FFormActived = false;
    int32_t FNTotalRec = 0;
    int32_t FNSuccRec = 0;
    int32_t FNFailRec = 0;
    TzMainControls FControls;
    std::deque<std::string> FMsgLogList;
    std::deque<std::string> FErrorLogList;
    // Reads that left their wand uncleared, so that a wand left in the
    // downloader does not get the same records saved again on every cycle.
    // Kept for the loop's life only.
    TzUnclearedReads FUnclearedReads;

    // A loop is on the stack; a Start in that time waits for it to return.
    bool FLoopRunning = false;
    bool FStartWhenLoopEnds = false;
    std::vector<std::function<void()>> FWhenLoopEnds;
    // The cause of failed reads last logged; empty after a read took place.
    std::string FLastFailureCause;
};

} // namespace krt
