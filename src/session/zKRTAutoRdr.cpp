/*
 * Runs one download session against the device link. A read opens the device once, asks for device
 * and wand status, downloads the wand's records and saves them to a DWL file, then clears the
 * wand, syncs its clock and ends the device session. Each device step goes through DeviceStep and
 * is skipped once an abort has been requested. At most one session exists at a time, reachable
 * through Current so that aborts can come from outside. The view shows buttons, totals and
 * messages, and the uncleared-reads memory keeps a saved but uncleared wand from being written
 * twice.
 */
#include "session/zKRTAutoRdr.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "device/Dtus.h"
#include "device/Wandinfo.h"
#include "link/Dtudsply.h"
#include "link/Dtutrace.h"
#include "link/EventPump.h"
#include "session/DwlFileNaming.h"
#include "support/Language.h"
#include "support/RegValues.h"
#include "support/TextUtil.h"

namespace krt {

namespace {

// Link timeouts are configured in seconds and handed to the link in ticks of this rate: 5 s become
// 90 ticks.
constexpr int32_t TicksPerSecond = 18;
// Passed to every WriteToDwlFile call, whether the file is new or appended to.
constexpr int32_t DwlFileVersion = 4;

constexpr const char* CommandSpacingVariable = "KRTAR_COMMAND_SPACING_MS";
// Upper bound for the environment override; a larger value falls back to the configured spacing.
constexpr uint32_t MaxCommandSpacingMs = 60000;

} // namespace

// The environment variable, when set, overrides the configured spacing. "250" gives 250 ms, while
// "", "250ms", "-1" and "70000" all keep configuredMs, since the whole text must parse and stay
// within the bound.
uint32_t CommandSpacingForThisRun(uint32_t configuredMs)
{
    const char* text = std::getenv(CommandSpacingVariable);
    if (!text || !*text)
        return configuredMs;
    const std::string_view value(text);
    uint32_t spacingMs = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), spacingMs);
    if (error != std::errc() || end != value.data() + value.size() || spacingMs > MaxCommandSpacingMs)
        return configuredMs;
    return spacingMs;
}

namespace {
// Firmware from which the downloader takes the end-of-session command.
constexpr std::string_view EndSessionFirmware = "1.12";

// Set by the constructor and cleared by the destructor; it enforces the one-session rule and
// serves Current.
TzDownloadSession* currentSession = nullptr;

TzSessionViewFactory& ViewFactory()
{
    // A function-local static, so it exists on first use; it stays empty until
    // SetSessionViewFactory fills it.
    static TzSessionViewFactory factory;
    return factory;
}

// Runs Work and then Finish, also when Work throws (the exception goes on).
template <typename WorkFn, typename FinishFn>
void RunThenFinish(WorkFn Work, FinishFn Finish)
{
    // In the catch, Finish runs before the rethrow, so the caller still gets Work's exception; on
    // the normal path Finish runs once after Work.
    try {
        Work();
    } catch (...) {
        Finish();
        throw;
    }
    Finish();
}

// The version text as the downloader's firmware compares it: eight "0" in
// front, the last eight characters kept.
std::string VersionKey(std::string_view version)
{
    // Example: "1.12" becomes "00001.12" and "1.9" becomes "000001.9"; a text longer than eight
    // characters keeps only its last eight.
    const std::string padded = "00000000" + std::string(TrimAny(version, " \t\n\v\f\r"));
    return padded.substr(padded.size() - 8);
}

// The wand's record count text as a number; 0 when it is none.
int32_t RecordCountOf(const std::string& text)
{
    // from_chars skips no blanks and must consume the whole text: "12" gives 12, while " 12",
    // "12a" and "" all give 0.
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end ? value : 0;
}

std::string DirectoryOf(const std::string& fileName)
{
    // Keeps the trailing slash: "/data/x.DWL" gives "/data/", and "x.DWL" gives "".
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string NameOf(const std::string& fileName)
{
    // "/data/x.DWL" gives "x.DWL"; a name without a slash is returned whole.
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

bool IsExistingFile(const std::string& fileName)
{
    std::error_code ec;
    // The error_code overload turns a missing path or a stat error into false instead of an
    // exception.
    return !fileName.empty() && std::filesystem::is_regular_file(fileName, ec);
}

} // namespace

// Example: 1.9 against 1.12 compares "000001.9" with "00001.12" and is lower, because '0' sorts
// before '1' at the fifth character.
bool VersionTextAtLeast(std::string_view Version, std::string_view Minimum)
{
    // Character codes, as the firmware texts are compared.
    return VersionKey(Version).compare(VersionKey(Minimum)) >= 0;
}

void TzSessionView::ShowModal()
{
    // Run calls ShowModal in prompt mode, so without a windowed view from the factory that mode
    // ends in this exception.
    throw std::runtime_error(Translate("The prompt mode of the download session needs a window"));
}

void SetSessionViewFactory(TzSessionViewFactory Factory)
{
    // RunDownloadSession asks this factory for the view of each new session.
    ViewFactory() = std::move(Factory);
}

// ------------------------------------------------------------------ lifetime

TzDownloadSession::TzDownloadSession(std::unique_ptr<TzSessionView> View)
    : FView(View ? std::move(View) : std::make_unique<TzSessionView>())
{
    // Throws before registering, so the session that exists stays current.
    if (currentSession != nullptr)
        throw std::logic_error("A download session exists already");
    currentSession = this;
    // The view starts with the default buttons and an empty last file name.
    FView->ShowButtons(FButtons);
    FView->ShowLastFileName({});
}

TzDownloadSession::~TzDownloadSession()
{
    // Frees the device API (and with it the port) even after an error.
    Dtu1.reset();
    // The view is released only after the device, because OpenDevice handed the device the view's
    // status label and trace lines.
    FView.reset();
    currentSession = nullptr;
}

TzDownloadSession* TzDownloadSession::Current()
{
    return currentSession;
}

void TzDownloadSession::SetView(std::unique_ptr<TzSessionView> View)
{
    // A null View falls back to the default view; the buttons are shown again so the new view
    // matches the session's state.
    FView = View ? std::move(View) : std::make_unique<TzSessionView>();
    FView->ShowButtons(FButtons);
}

void TzDownloadSession::Configure(const Arguments& Args)
{
    FGlbRegPath = Args.RegPath;
    // Placement is stored under the form's own key below the global path: RegPath + "\" +
    // SessionFormName.
    FThisFormRegPath = Args.RegPath + "\\" + SessionFormName;
    FCaption = Args.Caption;
    FView->RestorePlacement(FThisFormRegPath, FCaption);

    FPrimaryInDwlFileName = Args.FileName;
    FDwlDir = Args.DwlDir;
    FCommunicationPort = Args.CommunicationPort;
    FFileNameMode = Args.FileNameMode;
    FAppendEnabled = Args.CanAppend;
    FCanChangeFileName = Args.CanSelectDwlFileName;
    FWandComputerTimeDiffTolerance = Args.WandComputerTimeDiffTolerance;
    FCanSyncWand = Args.CanSyncWand;
    FEncryptData = Args.EncryptData;
    FAutoReadOptions = Args.Options;
    FGeneralMsg = Args.OnGeneralMsg;
    // Both fields hold seconds here; DeviceLinkSettings converts them to ticks.
    FFirstCharRecvTimeOutTicks = Args.FirstCharRecvTimeOutSecs;
    FInterCharRecvTimeOutTicks = Args.InterCharRecvTimeOutSecs;
    FMissingWandOrBtnRetires = Args.MissingWandOrBtnRetires;
    FCommandSpacingMs = Args.CommandSpacingMs;
    // The uncleared-reads memory is used only without prompt mode; nullptr turns off
    // RecordsAlreadySaved, RememberUnclearedRead and ForgetUnclearedRead.
    FUnclearedReads = Args.Options.Contains(taroNotinAutoReadMode) ? Args.UnclearedReads : nullptr;

    FView->SetCaption(FCaption);
    // Starts from the current buttons and only applies the append permission.
    TzSessionButtons buttons = FButtons;
    buttons.AppendBtnEnabled = FAppendEnabled;
    SetButtons(buttons);
    FView->SetStatusRegPath(FGlbRegPath);
    // Outcome flags are reset so the Result of this run reflects only its own read.
    FFileDownloadedAndSaved = false;
    FEmptyWandDetected = false;
    FDwlErrMsg.clear();
}

void TzDownloadSession::Run()
{
    // Three modes: prompt mode is driven by the modal view, a shown window reads once and closes,
    // and headless mode reads once and closes the device.
    if (!FAutoReadOptions.Contains(taroNotinAutoReadMode)) {
        FView->ShowModal();
        CloseDevice(); // in case the window went without asking
        return;
    }
    if (FAutoReadOptions.Contains(taroShowMainForm)) {
        FView->SetToolBarVisible(false);
        FView->ShowWindow();
        InitSession();
        // The window is closed whether the read succeeds or throws.
        RunThenFinish([this] { ReadIntoNewFile(); }, [this] { CloseShownWindow(); });
        return;
    }
    InitSession();
    RunThenFinish([this] { ReadIntoNewFile(); }, [this] { CloseDevice(); });
}

void TzDownloadSession::CloseShownWindow()
{
    // CloseDevice runs here whatever RequestClose returns, then the window is closed.
    RequestClose();
    CloseDevice();
    FView->CloseWindow();
}

// ------------------------------------------------------------------ commands

void TzDownloadSession::InitSession()
{
    // The progress display is raised on every call, even when the session is already initialized.
    if (FAutoReadOptions.Contains(taroShowProgressForm) && FView->StatusDisplayVisible()) {
        FView->BringStatusDisplayUp();
    }
    // Later calls stop here; CloseDevice clears FInitialized, so the next call initializes again.
    if (FInitialized)
        return;
    FInitialized = true;
    FFileDownloadedAndSaved = false;
    FEmptyWandDetected = false;
    FTotalRecsDwlWhenFormVisible = 0;
    FRecsDownloadedAndSaved = 0;
    FView->ShowTotals({});
    FView->ShowLastFileName(FPrimaryInDwlFileName);
    TzSessionButtons buttons = FButtons;
    buttons.OldFileBtnVisible = FCanChangeFileName;
    SetButtons(buttons);
}

void TzDownloadSession::ReadIntoNewFile()
{
    // Proposes a name for this moment; WriteDwlFile may publish the file under a later free name
    // and store that name instead.
    FPrimaryInDwlFileName = NewDwlFileName(FDwlDir, FFileNameMode);
    FActualDwlFileName = FPrimaryInDwlFileName;
    FNewFileWanted = true;
    ReadData(FPrimaryInDwlFileName);
}

void TzDownloadSession::AppendWandData()
{
    // Appends to the current primary file, which is created if it does not exist yet.
    FActualDwlFileName = FPrimaryInDwlFileName;
    FNewFileWanted = false;
    ReadData(FPrimaryInDwlFileName);
}

void TzDownloadSession::OpenExistingFile()
{
    // Does nothing when the configuration forbids changing the file name.
    if (!FCanChangeFileName)
        return;
    // Without a file of this run, the last download file stored in the registry is the starting
    // point.
    if (FActualDwlFileName.empty())
        FActualDwlFileName = ReadRegString(FGlbRegPath, LastDownloadFileValue);
    const std::string startDir = DirectoryOf(FActualDwlFileName.empty() ? FPrimaryInDwlFileName : FActualDwlFileName);
    std::string chosen;
    if (!FView->ChooseDwlFile(startDir, NameOf(FActualDwlFileName), chosen))
        return;
    // Only an existing regular file is accepted; anything else is reported and the selection is
    // dropped.
    if (!IsExistingFile(chosen)) {
        FView->ShowMessage(Translate("File: ") + chosen + "\r" + Translate("Not Exists!"));
        return;
    }
    FActualDwlFileName = chosen;
    FPrimaryInDwlFileName = chosen;
    // The chosen file becomes the target of the next append.
    FNewFileWanted = false;
    FView->ShowLastFileName(chosen);
}

void TzDownloadSession::AbortRead()
{
    AbortOperation();
}

bool TzDownloadSession::RequestClose()
{
    // The last file name is stored even when the close is refused.
    StoreLastDownloadFileName(FActualDwlFileName);
    FView->RestorePlacement(FThisFormRegPath, FCaption);
    // BeginRead disables Exit, so a close requested during a read is refused and the device stays
    // open.
    if (!FButtons.ExitBtnEnabled)
        return false;
    CloseDevice();
    return true;
}

void TzDownloadSession::EndOfUserSession()
{
    // Ending the user session aborts the read the same way the abort button does.
    AbortOperation();
}

void TzDownloadSession::AbortOperation()
{
    // Remembered for the whole read: each device operation lowers the link's
    // abort flag when it starts, so an abort that falls between two operations
    // would otherwise be lost and the read would go on.
    if (FReading)
        FAbortRequested = true;
    // Also stops the device operation in progress, if a device exists.
    if (Dtu1)
        Dtu1->AbortOperation();
}

// ------------------------------------------------------------------ one read

void TzDownloadSession::BeginRead()
{
    // Busy buttons: only Abort stays usable while the read runs.
    TzSessionButtons busy = FButtons;
    busy.AbortReadBtnEnabled = true;
    busy.ExitBtnEnabled = false;
    busy.NewDwlBtnEnabled = false;
    busy.AppendBtnEnabled = false;
    busy.OldFileBtnVisible = false;
    SetButtons(busy);
    FAbortRequested = false;
    FReading = true;
    // Lets the view show the busy buttons before the blocking device work starts.
    DefaultEventPump().ProcessPendingEvents();

    // The total builds up across reads only while the main form is shown; otherwise it is reset,
    // so it equals the last read.
    if (!FAutoReadOptions.Contains(taroShowMainForm))
        FTotalRecsDwlWhenFormVisible = 0;
    FRecsDownloadedAndSaved = 0;
    FFileDownloadedAndSaved = false;
    FEmptyWandDetected = false;
    FRecordsAlreadySavedIn.clear();
    // The device is opened on the first read and stays open across reads until CloseDevice.
    if (!FDtuInitialized)
        OpenDevice();
}

void TzDownloadSession::OpenDevice()
{
    Dtu1 = std::make_unique<TzSSDTU>(DeviceLinkSettings());
    FView->ClearStatusDisplay();
    Dtu1->SetProgressLabel(FView->StatusLabel());
    if (TzTraceLines* lines = FView->StatusTraceLines())
        Dtu1->DTUTrace().SetTStrings(lines);
    // The port number is narrowed to 16 bits.
    Dtu1->SetCommNo(static_cast<uint16_t>(FCommunicationPort));
    try {
        Dtu1->SetOpen(true);
    } catch (...) {
        // BeginRead has already set busy state, but ReadData has not yet armed FinishRead, so the
        // failure path restores the reading flag and the buttons itself.
        Dtu1.reset();
        // The window gets its idle buttons back, so that it can be closed or
        // the read tried again.
        FReading = false;
        SetIdleButtons();
        throw;
    }
    FDtuInitialized = true;
}

void TzDownloadSession::ReadData(const std::string& /*xName*/)
{
    BeginRead();
    // Clears the error of the previous read, so it cannot show up again.
    FDwlErrMsg.clear();
    SendGeneralMsg(tgmsgDetectingWandPresence);
    // Shared by ReadWand and FinishRead, so that the status display is closed only when it was
    // opened.
    bool statusWindowOpened = false;
    RunThenFinish([&] { ReadWand(statusWindowOpened); }, [&] { FinishRead(statusWindowOpened); });
}

TzLinkSettings TzDownloadSession::DeviceLinkSettings() const
{
    TzLinkSettings settings;
    // Example: 3 seconds become 54 ticks.
    settings.FirstCharRecvTimeOutTicks = FFirstCharRecvTimeOutTicks * TicksPerSecond;
    settings.InterCharRecvTimeOutTicks = FInterCharRecvTimeOutTicks * TicksPerSecond;
    settings.MissingWandOrBtnRetires = FMissingWandOrBtnRetires;
    settings.CommandSpacingMs = CommandSpacingForThisRun(FCommandSpacingMs);
    return settings;
}

void TzDownloadSession::ReadWand(bool& vStatusWindowOpened)
{
    // In debugging mode the status window opens before the first status step, not only when
    // records are downloaded.
    if (FAutoReadOptions.Contains(taroShowProgressForm) && FAutoReadOptions.Contains(taroErrorDebuggingMode)) {
        ShowStatusWindowOnce(vStatusWindowOpened);
    }
    bool supportsEndSession = false;
    bool canSyncClock = false;
    if (!ReadDeviceStatus(supportsEndSession, canSyncClock))
        return;
    // A device that reports its session already ended gives no read: no file, no error.
    if (Dtu1->SmartDeviceInfo().EndSessionHasOccured())
        return;

    if (!DeviceStep([this] { return Dtu1->GetWandStatus(); })) {
        StatusStepFailed();
        return;
    }
    const int32_t numberOfRecords = RecordCountOf(Dtu1->WandInfo().NumOfBtns());
    // A count of 0, which includes an unparsable count, is an empty wand: no file is written and
    // the session is ended when the firmware allows it.
    FEmptyWandDetected = numberOfRecords == 0;
    if (FEmptyWandDetected) {
        if (supportsEndSession)
            SendEndSession();
        return;
    }
    DownloadRecords(numberOfRecords, supportsEndSession, canSyncClock, vStatusWindowOpened);
}

bool TzDownloadSession::ReadDeviceStatus(bool& vSupportsEndSession, bool& vCanSyncClock)
{
    if (!DeviceStep([this] { return Dtu1->GetDeviceStatus(); })) {
        StatusStepFailed();
        return false;
    }
    const TzSDevInfo& device = Dtu1->SmartDeviceInfo();
    vSupportsEndSession = VersionTextAtLeast(device.Version(), EndSessionFirmware);
    vCanSyncClock = FCanSyncWand && !device.IsAMobileSerialDataCollector();
    return true;
}

void TzDownloadSession::DownloadRecords(int32_t NumberOfRecords, bool SupportsEndSession, bool CanSyncClock,
                                        bool& vStatusWindowOpened)
{
    if (FAutoReadOptions.Contains(taroShowProgressForm))
        ShowStatusWindowOnce(vStatusWindowOpened);
    SendGeneralMsg(tgmsgDownloadingFile);
    // A failed download leaves the wand untouched; only the error text is set.
    if (!DeviceStep([&] { return Dtu1->GetWandData(NumberOfRecords, 0); })) {
        SetErrorFromDevice();
        return;
    }
    // A wand whose number of records was unknown and that sent none is empty:
    // no file of nothing.
    if (NumberOfRecords == MaxRecordsPerDownload && Dtu1->WandInfo().WandData().Count() == 0) {
        // Empty-wand handling is the same as for a reported count of 0.
        FEmptyWandDetected = true;
        if (SupportsEndSession)
            SendEndSession();
        return;
    }
    // Records are saved before the wand is cleared, so a failed or refused save never loses them.
    if (!SaveRecords(NumberOfRecords))
        return;
    // If the clear fails, the saved read is remembered so the next cycle does not write the same
    // records again.
    if (!DeviceStep([this] { return Dtu1->ClearWandData(); })) {
        SetErrorFromDevice();
        RememberUnclearedRead();
        return;
    }
    // The wand is cleared, so any memory of an earlier uncleared read of it is dropped.
    ForgetUnclearedRead();
    if (!DeviceStep(
            [&] { return Dtu1->SyncWandClockIfNeededAfterGetData(FWandComputerTimeDiffTolerance, CanSyncClock); })) {
        // Clock sync comes after the clear; its failure only sets the error text, because the
        // records are already safe.
        SetErrorFromDevice();
        return;
    }
    // The end-session command is sent last, once everything else has succeeded.
    if (SupportsEndSession)
        SendEndSession();
}

// Writes what arrived, unless an earlier read of this wand that left it
// uncleared saved exactly these records. False when the wand must keep its
// records: fewer arrived than it reported, so clearing it would lose the
// rest; the next read takes them all again.
bool TzDownloadSession::SaveRecords(int32_t ExpectedRecords)
{
    // Keeps the running total non-negative before EndRead adds to it.
    if (FTotalRecsDwlWhenFormVisible < 0)
        FTotalRecsDwlWhenFormVisible = 0;
    const bool alreadySaved = RecordsAlreadySaved();
    if (!alreadySaved) {
        // The directory named in the error: the download directory for a new file, or the primary
        // file's directory when appending.
        const std::string directory = FNewFileWanted ? FDwlDir : DirectoryOf(FPrimaryInDwlFileName);
        try {
            WriteDwlFile();
        } catch (const std::system_error& e) {
            // The write error is rethrown with the directory added; RunThenFinish still runs
            // FinishRead.
            throw EzDwlWriteError(e, directory);
        }
    }
    // The records are shown even when they were not written again.
    ShowRecordsInWindow();
    // When already saved, the downloaded flag stays false and the file name stays as it was, so
    // RememberUnclearedRead keeps the earlier memory.
    if (!alreadySaved) {
        FFileDownloadedAndSaved = true;
        FActualDwlFileName = FPrimaryInDwlFileName;
        FView->ShowLastFileName(FActualDwlFileName);
    }

    // Example: 48 arrive of 50 reported; the error reads 48 of 50, the read is remembered, and
    // false keeps the wand from being cleared.
    const int32_t arrived = Dtu1->WandInfo().WandData().Count();
    // MaxRecordsPerDownload stands for "count unknown": nothing to compare with.
    if (ExpectedRecords == MaxRecordsPerDownload || arrived >= ExpectedRecords)
        return true;
    FDwlErrMsg = Translate("Wand not cleared, incomplete download: ") + std::to_string(arrived) + Translate(" of ") +
                 std::to_string(ExpectedRecords) + Translate(" records received");
    RememberUnclearedRead();
    return false;
}

void TzDownloadSession::ShowRecordsInWindow()
{
    if (!FAutoReadOptions.Contains(taroShowMainForm))
        return;
    std::vector<std::string> lines;
    Dtu1->WandInfo().PutDatainTStrings(lines);
    FView->ShowRecords(lines);
}

// The wand came back with exactly the records an earlier read saved without
// clearing it: they are not written again, and the log says once where they are.
bool TzDownloadSession::RecordsAlreadySaved()
{
    // Without prompt mode off there is no memory to consult, so every read is written.
    if (FUnclearedReads == nullptr)
        return false;
    const TzWandInfo& wand = Dtu1->WandInfo();
    // A match needs the same hardware id and the same record list in the same order.
    TzUnclearedReads::Read* earlier = FUnclearedReads->SameRecords(wand.HardWareId(), wand.WandData().Records());
    if (earlier == nullptr)
        return false;
    // Reported to the caller through the Result's AlreadySavedIn.
    FRecordsAlreadySavedIn = earlier->FileName;
    // Remember resets Noted, so the log line appears once per remembered read, not once per cycle.
    if (!earlier->Noted) {
        earlier->Noted = true;
        SendGeneralMsg(tgmsgLogMsg, Translate("Records already saved in ") + earlier->FileName);
    }
    return true;
}

// Only a read that wrote a file is remembered; a read of records saved
// earlier leaves the memory of that earlier read as it is.
void TzDownloadSession::RememberUnclearedRead()
{
    if (FUnclearedReads == nullptr || !FFileDownloadedAndSaved)
        return;
    const TzWandInfo& wand = Dtu1->WandInfo();
    // FActualDwlFileName was set by SaveRecords to the file just written.
    FUnclearedReads->Remember(wand.HardWareId(), wand.WandData().Records(), FActualDwlFileName);
}

void TzDownloadSession::ForgetUnclearedRead()
{
    // Keyed by the hardware id of the wand just cleared.
    if (FUnclearedReads != nullptr)
        FUnclearedReads->Forget(Dtu1->WandInfo().HardWareId());
}

void TzDownloadSession::WriteDwlFile()
{
    // On both paths, FRecsDownloadedAndSaved gets the record count that WriteToDwlFile returns.
    TzWandInfo& wand = Dtu1->WandInfo();
    if (!FNewFileWanted) {
        // Appended when the file exists; otherwise created, but never over a
        // file of that name that appeared meanwhile.
        FRecsDownloadedAndSaved = wand.WriteToDwlFile(FPrimaryInDwlFileName, true, DwlFileVersion, FEncryptData);
        return;
    }
    // A new file is ours alone and gets its name only once its records are on
    // disk: the first name free at that moment, which may not be the one
    // proposed. A failed write leaves no file, and the wand keeps its records.
    int32_t written = 0;
    // The published name replaces the proposed one, so the Result and the registry get the file
    // that actually exists.
    FPrimaryInDwlFileName = WriteNewDwlFile(FDwlDir, FFileNameMode, [&](DurableFile& file) {
        written = wand.WriteToDwlFile(file, DwlFileVersion, FEncryptData);
    });
    // Once the new file exists, a later append of this session goes into it.
    FNewFileWanted = false;
    FRecsDownloadedAndSaved = written;
}

void TzDownloadSession::SendEndSession()
{
    // A failed end session only sets the error text.
    if (!DeviceStep([this] { return Dtu1->SendDeviceEndSession(); }))
        SetErrorFromDevice();
}

bool TzDownloadSession::DeviceStep(const std::function<bool()>& Step)
{
    // After an abort request, no further step starts and each one counts as failed.
    if (FAbortRequested)
        return false;
    return Step();
}

std::string TzDownloadSession::LastErrorText() const
{
    // An abort takes precedence over the link's communication error.
    return TzWandInfo::WandErrStr(FAbortRequested ? UserAbortError : Dtu1->CommError());
}

void TzDownloadSession::SetErrorFromDevice()
{
    FDwlErrMsg = LastErrorText();
}

// The status steps fail quietly (no wand, no downloader) unless errors are
// being debugged.
void TzDownloadSession::StatusStepFailed()
{
    // Outside debugging mode the text is empty, so FinishRead shows nothing and the Result carries
    // no error.
    FDwlErrMsg = FAutoReadOptions.Contains(taroErrorDebuggingMode) ? LastErrorText() : std::string();
}

void TzDownloadSession::ShowStatusWindowOnce(bool& vStatusWindowOpened)
{
    if (vStatusWindowOpened)
        return;
    // Opened once per read; ReadWand and DownloadRecords may both ask for it.
    FView->StartStatusDisplay();
    vStatusWindowOpened = true;
}

void TzDownloadSession::FinishRead(bool StatusWindowOpened)
{
    if (StatusWindowOpened)
        FView->CloseStatusDisplay();
    // The message box appears only in debugging mode; the text still reaches the Result.
    if (!FDwlErrMsg.empty() && FAutoReadOptions.Contains(taroErrorDebuggingMode))
        FView->ShowMessage(FDwlErrMsg);
    EndRead();
}

void TzDownloadSession::EndRead()
{
    FReading = false;
    // Example: a total of 10 and a last read of 5 show "Last= 5 / Total= 15".
    FTotalRecsDwlWhenFormVisible += FRecsDownloadedAndSaved;
    FView->ShowTotals(Translate("Checkpoints:  Last= ") + std::to_string(FRecsDownloadedAndSaved) +
                      Translate(" / Total= ") + std::to_string(FTotalRecsDwlWhenFormVisible));
    SetIdleButtons();
    SendGeneralMsg(tgmsgEndWandReading);
}

void TzDownloadSession::CloseDevice()
{
    // No messages reach the owner after the close, since SendGeneralMsg checks FGeneralMsg.
    FGeneralMsg = nullptr;
    // Closing errors are ignored; resetting the object below releases the port anyway.
    if (FDtuInitialized) {
        try {
            Dtu1->SetOpen(false);
        } catch (const std::exception&) {
            // The port goes with the object below in any case.
        }
    }
    Dtu1.reset();
    // The next read opens the device again and InitSession initializes again.
    FDtuInitialized = false;
    FInitialized = false;
}

// ------------------------------------------------------------------ helpers

void TzDownloadSession::SendGeneralMsg(TGeneralMsgTypes PmsgType, const std::string& Text)
{
    if (FGeneralMsg)
        FGeneralMsg(PmsgType, Text);
}

void TzDownloadSession::SetButtons(const TzSessionButtons& Buttons)
{
    FButtons = Buttons;
    FView->ShowButtons(FButtons);
}

void TzDownloadSession::SetIdleButtons()
{
    // Built from default buttons rather than the current ones; only the permissions come from the
    // configuration.
    TzSessionButtons idle;
    idle.OldFileBtnVisible = FCanChangeFileName;
    idle.AbortReadBtnEnabled = false;
    idle.ExitBtnEnabled = true;
    idle.NewDwlBtnEnabled = true;
    idle.OldFileBtnEnabled = true;
    idle.AppendBtnEnabled = FAppendEnabled;
    SetButtons(idle);
}

void TzDownloadSession::StoreLastDownloadFileName(const std::string& FileName) const
{
    // Uses the same registry value that OpenExistingFile reads back.
    WriteRegString(FGlbRegPath, LastDownloadFileValue, FileName);
}

// ------------------------------------------------------------------ entry points

TzDownloadSession::Result RunDownloadSession(const TzDownloadSession::Arguments& Args)
{
    TzDownloadSession::Result result;
    // Checked before constructing, so a second call returns a Result with SessionRun false instead
    // of throwing logic_error.
    if (TzDownloadSession::Current() != nullptr)
        return result;
    TzDownloadSession session;
    // Without a factory the session keeps its default view, which cannot run prompt mode.
    if (ViewFactory())
        session.SetView(ViewFactory()(session));
    session.Configure(Args);
    session.Run();

    result.SessionRun = true;
    // The primary name, which after a new write is the name WriteNewDwlFile published.
    result.FileName = session.PrimaryInDwlFileName();
    result.Downloaded = session.FileDownloadedAndSaved();
    result.EmptyWand = session.EmptyWandDetected();
    result.ErrMsg = session.DwlErrMsg();
    result.AlreadySavedIn = session.RecordsAlreadySavedIn();
    // The registry gets the file name only when records were written in this run.
    if (result.Downloaded)
        WriteRegString(Args.RegPath, LastDownloadFileValue, result.FileName);
    return result;
}

void AbortRunningSession()
{
    // Does nothing without a session; outside a read only the device operation is aborted, and no
    // abort is kept for later.
    if (TzDownloadSession* session = TzDownloadSession::Current())
        session->AbortOperation();
}

} // namespace krt
