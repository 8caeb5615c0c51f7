#pragma once
// The download session: one read of one wand through the downloader into a
// download (DWL) file, as the activity loop of the main window runs it once
// per cycle (automatic mode), or as often as the user asks in the session
// window (prompt mode).
//
// The logic lives in TzDownloadSession and needs no window: what a window
// would show goes through TzSessionView, whose default implementation shows
// nothing (the headless reader runs with it). The session window of the
// desktop program implements the view and installs a factory for it with
// SetSessionViewFactory.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "link/DtuSettings.h"
#include "session/UnclearedReads.h"

namespace krt {

class TzSSDTU;
class TzProgressLabel;
class TzTraceLines;

// Status messages of the session and of the main window, in their order.
enum TGeneralMsgTypes : int32_t {
    tgmsgUnknown = 0,
    tgmsgDetectingWandPresence = 1,
    tgmsgDownloadingFile = 2,
    tgmsgEndWandReading = 3,
    tgmsgDisplayCurrentActivity = 4,
    tgmsgDisplayActivityTime = 5,
    tgmsgDisplayStatus = 6,
    tgmsgDisplayStatusAndLog = 7,
    tgmsgDoCriticalError = 8,
    tgmsgLogMsg = 9,
    tgmsgLogFailMsg = 10,
};

using TGeneralMsgEvent = std::function<void(TGeneralMsgTypes PmsgType, const std::string& S)>;

// Session options; the values are the bits of a TAutoReadOptions set.
enum TAutoReadOption : uint8_t {
    // Set means automatic: read at once, without waiting for the user.
    taroNotinAutoReadMode = 1,
    // List the records in the window; "Total" adds up over the window's reads.
    taroShowMainForm = 2,
    // Show the communication status window while the records are downloaded.
    taroShowProgressForm = 4,
    // Report status-step errors too, open the status window from the start,
    // and show every error in a message box.
    taroErrorDebuggingMode = 8,
};

class TAutoReadOptions {
public:
    constexpr TAutoReadOptions() = default;
    constexpr TAutoReadOptions(std::initializer_list<TAutoReadOption> options)
    {
        for (TAutoReadOption o : options)
            FBits |= o;
    }
    static constexpr TAutoReadOptions FromBits(uint8_t bits)
    {
        TAutoReadOptions set;
        set.FBits = bits & 0x0F;
        return set;
    }
    constexpr bool Contains(TAutoReadOption o) const { return (FBits & o) != 0; }
    constexpr TAutoReadOptions& Include(TAutoReadOption o)
    {
        FBits |= o;
        return *this;
    }
    constexpr TAutoReadOptions& Exclude(TAutoReadOption o)
    {
        FBits &= static_cast<uint8_t>(~o);
        return *this;
    }
    constexpr uint8_t Bits() const { return FBits; }
    constexpr bool operator==(const TAutoReadOptions&) const = default;

private:
    uint8_t FBits = 0;
};

// Enabled and visible states of the session window's tool bar.
struct TzSessionButtons {
    bool AbortReadBtnEnabled = false;
    bool ExitBtnEnabled = true;
    bool NewDwlBtnEnabled = true;
    bool AppendBtnEnabled = false;
    bool OldFileBtnVisible = false;
    bool OldFileBtnEnabled = true;
    bool operator==(const TzSessionButtons&) const = default;
};

// What the session window shows. Every method has a harmless default so that
// the headless reader runs the session with this base class as it is.
class TzSessionView {
public:
    virtual ~TzSessionView() = default;

    // The window: caption, placement under regPath with name (also restored
    // when its close is asked), tool bar, shown while an automatic read runs.
    virtual void SetCaption(const std::string& /*Caption*/) {}
    virtual void RestorePlacement(const std::string& /*RegPath*/, const std::string& /*Name*/) {}
    virtual void SetToolBarVisible(bool /*Visible*/) {}
    virtual void ShowWindow() {}
    virtual void CloseWindow() {}
    // Prompt mode: shows the window modally and returns once it has closed;
    // meanwhile the window calls InitSession on every activation, the
    // commands for its buttons, and RequestClose when a close is asked. A view
    // that cannot do this (no window) raises std::runtime_error.
    virtual void ShowModal();

    // Contents.
    virtual void ShowButtons(const TzSessionButtons& /*Buttons*/) {}
    virtual void ShowRecords(const std::vector<std::string>& /*Lines*/) {}
    virtual void ShowTotals(const std::string& /*Text*/) {}
    virtual void ShowLastFileName(const std::string& /*FileName*/) {}
    // Modal message box with an OK button.
    virtual void ShowMessage(const std::string& /*Text*/) {}
    // The existing-file dialog; true and the chosen name when confirmed.
    virtual bool ChooseDwlFile(const std::string& /*StartDir*/, const std::string& /*PreselectedName*/,
                               std::string& /*vFileName*/)
    {
        return false;
    }

    // The communication status window. The label and the trace lines are
    // handed to the device API when it is created (nullptr: none).
    virtual void SetStatusRegPath(const std::string& /*RegPath*/) {}
    virtual TzProgressLabel* StatusLabel() { return nullptr; }
    virtual TzTraceLines* StatusTraceLines() { return nullptr; }
    virtual void ClearStatusDisplay() {}
    virtual bool StatusDisplayVisible() const { return false; }
    virtual void StartStatusDisplay() {}
    virtual void BringStatusDisplayUp() {}
    virtual void CloseStatusDisplay() {}
};

// The spacing between two commands for this run: configuredMs, unless the
// environment variable KRTAR_COMMAND_SPACING_MS (for tests only: an
// accelerated run against the simulator, scripts/soak.sh; a real downloader
// needs its second) gives a whole number of milliseconds up to a minute.
uint32_t CommandSpacingForThisRun(uint32_t configuredMs);

// A download file that could not be written; the wand keeps its records.
// Raised with the directory the file was to go to and the system's error
// (what(): "Download file cannot be written in DIR: reason").
class EzDwlWriteError : public std::system_error {
public:
    EzDwlWriteError(const std::system_error& Cause, std::string Directory)
        : std::system_error(Cause.code(), "Download file cannot be written in " + Directory),
          FDirectory(std::move(Directory))
    {}
    const std::string& Directory() const { return FDirectory; }

private:
    std::string FDirectory;
};

class TzDownloadSession;
using TzSessionViewFactory = std::function<std::unique_ptr<TzSessionView>(TzDownloadSession& Session)>;

// Installs the factory of the session window (nullptr: no window, the
// default view). Kept process-wide, like the one session window.
void SetSessionViewFactory(TzSessionViewFactory Factory);

// One session: the logic of the session window. At most one exists at a
// time; Current() is it.
class TzDownloadSession {
public:
    explicit TzDownloadSession(std::unique_ptr<TzSessionView> View = nullptr);
    ~TzDownloadSession();
    TzDownloadSession(const TzDownloadSession&) = delete;
    TzDownloadSession& operator=(const TzDownloadSession&) = delete;

    static TzDownloadSession* Current();
    // Replaces the view (nullptr: the default view that shows nothing).
    void SetView(std::unique_ptr<TzSessionView> View);

    // The arguments of RunDownloadSession, copied into the fields. The
    // time-outs are in seconds (as KrtAr.INI keeps them); the device API of
    // the session gets them in ticks.
    struct Arguments {
        std::string FileName;
        std::string DwlDir;
        int32_t CommunicationPort = 0;
        std::string Caption;
        int32_t FileNameMode = 0;
        std::string RegPath;
        bool CanAppend = false;
        bool CanSelectDwlFileName = false;
        int32_t WandComputerTimeDiffTolerance = 0;
        bool CanSyncWand = false;
        bool EncryptData = false;
        TAutoReadOptions Options;
        TGeneralMsgEvent OnGeneralMsg;
        int32_t FirstCharRecvTimeOutSecs = 4;
        int32_t InterCharRecvTimeOutSecs = 120;
        int32_t MissingWandOrBtnRetires = 0;
        // Least time between two commands on the line; tests shorten it.
        // KRTAR_COMMAND_SPACING_MS overrides it (CommandSpacingForThisRun).
        uint32_t CommandSpacingMs = TzLinkSettings{}.CommandSpacingMs;
        // The reads that left their wand uncleared, kept by the caller from one
        // session to the next (none: every read is saved). Automatic reads
        // consult and update it; prompt-mode reads save what the user asks for.
        TzUnclearedReads* UnclearedReads = nullptr;
    };
    // What RunDownloadSession returns.
    struct Result {
        // A file was written (also when the wand was then not cleared).
        bool Downloaded = false;
        // The session's download file: the one written, else the name it last
        // proposed or was given.
        std::string FileName;
        bool EmptyWand = false;
        // Why the read failed or stopped short; empty when there is nothing to report.
        std::string ErrMsg;
        // False when no session could be run because one exists already.
        bool SessionRun = false;
        // The records read were exactly those an earlier read of this wand had
        // saved without clearing it: no file was written, they are in this one.
        std::string AlreadySavedIn = {};
    };
    void Configure(const Arguments& Args);
    // Runs as the options say (modal window, shown window, or invisible).
    void Run();

    // Commands of the session window (and of the automatic run).
    void InitSession();
    void ReadIntoNewFile();
    void AppendWandData();   // "Append &Wand Data"
    void OpenExistingFile(); // "&Open"
    void AbortRead();        // "&Abort", also the status window's "&Cancel"
    // A close of the window is asked; true when it may close (not during a
    // read). An allowed close runs CloseDevice.
    bool RequestClose();
    // The user's desktop session ends: abort what runs; the window may go.
    void EndOfUserSession();

    void ReadData(const std::string& xName);
    void BeginRead();
    void EndRead();
    void CloseDevice();
    // Aborts the running device operation, if there is one.
    void AbortOperation();

    // State, as the session window and the caller read it.
    const std::string& PrimaryInDwlFileName() const { return FPrimaryInDwlFileName; }
    const std::string& ActualDwlFileName() const { return FActualDwlFileName; }
    bool FileDownloadedAndSaved() const { return FFileDownloadedAndSaved; }
    bool EmptyWandDetected() const { return FEmptyWandDetected; }
    const std::string& DwlErrMsg() const { return FDwlErrMsg; }
    int32_t RecsDownloadedAndSaved() const { return FRecsDownloadedAndSaved; }
    int32_t TotalRecsDwlWhenFormVisible() const { return FTotalRecsDwlWhenFormVisible; }
    const std::string& RecordsAlreadySavedIn() const { return FRecordsAlreadySavedIn; }
    bool DtuInitialized() const { return FDtuInitialized; }
    // The device API while the session has its port open; nullptr otherwise.
    const TzSSDTU* Device() const { return Dtu1.get(); }
    const TzSessionButtons& Buttons() const { return FButtons; }
    const TAutoReadOptions& AutoReadOptions() const { return FAutoReadOptions; }
    const std::string& ThisFormRegPath() const { return FThisFormRegPath; }
    TzSessionView& View() { return *FView; }

private:
    // The settings of the device API's connection: the configured time-outs
    // and retries, the other settings as a connection starts with them.
    TzLinkSettings DeviceLinkSettings() const;
    // The steps of ReadData.
    void ReadWand(bool& vStatusWindowOpened);
    bool ReadDeviceStatus(bool& vSupportsEndSession, bool& vCanSyncClock);
    void DownloadRecords(int32_t NumberOfRecords, bool SupportsEndSession, bool CanSyncClock,
                         bool& vStatusWindowOpened);
    bool SaveRecords(int32_t ExpectedRecords);
    void WriteDwlFile();
    void ShowRecordsInWindow();
    bool RecordsAlreadySaved();
    void RememberUnclearedRead();
    void ForgetUnclearedRead();
    void FinishRead(bool StatusWindowOpened);
    void OpenDevice();
    void SendEndSession();
    // Runs one device operation unless an abort of this read is pending.
    bool DeviceStep(const std::function<bool()>& Step);
    std::string LastErrorText() const;
    void SetErrorFromDevice();
    void StatusStepFailed();
    void ShowStatusWindowOnce(bool& vStatusWindowOpened);
    void CloseShownWindow();
    void SendGeneralMsg(TGeneralMsgTypes PmsgType, const std::string& Text = {});
    void SetButtons(const TzSessionButtons& Buttons);
    void SetIdleButtons();
    void StoreLastDownloadFileName(const std::string& FileName) const;

    std::unique_ptr<TzSessionView> FView;
    TGeneralMsgEvent FGeneralMsg;
    std::unique_ptr<TzSSDTU> Dtu1;
    bool FDtuInitialized = false;
    int32_t FTotalRecsDwlWhenFormVisible = 0;
    int32_t FRecsDownloadedAndSaved = 0;
    std::string FActualDwlFileName;
    int32_t FWandComputerTimeDiffTolerance = 0;
    bool FAppendEnabled = false;
    bool FCanSyncWand = false;
    bool FEncryptData = false;
    std::string FDwlDir;
    int32_t FFileNameMode = 0;
    bool FInitialized = false;
    std::string FGlbRegPath;
    std::string FThisFormRegPath;
    std::string FCaption;
    TAutoReadOptions FAutoReadOptions;
    std::string FDwlErrMsg;
    int32_t FFirstCharRecvTimeOutTicks = 4;   // seconds, despite the name
    int32_t FInterCharRecvTimeOutTicks = 120; // seconds, despite the name
    int32_t FMissingWandOrBtnRetires = 0;
    uint32_t FCommandSpacingMs = TzLinkSettings{}.CommandSpacingMs;
    std::string FPrimaryInDwlFileName;
    int32_t FCommunicationPort = 0;
    bool FFileDownloadedAndSaved = false;
    bool FEmptyWandDetected = false;
    bool FCanChangeFileName = false;
    // PrimaryInDwlFileName is a proposal for a new file: the file is created
    // exclusively when the records are written, under the first free name.
    bool FNewFileWanted = false;
    bool FReading = false;
    // An abort was asked during this read (see AbortOperation).
    bool FAbortRequested = false;
    TzUnclearedReads* FUnclearedReads = nullptr;
    std::string FRecordsAlreadySavedIn;
    TzSessionButtons FButtons;
};

// The window's name: the placement and the status window hang below it.
inline constexpr const char* SessionFormName = "KRTAutoRdrForm";
// Registry value of the last download file, under the form-info key.
inline constexpr const char* LastDownloadFileValue = "Last Download Full FileName";

// Firmware version texts compared as the downloader's are: trimmed, eight
// "0" in front, the last eight characters, compared by character code.
// "2.040" and "1.12" are at least "1.12"; "1.5" is not.
bool VersionTextAtLeast(std::string_view Version, std::string_view Minimum);

// One download session as the main window runs it. When a session exists
// already it returns at once with SessionRun false and nothing else set. An
// error raised by the read (the port cannot be opened, the file cannot be
// written) reaches the caller; the session is gone by then.
TzDownloadSession::Result RunDownloadSession(const TzDownloadSession::Arguments& Args);

// Aborts the device operation of the session that exists, if any.
void AbortRunningSession();

} // namespace krt
