#pragma once
// The reader's application context: names and paths fixed at start-up and the
// settings record read from KrtAr.INI, built once by the main procedure and
// handed by reference to the activity loop and the dialogs; also the control
// message names and the single-instance guard.
#include <functional>
#include <string>
#include <string_view>

namespace krt {

// ---------------------------------------------------------------------------
// Fixed names

inline constexpr std::string_view kApplicationTitleText = "Quorzan KRT Auto Reader";
inline constexpr std::string_view kConfigFileBaseName = "KrtAr.INI";
inline constexpr std::string_view kRegistryBaseKey = "Software\\QWB\\QzSys\\QzAutoRdr";
// Older home of the window placements, removed at every start.
inline constexpr std::string_view kObsoleteFormInfoKeySuffix = "\\FormInfor";
inline constexpr std::string_view kFormInfoKeySuffix = "\\20051113\\FormInfo";

// Control messages, in the order they are registered at start-up. Messages
// travel by name, so "registering" them only fixes the names.
inline constexpr std::string_view kMsgLaunchPgmRestore = "QWB_KrtAr_Launch_Pgm_Restore";
inline constexpr std::string_view kMsgCloseActyHandler = "QWB_KrtAr_Close_ActyHandler";
inline constexpr std::string_view kMsgOpenActyHandler = "QWB_KrtAr_Open_ActyHandler";
inline constexpr std::string_view kMsgEndActyHandlerNow = "QWB_KrtAr_End_ActyHandler_Now";
inline constexpr std::string_view kMsgEndActyHandlerWait = "QWB_KrtAr_End_ActyHandler_Wait";
inline constexpr std::string_view kMsgInstanceRestore = "A1D4E9B7-2C63-4F08-9A5E-71B3C8D2F640";

inline constexpr std::string_view kSingleInstanceMutexName = "3F7A1C52-9B4E-4D61-8E2A-5C0B7D93A4E1";
inline constexpr std::string_view kMainWindowClassName = "TKrtAuRdForm";
inline constexpr std::string_view kCompanionWindowClassName = "TOrvMainForm";

// ---------------------------------------------------------------------------
// The settings record: every key of KrtAr.INI, named after its key.

struct TKrtArSettings {
    // [Data]
    std::string CurDownFile;
    // [Comunication]
    int KrtArComPort = 0;
    // [General]
    bool KrtArEnableActIdle = false;
    int KrtArSecondOfIdelTime = 0;
    bool KrtArRunWhenWinStart = false;
    bool KrtArStartReadWhenStart = false;
    bool KrtArAutoReadModeCB = false;
    bool KrtArShowMainFormCB = false;
    bool KrtArShowProgFormCB = false;
    bool KrtArShowDwlResultCB = false;
    bool KrtArErrorDebuggingModeCB = false;
    // [Dwlfile]
    std::string DwlFileDirectory;
    int DwlFileNameMode = 0;
    bool CanAppend = false;
    bool CanSelectDwlFileName = false;
    bool EncryptDwlData = false;
    // [Synchronization]
    bool CanSyncWand = false;
    int WandComputerTimeDiffTolerance = 0;
    // [Logger]
    std::string KrtArLogFilePath;
    bool KrtArAutoChangeLogWhenOverLoad = false;
    int KrtArMaximumLogKiloBytes = 0;
    int KrtArMaxLogFilesToKeep = 0;
    // [HardwareTiming]
    int FirstCharRecvTimeOutTicks = 0;
    int InterCharRecvTimeOutTicks = 0;
    int MissingWandOrBtnRetires = 0;
};

inline constexpr int kMinLogKiloBytes = 10;
inline constexpr int kDefaultLogFilesToKeep = 14;
inline constexpr int kDefaultServerPort = 3000;

// What the parts of the reader share, filled by InitGlobals / InitPaths.
struct TzAppContext {
    std::string ApplicationTitle; // translated application title
    std::string ExeDirectory;     // application directory, ends with "/"
    std::string ConfigFileName;   // ExeDirectory + "KrtAr.INI"
    std::string TempDirectory;    // ExeDirectory + "Temp/"
    std::string FormInfoKey;      // registry key of placements and run-time values
    TKrtArSettings Settings;
};

// A context for the application directory exeDirectory (ending with "/") with
// the derived paths and the form-info key set, and default settings.
TzAppContext MakeAppContext(const std::string& exeDirectory);

// Reads every key of iniPath into a record and applies the adjustments: an
// empty log directory becomes exeDirectory + "OrvLogs/" and is created with
// every missing level (a failure is not reported), the size limit is at
// least 10 KB and 0 or fewer files to keep become 14. A missing file reads
// as all defaults.
TKrtArSettings ReadSettingsFile(const std::string& iniPath, const std::string& exeDirectory);

// Writes every key of the record in the fixed order; throws
// std::system_error when the file cannot be written.
void WriteSettingsFile(const std::string& iniPath, const TKrtArSettings& settings);

// Settings := ReadSettingsFile(ConfigFileName, ExeDirectory).
void LoadSettings(TzAppContext& context);
// WriteSettingsFile(ConfigFileName, Settings).
void SaveSettings(const TzAppContext& context);

// The listening port, read afresh from the file: [SocketPort] ServerPort,
// "3000" when missing, 0 when it is not a number.
int ReadServerPort(const std::string& iniPath);
// The address the socket listens on, read afresh from the file: [SocketPort]
// ListenAddress, trimmed; empty (every local address) when missing.
std::string ReadListenAddress(const std::string& iniPath);
// [General] ShowSystemHint: true only when it holds 1.
bool ReadShowSystemHint(const std::string& iniPath);

// ---------------------------------------------------------------------------
// Start-up

enum class StartupResult {
    Ready,           // settings loaded, the program may run
    ConfigMissing,   // KrtAr.INI absent: end at once with exit code 0
    DirectoryFailed, // a working directory could not be created: end without work
};

// Shows one start-up message to the user (a message box, or stderr when
// there is no window); the texts are already translated.
using StartupReporter = std::function<void(const std::string& message)>;

// Module initialisation: title, configuration file name, message names, the
// removal of the obsolete registry key, the form-info key, then InitPaths;
// once ready, every file of the installation that is there but cannot be
// used is reported (ReportUnusableFiles), and the program goes on.
// The language table must be loaded before (InitLanguage).
StartupResult InitGlobals(TzAppContext& context, const StartupReporter& report);

// Whether a missing KrtAr.INI in directory is made from the installation's
// template: for the user's default application directory, and for the state
// directory the service manager made for the reader ($STATE_DIRECTORY). A
// directory named by --home or $KRTAR_HOME is otherwise taken as it is.
bool IsSeededApplicationDirectory(const std::string& directory);

// Creates directory (missing levels with mode 0700, as the user's data
// directories are private) and writes its KrtAr.INI from the template at
// templatePath; a template that names no download directory gets the
// directory's DwlFiles/. Throws std::system_error when the template cannot
// be read or the file cannot be written, and (EEXIST) when a KrtAr.INI is
// there already: an existing one is never replaced.
void SeedApplicationDirectory(const std::string& templatePath, const std::string& directory);

// Application directory, the first start's KrtAr.INI from the installation's
// template (IsSeededApplicationDirectory; a failure there shows as the
// missing file), configuration file check, the working directories
// Temp/, DwlFiles/ and Logs/ (in that order, stopping at the first that
// cannot be created), then LoadSettings.
StartupResult InitPaths(TzAppContext& context, const StartupReporter& report);

// ---------------------------------------------------------------------------
// Single instance and the companion program

// True when this process now holds the single-instance lock (kept until the
// process ends); false when another process holds it, after
// BroadcastRestore. Throws std::system_error when the lock cannot be taken
// at all.
bool IsFirstInstance();

// Posts the instance-restore message (parameters 0, 0) to the listening
// windows of every other process, without waiting for an answer.
void BroadcastRestore();

// Whether a window of class "TOrvMainForm" with the application title as its
// caption is listening.
bool FindCompanionWindow(const std::string& applicationTitle);

// Posts the restore request to the companion window; false when there is none.
bool RestoreCompanionWindow(const std::string& applicationTitle);

// The texts of the two start-up failures (fixed parts translated).
std::string MissingConfigMessage(const std::string& configFileName);
std::string DirectoryFailureMessage(std::string_view message, const std::string& directory);

} // namespace krt
