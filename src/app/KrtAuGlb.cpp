#include "app/KrtAuGlb.h"

#include "platform/IniFile.h"
#include "support/Language.h"

#include <filesystem>
#include <system_error>

namespace krt {

std::string ApplicationTitle;
std::string ExeDirectory;
std::string ConfigFileName;
std::string TempDirectory;
std::string FormInfoKey;

TKrtArSettings Settings;

namespace {

constexpr std::string_view kSecData = "Data";
constexpr std::string_view kSecComunication = "Comunication";
constexpr std::string_view kSecGeneral = "General";
constexpr std::string_view kSecDwlfile = "Dwlfile";
constexpr std::string_view kSecSynchronization = "Synchronization";
constexpr std::string_view kSecLogger = "Logger";
constexpr std::string_view kSecHardwareTiming = "HardwareTiming";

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
    s.KrtArMaximumLogKiloBytes = ini.ReadInteger(kSecLogger, "KrtArMaximumLogKiloBytes", 0);
    s.KrtArMaxLogFilesToKeep = ini.ReadInteger(kSecLogger, "KrtArMaxLogFilesToKeep", 0);
    s.FirstCharRecvTimeOutTicks = ini.ReadInteger(kSecHardwareTiming, "FirstCharRecvTimeOutTicks", 0);
    s.InterCharRecvTimeOutTicks = ini.ReadInteger(kSecHardwareTiming, "InterCharRecvTimeOutTicks", 0);
    s.MissingWandOrBtnRetires = ini.ReadInteger(kSecHardwareTiming, "MissingWandOrBtnRetires", 0);
}

// Creates the log directory level by level; a level that cannot be created
// ends the attempt quietly (the log writer reports later when it cannot write).
void CreateLogDirectory(const std::string& directory)
{
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
}

void ApplyLoggerAdjustments(TKrtArSettings& s, const std::string& exeDirectory)
{
    if (s.KrtArLogFilePath.empty())
        s.KrtArLogFilePath = exeDirectory + "OrvLogs/";
    std::error_code ec;
    if (!std::filesystem::is_directory(s.KrtArLogFilePath, ec))
        CreateLogDirectory(s.KrtArLogFilePath);
    if (s.KrtArMaximumLogKiloBytes < kMinLogKiloBytes)
        s.KrtArMaximumLogKiloBytes = kMinLogKiloBytes;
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

} // namespace

TKrtArSettings ReadSettingsFile(const std::string& iniPath, const std::string& exeDirectory)
{
    const IniFile ini(iniPath);
    TKrtArSettings settings;
    ReadDataAndGeneral(ini, settings);
    ReadFilesAndTiming(ini, settings);
    ApplyLoggerAdjustments(settings, exeDirectory);
    return settings;
}

void WriteSettingsFile(const std::string& iniPath, const TKrtArSettings& settings)
{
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
    const std::string text = IniFile(iniPath).ReadString("SocketPort", "ServerPort", "3000");
    int port = 0;
    return ParseIniInteger(text, port) ? port : 0;
}

bool ReadShowSystemHint(const std::string& iniPath)
{
    return IniFile(iniPath).ReadBool(kSecGeneral, "ShowSystemHint", false);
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
    return Translate(message) + ": " + "\n" + directory + "\n" + " ..... " + Translate("Exiting Appplication");
}

} // namespace krt
