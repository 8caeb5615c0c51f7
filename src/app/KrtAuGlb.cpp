/*
 * Holds the reader's process-wide names and settings record, reads and writes that record against
 * the INI configuration file section by section, and prepares the start. InitGlobals sets the
 * title and the registry key, then calls InitPaths, which checks the configuration file, creates
 * the working directories and loads Settings. LoadSettings and SaveSettings go through
 * ConfigFileName and ExeDirectory, so one of the two init functions must run before them.
 * IsFirstInstance keeps a lock for the life of the process, and the message bus helpers turn any
 * exception into false or into nothing.
 */
#include "app/KrtAuGlb.h"

#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "platform/InstanceLock.h"
#include "platform/MessageBus.h"
#include "support/Language.h"
#include "support/RegValues.h"

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

namespace krt {

// Set by InitGlobals from the translated title text; FindCompanionWindow and
// RestoreCompanionWindow look up the companion window by this title.
std::string ApplicationTitle;
std::string ExeDirectory;
std::string ConfigFileName;
std::string TempDirectory;
// Registry key for form information, built by InitGlobals from the base key and its suffix.
std::string FormInfoKey;

// Replaced as a whole by each LoadSettings, since ReadSettingsFile builds a fresh record;
// SaveSettings writes it back.
TKrtArSettings Settings;

namespace {

// Section names exactly as they are spelled in the INI file; renaming one would stop existing
// files from being read.
constexpr std::string_view kSecData = "Data";
constexpr std::string_view kSecComunication = "Comunication";
constexpr std::string_view kSecGeneral = "General";
constexpr std::string_view kSecDwlfile = "Dwlfile";
constexpr std::string_view kSecSynchronization = "Synchronization";
constexpr std::string_view kSecLogger = "Logger";
constexpr std::string_view kSecHardwareTiming = "HardwareTiming";

// A missing key gives an empty string, 0 or false; nothing here checks ranges.
void ReadDataAndGeneral(const IniFile& ini, TKrtArSettings& s)
{
    s.CurDownFile = ini.ReadString(kSecData, "CurDownFile", "");
    s.KrtArComPort = ini.ReadInteger(kSecComunication, "KrtArComPort", 0);
    s.KrtArEnableActIdle = ini.ReadBool(kSecGeneral, "KrtArEnableActIdle", false);
    s.KrtArSecondOfIdelTime = ini.ReadInteger(kSecGeneral, "KrtArSecondOfIdelTime", 0);
    s.KrtArRunWhenWinStart = ini.ReadBool(kSecGeneral, "KrtArRunWhenWinStart", false);
    s.KrtArStartReadWhenStart = ini.ReadBool(kSecGeneral, "KrtArStartReadWhenStart", false);
    s.KrtArAutoReadModeCB = ini.ReadBool(kSecGeneral, "KrtArAutoReadModeCB", false);
    s.KrtArShowMainFormCB = ini.ReadBool(kSecGeneral, "KrtArShowMainFormCB", false);
    s.KrtArShowProgFormCB = ini.ReadBool(kSecGeneral, "KrtArShowProgFormCB", false);
    s.KrtArShowDwlResultCB = ini.ReadBool(kSecGeneral, "KrtArShowDwlResultCB", false);
    s.KrtArErrorDebuggingModeCB = ini.ReadBool(kSecGeneral, "KrtArErrorDebuggingModeCB", false);
}

void ReadFilesAndTiming(const IniFile& ini, TKrtArSettings& s)
{
    s.DwlFileDirectory = ini.ReadString(kSecDwlfile, "DwlFileDirectory", "");
    s.DwlFileNameMode = ini.ReadInteger(kSecDwlfile, "DwlFileNameMode", 0);
    s.CanAppend = ini.ReadBool(kSecDwlfile, "CanAppend", false);
    s.CanSelectDwlFileName = ini.ReadBool(kSecDwlfile, "CanSelectDwlFileName", false);
    s.EncryptDwlData = ini.ReadBool(kSecDwlfile, "EncryptDwlData", false);
    s.CanSyncWand = ini.ReadBool(kSecSynchronization, "CanSyncWand", false);
    s.WandComputerTimeDiffTolerance = ini.ReadInteger(kSecSynchronization, "WandComputerTimeDiffTolerance", 0);
    s.KrtArLogFilePath = ini.ReadString(kSecLogger, "KrtArLogFilePath", "");
    s.KrtArAutoChangeLogWhenOverLoad = ini.ReadBool(kSecLogger, "KrtArAutoChangeLogWhenOverLoad", false);
    // A missing or small value is raised to kMinLogKiloBytes by ApplyLoggerAdjustments after
    // reading.
    s.KrtArMaximumLogKiloBytes = ini.ReadInteger(kSecLogger, "KrtArMaximumLogKiloBytes", 0);
    // 0 from a missing key is replaced by kDefaultLogFilesToKeep in ApplyLoggerAdjustments.
    s.KrtArMaxLogFilesToKeep = ini.ReadInteger(kSecLogger, "KrtArMaxLogFilesToKeep", 0);
    s.FirstCharRecvTimeOutTicks = ini.ReadInteger(kSecHardwareTiming, "FirstCharRecvTimeOutTicks", 0);
    s.InterCharRecvTimeOutTicks = ini.ReadInteger(kSecHardwareTiming, "InterCharRecvTimeOutTicks", 0);
    s.MissingWandOrBtnRetires = ini.ReadInteger(kSecHardwareTiming, "MissingWandOrBtnRetires", 0);
}

// Creates the log directory level by level; a level that cannot be created
// ends the attempt quietly (the log writer reports later when it cannot write).
void CreateLogDirectory(const std::string& directory)
{
    // The error_code overload keeps create_directories from throwing; the code is dropped on
    // purpose.
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
}

void ApplyLoggerAdjustments(TKrtArSettings& s, const std::string& exeDirectory)
{
    // exeDirectory is expected to end in "/" (ExeDirectory does, through WithTrailingSlash), so
    // the default becomes the executable directory followed by "OrvLogs/".
    if (s.KrtArLogFilePath.empty())
        s.KrtArLogFilePath = exeDirectory + "OrvLogs/";
    std::error_code ec;
    // is_directory with an error code also returns false when the path cannot be examined, and
    // that too leads to a creation attempt.
    if (!std::filesystem::is_directory(s.KrtArLogFilePath, ec))
        CreateLogDirectory(s.KrtArLogFilePath);
    // Only raises the limit: a value of 0 becomes kMinLogKiloBytes, and any value at or above it
    // is kept.
    if (s.KrtArMaximumLogKiloBytes < kMinLogKiloBytes)
        s.KrtArMaximumLogKiloBytes = kMinLogKiloBytes;
    // Zero and negative counts both take the default, so the log policy always sees a positive
    // count to keep.
    if (s.KrtArMaxLogFilesToKeep <= 0)
        s.KrtArMaxLogFilesToKeep = kDefaultLogFilesToKeep;
}

void WriteGeneral(IniFile& ini, const TKrtArSettings& s)
{
    ini.WriteBool(kSecGeneral, "KrtArEnableActIdle", s.KrtArEnableActIdle);
    ini.WriteInteger(kSecGeneral, "KrtArSecondOfIdelTime", s.KrtArSecondOfIdelTime);
    ini.WriteBool(kSecGeneral, "KrtArRunWhenWinStart", s.KrtArRunWhenWinStart);
    ini.WriteBool(kSecGeneral, "KrtArStartReadWhenStart", s.KrtArStartReadWhenStart);
    ini.WriteBool(kSecGeneral, "KrtArAutoReadModeCB", s.KrtArAutoReadModeCB);
    ini.WriteBool(kSecGeneral, "KrtArShowMainFormCB", s.KrtArShowMainFormCB);
    ini.WriteBool(kSecGeneral, "KrtArShowProgFormCB", s.KrtArShowProgFormCB);
    ini.WriteBool(kSecGeneral, "KrtArShowDwlResultCB", s.KrtArShowDwlResultCB);
    ini.WriteBool(kSecGeneral, "KrtArErrorDebuggingModeCB", s.KrtArErrorDebuggingModeCB);
}

void WriteFilesAndLogger(IniFile& ini, const TKrtArSettings& s)
{
    ini.WriteString(kSecDwlfile, "DwlFileDirectory", s.DwlFileDirectory);
    ini.WriteInteger(kSecDwlfile, "DwlFileNameMode", s.DwlFileNameMode);
    ini.WriteBool(kSecDwlfile, "CanAppend", s.CanAppend);
    ini.WriteBool(kSecDwlfile, "CanSelectDwlFileName", s.CanSelectDwlFileName);
    ini.WriteBool(kSecDwlfile, "EncryptDwlData", s.EncryptDwlData);
    ini.WriteBool(kSecSynchronization, "CanSyncWand", s.CanSyncWand);
    ini.WriteInteger(kSecSynchronization, "WandComputerTimeDiffTolerance", s.WandComputerTimeDiffTolerance);
    ini.WriteString(kSecLogger, "KrtArLogFilePath", s.KrtArLogFilePath);
    ini.WriteBool(kSecLogger, "KrtArAutoChangeLogWhenOverLoad", s.KrtArAutoChangeLogWhenOverLoad);
    ini.WriteInteger(kSecLogger, "KrtArMaximumLogKiloBytes", s.KrtArMaximumLogKiloBytes);
    ini.WriteInteger(kSecLogger, "KrtArMaxLogFilesToKeep", s.KrtArMaxLogFilesToKeep);
}

void WriteTimingAndPort(IniFile& ini, const TKrtArSettings& s)
{
    ini.WriteInteger(kSecHardwareTiming, "FirstCharRecvTimeOutTicks", s.FirstCharRecvTimeOutTicks);
    ini.WriteInteger(kSecHardwareTiming, "InterCharRecvTimeOutTicks", s.InterCharRecvTimeOutTicks);
    ini.WriteInteger(kSecHardwareTiming, "MissingWandOrBtnRetires", s.MissingWandOrBtnRetires);
    ini.WriteInteger(kSecComunication, "KrtArComPort", s.KrtArComPort);
}

struct WorkingDirectory {
    std::string_view name;
    std::string_view failureMessage;
};

// Subdirectories of the executable directory, made in this order by InitPaths; the first that
// cannot be made ends the start with its message.
constexpr std::array<WorkingDirectory, 3> kWorkingDirectories = {{
    {"Temp", "Unable to create Temporary Directory"},
    {"DwlFiles", "Unable to create Download files Directory"},
    {"Logs", "Unable to create Log Files Directory"},
}};

// Creates one level when the directory is missing; false when it is still
// not a directory afterwards (a file of that name, no rights).
bool EnsureWorkingDirectory(const std::string& directory)
{
    std::error_code ec;
    // An existing directory is accepted without any attempt to create it.
    if (std::filesystem::is_directory(directory, ec))
        return true;
    // create_directory makes one level only, so its parent must already exist.
    std::filesystem::create_directory(directory, ec);
    return !ec && std::filesystem::is_directory(directory, ec);
}

bool ConfigFileExists(const std::string& fileName)
{
    std::error_code ec;
    // Only a regular file counts: a directory of that name or an unreadable path reads as missing.
    return std::filesystem::is_regular_file(fileName, ec);
}

// Held from the first successful IsFirstInstance until the process ends.
std::optional<InstanceLock>& SingleInstanceLock()
{
    // The function-local static is built on first call; the optional leaves the lock unconstructed
    // until IsFirstInstance emplaces it.
    static std::optional<InstanceLock> lock;
    return lock;
}

} // namespace

TKrtArSettings ReadSettingsFile(const std::string& iniPath, const std::string& exeDirectory)
{
    // Reading happens in full before the logger adjustments, so the record returned already has a
    // log directory, a size limit and a count to keep.
    const IniFile ini(iniPath);
    TKrtArSettings settings;
    ReadDataAndGeneral(ini, settings);
    ReadFilesAndTiming(ini, settings);
    ApplyLoggerAdjustments(settings, exeDirectory);
    return settings;
}

void WriteSettingsFile(const std::string& iniPath, const TKrtArSettings& settings)
{
    // Writes every key ReadSettingsFile reads, with the logger values as adjusted; ServerPort and
    // ShowSystemHint are read elsewhere and not written here.
    IniFile ini(iniPath);
    ini.WriteString(kSecData, "CurDownFile", settings.CurDownFile);
    WriteGeneral(ini, settings);
    WriteFilesAndLogger(ini, settings);
    WriteTimingAndPort(ini, settings);
}

void LoadSettings()
{
    Settings = ReadSettingsFile(ConfigFileName, ExeDirectory);
}

void SaveSettings()
{
    WriteSettingsFile(ConfigFileName, Settings);
}

int ReadServerPort(const std::string& iniPath)
{
    // The port is read as text with "3000" as default; when ParseIniInteger rejects the text the
    // result is 0, not 3000.
    const std::string text = IniFile(iniPath).ReadString("SocketPort", "ServerPort", "3000");
    int port = 0;
    return ParseIniInteger(text, port) ? port : 0;
}

bool ReadShowSystemHint(const std::string& iniPath)
{
    // A missing key reads as false.
    return IniFile(iniPath).ReadBool(kSecGeneral, "ShowSystemHint", false);
}

StartupResult InitGlobals(const StartupReporter& report)
{
    // ExeDirectory and ConfigFileName are set here and again in InitPaths, so InitPaths also works
    // when called on its own.
    ApplicationTitle = Translate(kApplicationTitleText);
    ExeDirectory = WithTrailingSlash(ApplicationDirectory());
    ConfigFileName = ExeDirectory + std::string(kConfigFileBaseName);
    // The control messages travel by name: there is nothing to register.
    DeleteRegKey(std::string(kRegistryBaseKey) + std::string(kObsoleteFormInfoKeySuffix));
    FormInfoKey = std::string(kRegistryBaseKey) + std::string(kFormInfoKeySuffix);
    return InitPaths(report);
}

StartupResult InitPaths(const StartupReporter& report)
{
    ExeDirectory = WithTrailingSlash(ApplicationDirectory());
    ConfigFileName = ExeDirectory + std::string(kConfigFileBaseName);
    // Checked before any directory is made: without the configuration file the start ends with
    // ConfigMissing after the reporter has the message.
    if (!ConfigFileExists(ConfigFileName)) {
        report(MissingConfigMessage(ConfigFileName));
        return StartupResult::ConfigMissing;
    }
    // TempDirectory ends in "/", matching the names the loop below creates and checks.
    TempDirectory = ExeDirectory + "Temp/";
    Settings.DwlFileDirectory = ExeDirectory + "DwlFiles/";
    Settings.KrtArLogFilePath = ExeDirectory + "Logs/";
    for (const WorkingDirectory& working : kWorkingDirectories) {
        const std::string directory = ExeDirectory + std::string(working.name) + "/";
        if (!EnsureWorkingDirectory(directory)) {
            report(DirectoryFailureMessage(working.failureMessage, directory));
            return StartupResult::DirectoryFailed;
        }
    }
    // Settings are loaded only after all three directories exist, replacing the directory values
    // set just above.
    LoadSettings();
    return StartupResult::Ready;
}

bool IsFirstInstance()
{
    std::optional<InstanceLock>& lock = SingleInstanceLock();
    // The lock is built once with the single-instance name; later calls reuse the same object.
    if (!lock)
        lock.emplace(std::string(kSingleInstanceMutexName));
    if (lock->TryAcquire())
        return true;
    // When the lock is held elsewhere, the running instance is asked to restore itself before
    // false is returned.
    BroadcastRestore();
    return false;
}

void BroadcastRestore()
{
    try {
        // The restore message carries its name and two zero parameters.
        MessageBus().Broadcast(BusMessage{std::string(kMsgInstanceRestore), 0, 0});
    } catch (const std::exception&) {
        // No bus, no window to restore: the second start ends all the same.
    }
}

bool FindCompanionWindow()
{
    try {
        return MessageBus().FindWindow(kCompanionWindowClassName, ApplicationTitle);
    } catch (const std::exception&) {
        return false;
    }
}

bool RestoreCompanionWindow()
{
    try {
        // True only for PostResult::Delivered; any other result or an exception gives false.
        return MessageBus().PostMessage(kCompanionWindowClassName, ApplicationTitle,
                                        BusMessage{std::string(kMsgLaunchPgmRestore), 0, 0}) ==
               MessageBus::PostResult::Delivered;
    } catch (const std::exception&) {
        return false;
    }
}

std::string MissingConfigMessage(const std::string& configFileName)
{
    // The original joins the three lines with a carriage return; a line
    // break is what shows as a new line in a message box and on a terminal.
    return Translate("Unable to locate Main") + "\n" + Translate("ini file:") + configFileName + "\n" +
           Translate("Run setup to reinstall the program correctly.");
}

std::string DirectoryFailureMessage(std::string_view message, const std::string& directory)
{
    // For the Temp directory this gives the translated "Unable to create Temporary Directory", ":
    // ", a line break, the directory, a line break, " ..... " and the translated exit text.
    return Translate(message) + ": " + "\n" + directory + "\n" + " ..... " + Translate("Exiting Appplication");
}

} // namespace krt
