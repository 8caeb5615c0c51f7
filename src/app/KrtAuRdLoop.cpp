/*
 * Runs the reading activity of the main window without its widgets. StartActivity posts
 * WMRunActivity onto the event loop, and that loop repeats RunOneCycle until a cancel or an abort:
 * port selection, one wand read through the ReadWand service, an optional idle countdown, then a
 * wait up to the least cycle time. Every display change goes to the TzActivityView and is followed
 * by processing pending events, so commands are served on the same thread while the loop holds the
 * stack. CancelActivity and CriticalError set FCancelRequested and FAborted, which each step of a
 * cycle checks. Log lines pass through the log policy, which feeds the two bounded lists back
 * through AddToList; LeaveLoop restores the idle controls, then runs a deferred start and the
 * calls queued by WhenLoopHasEnded.
 */
#include "app/KrtAuRdLoop.h"

#include "link/Dtuconst.h"
#include "link/EventPump.h"
#include "platform/Clock.h"
#include "settings/ComPortSetUp.h"
#include "settings/KrtAuGlb.h"
#include "settings/PortDiscovery.h"
#include "settings/ReadFailure.h"
#include "support/Language.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

namespace krt {

namespace {

// Seconds the result popup stays; every read report passes it to ShowFadeMessage.
constexpr int ResultPopupSeconds = 5;
// Longest single wait of the idle countdown, so the seconds-left text is refreshed about once a
// second and a cancel is seen within that time.
constexpr uint32_t IdlePassMs = 1000;

bool IsBlank(const std::string& text)
{
    // True for an empty string too, since find_first_not_of then finds nothing; only spaces count,
    // so a tab or newline makes the text non-blank.
    return text.find_first_not_of(' ') == std::string::npos;
}

// Directory part with its final "/", and the name without it.
std::string DirectoryOf(const std::string& fileName)
{
    // For "/data/dwl/a.dwl" this gives "/data/dwl/"; a name with no '/' gives an empty string, and
    // backslashes are not separators.
    const auto slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string NameOf(const std::string& fileName)
{
    const auto slash = fileName.rfind('/');
    // For "/data/dwl/a.dwl" this gives "a.dwl"; a name with no '/' comes back whole, so
    // DirectoryOf followed by NameOf rebuilds the input.
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

void PostToApplication(std::function<void()> fn)
{
    // Queued, so fn runs on a later turn of the Qt event loop after the caller has returned, not
    // inside the caller.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Exception texts of the device link carry carriage returns between parts.
std::string OnOneLine(std::string text)
{
    // Each CR and each LF becomes one space, so "a\r\nb" becomes "a  b" with two spaces; the
    // length never changes.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text;
}

// What the log says about an error that ended a read.
std::string FailureCauseOf(const std::exception& e)
{
    // Port-open and file-write errors get specific texts built from their fields; any other
    // exception falls through to the generic text with its message on one line.
    if (const auto* port = dynamic_cast<const EzDTUPortOpenError*>(&e))
        return PortOpenFailureText(port->ComNumber(), port->DevicePath(), port->Errno());
    if (const auto* write = dynamic_cast<const EzDwlWriteError*>(&e))
        return DwlWriteFailureText(write->Directory(), write->code().message());
    return Translate("The read failed: ") + OnOneLine(e.what());
}

bool DirectoryExists(const std::string& directory)
{
    // The error_code overload makes a missing or unreadable path yield false instead of throwing;
    // an empty setting is rejected before the file system is touched.
    std::error_code error;
    return !directory.empty() && std::filesystem::is_directory(directory, error);
}

} // namespace

TzActivityLoop::TzActivityLoop(TzActivityView& View, TzAppContext& Context, TzActivityServices Services)
    : FView(View), FContext(Context), FSettings(Context.Settings), FServices(std::move(Services))
{
    // Empty service members are filled before anything below can call them; the log name store has
    // its own default, applied below with value_or.
    UseDefaultServices();
    // The lambda holds a pointer to the settings, so the log settings are read afresh at each use
    // rather than copied once here.
    TKrtArSettings* settings = &FSettings;
    FLogPolicy =
        std::make_unique<TzKrtArLogPolicy>([settings] { return LogSettingsFrom(*settings); },
                                           FServices.LogNameStore.value_or(RegistryLogNameStore(FContext.FormInfoKey)));
    // These callbacks capture this; the policy is owned through FLogPolicy and is destroyed with
    // the loop.
    FLogPolicy->SetOnLineWritten(
        [this](const std::string& line) { AddToList(TzLogList::MsgLogList, FMsgLogList, line); });
    FLogPolicy->SetOnErrorLine(
        [this](const std::string& line) { AddToList(TzLogList::ErrorLogList, FErrorLogList, line); });
    FLogPolicy->SetOnLogNameChanged([this](const std::string& name) { FView.ShowLogFileName(name); });

    // The panels start empty. "Begin" is logged last, so the callbacks above already route it into
    // the Log list.
    FView.ShowActivityTime("");
    FView.ShowWaitToEndMessage("");
    FView.ShowStatus("");
    FView.ShowLogFileName(FLogPolicy->LogFileName());
    LogMessage(Translate("Begin"));
}

TzActivityLoop::~TzActivityLoop() = default;

void TzActivityLoop::UseDefaultServices()
{
    // Each member is replaced only when empty, so a caller can inject any subset and keep the
    // defaults for the rest.
    if (!FServices.Pump)
        FServices.Pump = &DefaultEventPump();
    if (!FServices.Post)
        FServices.Post = PostToApplication;
    if (!FServices.ReadWand)
        FServices.ReadWand = RunDownloadSession;
    if (!FServices.AbortSession)
        FServices.AbortSession = AbortRunningSession;
    if (!FServices.AutoSelectUsbComPort) {
        // Exceptions from port discovery are logged and not rethrown; portNo then keeps its value
        // and the cycle goes on with the configured port.
        FServices.AutoSelectUsbComPort = [this](int32_t& portNo) {
            // A machine whose port tables cannot be read keeps its port
            // number; the reason goes to the error list.
            try {
                AutoSelectUsbComPort(portNo, PortSourceFor(FContext.ExeDirectory));
            } catch (const std::exception& e) {
                LogError(e.what());
            }
        };
    }
    if (!FServices.EnsureComPortSetUp) {
        // The prompts are built on each call, and SelectComPort is copied from the services, so an
        // empty one is passed on as no dialog.
        FServices.EnsureComPortSetUp = [this](int32_t& portNo) {
            TzComPortPrompts prompts;
            // Without a port dialog the operator learns of it from the log.
            prompts.Inform = [this](const std::string& text) {
                FView.ShowInformation(text);
                LogMessage(text);
            };
            prompts.SelectComPort = FServices.SelectComPort;
            try {
                // The result tells RunOneCycle whether a usable port is set up, and portNo may
                // change. An exception counts as false, and false ends the loop.
                return krt::EnsureComPortSetUp(portNo, FContext.ConfigFileName, "Comunication", "KrtArComPort",
                                               prompts);
            } catch (const std::exception& e) {
                LogError(e.what());
                return false;
            }
        };
    }
    if (!FServices.Now)
        FServices.Now = [] { return std::time(nullptr); };
}

// ---------------------------------------------------------------------------
// Display

void TzActivityLoop::ProcessPendingEvents()
{
    // Handlers run here can change FCancelRequested or FAborted. That is how a Stop or a socket
    // message reaches a loop that holds the stack.
    FServices.Pump->ProcessPendingEvents();
}

void TzActivityLoop::ShowStatus(const std::string& Text)
{
    FView.ShowStatus(Text);
    ProcessPendingEvents();
}

void TzActivityLoop::ShowStatusAndLog(const std::string& Text)
{
    ShowStatus(Text);
    LogMessage(Text);
}

void TzActivityLoop::ShowActivity(const std::string& Text)
{
    FView.ShowActivity(Text);
    ProcessPendingEvents();
}

void TzActivityLoop::ShowActivityTime(const std::string& Text)
{
    FView.ShowActivityTime(Text);
    ProcessPendingEvents();
}

void TzActivityLoop::ShowStatistics()
{
    // The total is recomputed at each display, e.g. 3 successes and 1 failure show 4.
    FNTotalRec = FNSuccRec + FNFailRec;
    FView.ShowStatistics(FNSuccRec, FNFailRec, FNTotalRec);
    ProcessPendingEvents();
}

void TzActivityLoop::ResetStatistics()
{
    // Zeroed without redisplay; the next ShowStatistics shows the zeros.
    FNTotalRec = 0;
    FNSuccRec = 0;
    FNFailRec = 0;
}

void TzActivityLoop::ShowLastDownloadFile()
{
    FView.ShowLastDownloadFile(FLastDownloadFileName);
}

void TzActivityLoop::SetControls(const TzMainControls& Controls)
{
    // The copy is kept so that later changes start from the current state and CanClose can read
    // ExitBtnEnabled.
    FControls = Controls;
    FView.ShowControls(FControls);
}

// ---------------------------------------------------------------------------
// Log

void TzActivityLoop::LogMessage(const std::string& Text)
{
    FLogPolicy->LogMessage(Text);
}

void TzActivityLoop::LogError(const std::string& Text)
{
    FLogPolicy->LogError(Text);
}

void TzActivityLoop::WriteLogLine(const std::string& Line)
{
    FLogPolicy->WriteLogLine(Line);
}

void TzActivityLoop::AddToList(TzLogList List, std::deque<std::string>& Lines, const std::string& Line)
{
    Lines.push_back(Line);
    FView.AddLogLine(List, Line);
    // With 300 and 100, the 301st line removes the first 100, leaving 201. The deque and the
    // view's list lose the same count, so they stay aligned.
    if (Lines.size() > MaxListLines) {
        Lines.erase(Lines.begin(), Lines.begin() + ListLinesDeletedAtOnce);
        FView.DeleteOldestLogLines(List, static_cast<int>(ListLinesDeletedAtOnce));
    }
}

void TzActivityLoop::StoreLogFileName()
{
    FLogPolicy->StoreLogFileName();
}

void TzActivityLoop::LogEnd()
{
    LogMessage(Translate("End"));
}

// ---------------------------------------------------------------------------
// Start, cancel, end

void TzActivityLoop::FirstActivation(bool StartReading)
{
    // Activation can repeat; only the first one sets up the states below.
    if (FFormActived)
        return;
    FFormActived = true;
    FView.ShowActivityTime("");
    TzMainControls controls = FControls;
    // Start, Exit and the menus keep their current states; only Stop and Cancel1 are turned off.
    controls.StopBtnEnabled = false;
    controls.Cancel1Enabled = false;
    SetControls(controls);
    FAborted = false;
    ShowStatistics();
    ShowStatusAndLog(Translate("InActive"));
    ShowActivity(Translate("Ready to Begin"));
    ResetStatistics();
    // Read by the window through StartAppMessageHandeling() to accept control messages from now
    // on.
    FStartAppMessageHandeling = true;
    if (StartReading)
        StartActivity();
}

void TzActivityLoop::StartActivity()
{
    // A loop still on the stack (a cancel accepted while it idled) ends at its
    // next pass; the new activity begins after it, never inside it.
    if (FLoopRunning) {
        // LeaveLoop checks this flag after clearing FLoopRunning and starts the activity from
        // there.
        FStartWhenLoopEnds = true;
        return;
    }
    if (FServices.Socket) {
        // A socket that cannot listen stops the start before any flag or control changes, and the
        // reason goes to a modal box.
        try {
            FServices.Socket->StartTcpServer();
        } catch (const std::exception& e) {
            FView.ShowError(e.what());
            return;
        }
    }
    FAborted = false;
    ShowStatusAndLog(Translate("Active"));
    // Exit disabled also makes CanClose refuse while the activity runs.
    SetControls({.StartBtnEnabled = false,
                 .StopBtnEnabled = true,
                 .ExitBtnEnabled = false,
                 .MenusEnabled = false,
                 .Cancel1Enabled = true,
                 .Timer1Enabled = true});
    FView.ShowWaitToEndMessage("");
    // Clears the cancel left by the previous activity; otherwise the posted loop would end at its
    // first check.
    FCancelRequested = false;
    FView.CloseFadeMessage();
    // The loop runs later from the event loop, so StartActivity returns to its caller first.
    FServices.Post([this] { WMRunActivity(); });
}

void TzActivityLoop::CancelActivity(bool CancelNow, bool AskUser)
{
    // Runs on every call, including those that return at the next check.
    if (FServices.Socket)
        FServices.Socket->StopTcpServer();
    // A repeated cancel, or one after an abort, does nothing more. CheckAborted pumps events
    // before answering.
    if (FCancelRequested || CheckAborted())
        return;
    // With no read running, the controls go back to idle at once. An idling loop ends at its next
    // check of FCancelRequested.
    if (!FActivityInProgress)
        EndActivities();
    // Yes waits for the read to end, No aborts it now, and Cancel returns before FCancelRequested
    // is set, so the activity goes on.
    if (FActivityInProgress && !CancelNow && AskUser) {
        switch (FView.AskYesNoCancel(Translate("An Activity is in progress. Wait for it to end before cancelling?"))) {
        case TzCancelAnswer::Cancel:
            return;
        case TzCancelAnswer::No:
            CancelNow = true;
            break;
        case TzCancelAnswer::Yes:
            break;
        }
    }
    if (CancelNow)
        AbortActivity();
    if (!CancelNow && FActivityInProgress)
        FView.ShowWaitToEndMessage(Translate("Waiting For Activity To End Before Cancelling"));
    // RunOneCycle, IdleWait and PaceCycle all end on this flag.
    FCancelRequested = true;
    ProcessPendingEvents();
    TzMainControls controls = FControls;
    // Only the picture timer is switched off here; the other controls stay as they are.
    controls.Timer1Enabled = false;
    SetControls(controls);
    LogMessage(Translate("Cancel Requested"));
}

void TzActivityLoop::EndActivities()
{
    // Reached from LeaveLoop and from a cancel with no read running. Controls are set twice: first
    // the buttons, then the menus and Cancel1 after the idle texts are shown.
    ShowStatusAndLog(Translate("Ending Activities"));
    FView.CloseFadeMessage();
    FView.ShowActivity("");
    FView.ShowWaitToEndMessage("");
    TzMainControls controls = FControls;
    controls.StopBtnEnabled = false;
    controls.ExitBtnEnabled = true;
    controls.StartBtnEnabled = true;
    SetControls(controls);
    ShowStatusAndLog(Translate("InActive"));
    ShowActivity(Translate("Ready to Begin"));
    controls.MenusEnabled = true;
    controls.Cancel1Enabled = false;
    SetControls(controls);
}

void TzActivityLoop::CriticalError(const std::string& Text)
{
    // Called from the session's own callback; aborting and marking the cancel makes the loop end
    // once the current read returns.
    ShowStatus(Text);
    LogError(Translate("Critical Error detected :"));
    LogError(Text);
    FView.ShowFailMessage(Translate("Critical Error - See Log"));
    AbortActivity();
    FCancelRequested = true;
}

bool TzActivityLoop::CheckAborted()
{
    // Pumping first lets an abort requested by a queued command be seen on this very check.
    ProcessPendingEvents();
    return FAborted;
}

void TzActivityLoop::AbortActivity()
{
    FAborted = true;
    FServices.AbortSession();
}

void TzActivityLoop::WhenLoopHasEnded(std::function<void()> fn)
{
    // With no loop on the stack, fn runs inside this call.
    if (!FLoopRunning) {
        fn();
        return;
    }
    // Queued calls run in LeaveLoop in the order they were added.
    FWhenLoopEnds.push_back(std::move(fn));
}

// ---------------------------------------------------------------------------
// The loop

void TzActivityLoop::WMRunActivity()
{
    // A second posted start while a loop runs asks for what already happens.
    if (FLoopRunning)
        return;
    // Set before the first cycle, so StartActivity defers and a second posted call returns at
    // once.
    FLoopRunning = true;
    try {
        // RunOneCycle returns false on an abort, a cancel or a port that cannot be set up.
        while (!FCancelRequested && RunOneCycle()) {}
    } catch (const std::exception& e) {
        // Nothing may leave a handler of the event loop; the activity ends.
        LogError(e.what());
    }
    // Reached after a normal end and after a caught exception alike.
    LeaveLoop();
}

void TzActivityLoop::LeaveLoop()
{
    FActivityInProgress = false;
    ShowStatistics();
    EndActivities();
    // Cleared before the deferred start, so StartActivity posts a new loop instead of deferring
    // again.
    FLoopRunning = false;
    if (FStartWhenLoopEnds) {
        FStartWhenLoopEnds = false;
        StartActivity();
    }
    // Swapped out first, so a callback that calls WhenLoopHasEnded does not change the vector
    // being walked.
    std::vector<std::function<void()>> waiting;
    waiting.swap(FWhenLoopEnds);
    for (auto& fn : waiting)
        fn();
}

// One cycle; false when the loop is to be left.
bool TzActivityLoop::RunOneCycle()
{
    if (CheckAborted())
        return false;
    // Taken before port selection, so that time counts towards the least cycle time.
    const uint32_t cycleStartMs = GetTickCount();
    FActivityInProgress = true;
    // The port is copied out and written back after each step, so both selection and check can
    // change the setting. The second write keeps a check's choice even when the check failed.
    int32_t portNo = FSettings.KrtArComPort;
    FServices.AutoSelectUsbComPort(portNo);
    FSettings.KrtArComPort = portNo;
    const bool portSetUp = FServices.EnsureComPortSetUp(portNo);
    FSettings.KrtArComPort = portNo;
    // A port that cannot be set up ends the loop, not only this cycle.
    if (!portSetUp)
        return false;
    // Clears the previous cycle's failure text before the next try.
    FView.ShowFailMessage("");
    try {
        ReadIfDirectoryExists();
    } catch (const std::exception& e) {
        // The downloader cannot be reached (its port does not open, ...) or
        // the file cannot be written: the next cycle tries again.
        ReportFailureCause(FailureCauseOf(e));
        FView.ShowFailMessage(Translate("Waiting For Device Connect ."));
    } catch (...) {
        // An exception not derived from std::exception carries no text, so only the panel message
        // is shown and nothing is logged.
        FView.ShowFailMessage(Translate("Waiting For Device Connect ."));
    }
    FActivityInProgress = false;
    // Checked before idling, so a cancel during the read skips the countdown.
    if (FCancelRequested || CheckAborted())
        return false;
    if (FSettings.KrtArEnableActIdle)
        IdleWait(FSettings.KrtArSecondOfIdelTime);
    PaceCycle(cycleStartMs);
    return !(FCancelRequested || CheckAborted());
}

// Without idling, a cycle that could not reach the downloader (no directory,
// no port) or that the downloader ended at once (its session has ended
// already) takes next to no time, and the next ones would follow over and
// over, keeping a processor busy and the downloader flooded with commands.
// Such a cycle is stretched to the least cycle time, waiting for events.
// The least cycle time is one command spacing, shortened with it in an
// accelerated test run.
void TzActivityLoop::PaceCycle(uint32_t cycleStartMs)
{
    // CommandSpacingForThisRun gives an accelerated run a shorter least cycle.
    const uint32_t minCycleMs = CommandSpacingForThisRun(MinCycleMs);
    while (!FCancelRequested && !CheckAborted()) {
        // Unsigned subtraction stays right across one wrap: a start of 0xFFFFFF00 and a now of
        // 0x100 give 0x200, i.e. 512 ms.
        const uint32_t elapsedMs = GetTickCount() - cycleStartMs;
        if (elapsedMs >= minCycleMs)
            return;
        // Waits at most the time left: a 200 ms cycle with a 1000 ms least cycle waits up to 800
        // ms. An event can end the wait early, so the loop re-checks.
        FServices.Pump->WaitFor(-1, 0, minCycleMs - elapsedMs);
    }
}

void TzActivityLoop::ReadIfDirectoryExists()
{
    // A missing directory counts as a failure cause. It is shown in the panel on every cycle but
    // logged only once through ReportFailureCause.
    if (!DirectoryExists(FSettings.DwlFileDirectory)) {
        FView.ShowFailMessage(Translate("The download files directory is invalid: ") + FSettings.DwlFileDirectory);
        ReportFailureCause(DwlDirectoryFailureText(FSettings.DwlFileDirectory));
        return;
    }
    // An exception from ReadOneWand passes on to RunOneCycle and skips the clear below, so the
    // cause stays remembered.
    ReadOneWand();
    // A read took place: whatever kept it from happening has gone.
    FLastFailureCause.clear();
}

// The panel says the same every cycle while a cause lasts; the log names the
// cause once, and again when it changes or comes back after a read.
void TzActivityLoop::ReportFailureCause(const std::string& cause)
{
    // Equal text means the same cause, so a port failing on every cycle logs one error line until
    // a read takes place or the text changes.
    if (cause == FLastFailureCause)
        return;
    FLastFailureCause = cause;
    LogError(cause);
}

TzDownloadSession::Arguments TzActivityLoop::SessionArguments()
{
    // Each option is included only when its settings check box is on.
    TAutoReadOptions options;
    if (FSettings.KrtArAutoReadModeCB)
        options.Include(taroNotinAutoReadMode);
    if (FSettings.KrtArShowMainFormCB)
        options.Include(taroShowMainForm);
    if (FSettings.KrtArShowProgFormCB)
        options.Include(taroShowProgressForm);
    if (FSettings.KrtArErrorDebuggingModeCB)
        options.Include(taroErrorDebuggingMode);

    TzDownloadSession::Arguments a;
    a.FileName = "";
    a.DwlDir = FSettings.DwlFileDirectory;
    a.CommunicationPort = FSettings.KrtArComPort;
    a.Caption = Translate("QzAutoRdr Read Download Data Via KRT");
    a.FileNameMode = FSettings.DwlFileNameMode;
    a.RegPath = FContext.FormInfoKey;
    a.CanAppend = FSettings.CanAppend;
    a.CanSelectDwlFileName = FSettings.CanSelectDwlFileName;
    a.WandComputerTimeDiffTolerance = FSettings.WandComputerTimeDiffTolerance;
    a.CanSyncWand = FSettings.CanSyncWand;
    a.EncryptData = FSettings.EncryptDwlData;
    a.Options = options;
    // Session messages come back through GeneralMsgHandler on this thread, so the session drives
    // the display while it reads.
    a.OnGeneralMsg = [this](TGeneralMsgTypes type, const std::string& s) { GeneralMsgHandler(type, s); };
    a.FirstCharRecvTimeOutSecs = FSettings.FirstCharRecvTimeOutTicks;
    a.InterCharRecvTimeOutSecs = FSettings.InterCharRecvTimeOutTicks;
    a.MissingWandOrBtnRetires = FSettings.MissingWandOrBtnRetires;
    // Points into this object, so uncleared reads are remembered across cycles as long as the loop
    // lives.
    a.UnclearedReads = &FUnclearedReads;
    return a;
}

void TzActivityLoop::ReadOneWand()
{
    // Cleared first, so a read without a download shows no stale file.
    FLastDownloadFileName.clear();
    TzReadResult result;
    // The exception is held while the counters, the file display and the tray are updated, then
    // rethrown so RunOneCycle can report its cause. The result is reset, so nothing of the failed
    // read is counted.
    std::exception_ptr escaped;
    try {
        result = FServices.ReadWand(SessionArguments());
    } catch (...) {
        escaped = std::current_exception();
        result = TzReadResult{};
    }
    // The success counter and the activity time move only when a file was written, even when an
    // error message comes with it.
    if (result.Downloaded) {
        ++FNSuccRec;
        FLastDownloadFileName = result.FileName;
        ShowActivityTime(CurrentDateTimeText());
    }
    // A read that raised (its port did not open, ...) did not look for a
    // wand: there is no "not detected" to report, its cause is logged instead.
    if (!escaped)
        ReportRead(result);
    ShowStatistics();
    ShowLastDownloadFile();
    // Stops any animation the session started, whatever the outcome.
    FView.SetTrayAnimation(TzTrayAnimation::Off);
    if (escaped)
        std::rethrow_exception(escaped);
}

void TzActivityLoop::ReportRead(const TzReadResult& result)
{
    // An already-saved read is reported apart and changes no counter.
    if (!result.AlreadySavedIn.empty())
        ReportRecordsAlreadySaved(result.ErrMsg, result.AlreadySavedIn);
    else
        ReportReadResult(result.ErrMsg, result.Downloaded ? result.FileName : std::string(), result.Downloaded,
                         result.EmptyWand);
}

std::string TzActivityLoop::CurrentDateTimeText() const
{
    // Comes from the Now service, so the clock can be replaced.
    const std::time_t now = FServices.Now();
    std::tm local{};
    // localtime_r is the POSIX form; the 32-byte buffer holds the 19 characters of the format plus
    // the terminator.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

void TzActivityLoop::ReportReadResult(const std::string& ErrMsg, const std::string& FileName, bool Downloaded,
                                      bool EmptyWand)
{
    const bool debugging = FSettings.KrtArErrorDebuggingModeCB;
    // A blank file name, a blank error and a wand that is not empty count nothing; they are shown
    // only in debugging mode.
    if (IsBlank(FileName) && IsBlank(ErrMsg) && !EmptyWand) {
        // Nothing was read: normally no wand in the downloader.
        if (debugging) {
            LogMessage(Translate("Wand not Detected"));
            ShowActivity(Translate("Wand not Detected"));
        }
        return;
    }
    // An empty wand counts as neither a success nor a failure.
    if (EmptyWand) {
        if (debugging) {
            LogMessage(Translate("Empty Wand Detected"));
            ShowActivity(Translate("Empty Wand Detected"));
        }
        if (FSettings.KrtArShowDwlResultCB)
            FView.ShowFadeMessage(Translate("Qz Auto Reader"),
                                  Translate("Empty Wand Detected") + "\n" + Translate("please Remove Wand from ") +
                                      "\n" + Translate("the Downloader"),
                                  ResultPopupSeconds, true, false);
        return;
    }
    std::string popupText;
    std::string statusSuffix;
    std::string statusText;
    bool errorColour = false;
    // The error part is built first and appended to the download or failure text below.
    if (!IsBlank(ErrMsg)) {
        popupText = "\n" + Translate("error: ") + ErrMsg;
        statusSuffix = Translate(" With error (see log)");
        LogError(ErrMsg);
        errorColour = true;
    }
    if (Downloaded) {
        // FileName "/d/x.dwl" with error "E" gives the popup lines "File Downloaded ", "/d/",
        // "x.dwl" and then "error: E".
        popupText = Translate("File Downloaded ") + "\n" + DirectoryOf(FileName) + "\n" + NameOf(FileName) + popupText;
        LogMessage(Translate("Downloaded file :") + FileName);
        statusText = Translate(" File Downloaded") + statusSuffix;
    } else {
        // A read took place and wrote no file: that is what the Failed
        // counter counts (a file written with a later error is a success).
        ++FNFailRec;
        popupText = Translate("File Download Failed") + popupText;
        statusText = Translate("File Download Failed") + statusSuffix;
        LogMessage(Translate("File Download Failed"));
        // A failure is shown in the error colour even without an error message.
        errorColour = true;
    }
    ShowActivity(statusText);
    // The activity text is set either way; the popup appears only when the result check box is on.
    if (FSettings.KrtArShowDwlResultCB)
        FView.ShowFadeMessage(Translate("Qz Auto Reader"), popupText, ResultPopupSeconds, false, errorColour);
}

// A read of records an earlier read had saved, its wand still uncleared:
// neither a download nor a failed one. Its error (the clear failed again,
// the download is still incomplete) is reported as any read's.
void TzActivityLoop::ReportRecordsAlreadySaved(const std::string& ErrMsg, const std::string& FileName)
{
    std::string popupText =
        Translate("Records already saved in ") + "\n" + DirectoryOf(FileName) + "\n" + NameOf(FileName);
    std::string statusText = Translate("Records already saved");
    // The popup is shown as an error only when an error message is present.
    const bool error = !IsBlank(ErrMsg);
    if (error) {
        popupText += "\n" + Translate("error: ") + ErrMsg;
        statusText += Translate(" With error (see log)");
        LogError(ErrMsg);
    }
    ShowActivity(statusText);
    if (FSettings.KrtArShowDwlResultCB)
        FView.ShowFadeMessage(Translate("Qz Auto Reader"), popupText, ResultPopupSeconds, false, error);
}

void TzActivityLoop::GeneralMsgHandler(TGeneralMsgTypes PmsgType, const std::string& S)
{
    // Unknown and activity-time messages are ignored, and current-activity messages are shown as
    // status.
    switch (PmsgType) {
    case tgmsgDetectingWandPresence:
        ShowActivity(Translate("Detecting Wand presence ..."));
        FView.SetTrayHint(Translate("Detecting..."));
        // The animation is switched off before the new one, so each stage starts its animation
        // afresh.
        FView.SetTrayAnimation(TzTrayAnimation::Off);
        FView.SetTrayAnimation(TzTrayAnimation::Detecting);
        break;
    case tgmsgDownloadingFile:
        ShowActivity(Translate("Reading Wand ..."));
        FView.SetTrayHint(Translate("Downloading..."));
        FView.SetTrayAnimation(TzTrayAnimation::Off);
        FView.SetTrayAnimation(TzTrayAnimation::Downloading);
        break;
    case tgmsgEndWandReading:
        FView.SetTrayHint(Translate("Idling..."));
        FView.SetTrayAnimation(TzTrayAnimation::Off);
        break;
    case tgmsgDisplayCurrentActivity:
    case tgmsgDisplayStatus:
        ShowStatus(S);
        break;
    case tgmsgDisplayStatusAndLog:
        ShowStatusAndLog(S);
        break;
    case tgmsgDoCriticalError:
        CriticalError(S);
        break;
    case tgmsgLogMsg:
        LogMessage(S);
        break;
    case tgmsgLogFailMsg:
        LogError(S);
        break;
    case tgmsgUnknown:
    case tgmsgDisplayActivityTime:
        break;
    }
}

void TzActivityLoop::IdleWait(int32_t Seconds)
{
    // Zero or negative seconds skip the countdown and its texts.
    if (Seconds < 1)
        return;
    FView.SetTrayHint(Translate("Idling..."));
    ShowActivity(Translate("Idling for : ") + std::to_string(Seconds) + Translate(" second(s)"));
    uint32_t start = GetTickCount();
    // The value is made unsigned before multiplying: 30 seconds gives 30000 ms.
    const uint32_t total = static_cast<uint32_t>(Seconds) * 1000u;
    while (true) {
        if (FCancelRequested || CheckAborted())
            return;
        const uint32_t now = GetTickCount();
        if (now < start)
            start = now; // the 32-bit counter wrapped
        const uint32_t elapsed = now - start;
        if (elapsed > total) {
            ShowActivity("");
            return;
        }
        // Whole seconds are rounded down: with 30000 total and 29500 elapsed, 500/1000 is 0, so
        // the countdown ends once less than one whole second remains.
        const uint32_t left = (total - elapsed) / 1000u;
        if (left == 0) {
            ShowActivity("");
            return;
        }
        // Waits up to IdlePassMs, then refreshes the text. Events handled here can set cancel or
        // abort, which are checked at the top.
        FServices.Pump->WaitFor(-1, 0, IdlePassMs);
        ProcessPendingEvents();
        char text[96];
        // With Seconds 30 and left 12 this shows "Idling for : 30 second(s), 12 second(s) left".
        std::snprintf(text, sizeof text, "Idling for : %d second(s), %u second(s) left", Seconds, left);
        ShowActivity(text);
    }
}

} // namespace krt
