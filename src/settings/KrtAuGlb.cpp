/*
 * Turns KrtAr.INI into a TKrtArSettings record and back through one table of keys, and builds the
 * application context at start-up. InitGlobals makes the context and calls InitPaths, which seeds
 * a missing KrtAr.INI from the installed template where the directory allows it, checks that the
 * file exists, creates Temp, DwlFiles and Logs, then loads the settings; every read corrects the
 * logger values. A lock held in a function-local static until the process ends keeps out a second
 * start, which instead asks the running one over the message bus to come forward. Bus errors are
 * caught and end as false or as nothing.
 */
#include "settings/KrtAuGlb.h"

#include "platform/AppPaths.h"
#include "platform/DurableFile.h"
#include "platform/IniFile.h"
#include "platform/InstanceLock.h"
#include "platform/MessageBus.h"
#include "settings/StartupFiles.h"
#include "support/Language.h"
#include "support/RegValues.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <type_traits>
#include <variant>

namespace krt {

namespace {

constexpr std::string_view kSecData = "Data";
constexpr std::string_view kSecComunication = "Comunication";
constexpr std::string_view kSecGeneral = "General";
constexpr std::string_view kSecDwlfile = "Dwlfile";
constexpr std::string_view kSecSynchronization = "Synchronization";
constexpr std::string_view kSecLogger = "Logger";
constexpr std::string_view kSecHardwareTiming = "HardwareTiming";

// Every key of the file with the member that holds it, in the order a new
// file gets them. One list serves reading and writing, so the two cannot
// drift apart. A key that is missing reads as the member's initial value.
struct SettingsKey {
    std::string_view section;
    std::string_view key;
    // The active alternative decides whether the string, integer or bool read and write calls are
    // used for this key.
    std::variant<std::string TKrtArSettings::*, int TKrtArSettings::*, bool TKrtArSettings::*> member;
};

// to_array deduces the count, so one added line makes a key both read and written; KrtArComPort
// comes last here although the record declares it first, and this order is the one a new file
// gets.
const std::array kSettingsKeys = std::to_array<SettingsKey>({
    {kSecData, "CurDownFile", &TKrtArSettings::CurDownFile},
    {kSecGeneral, "KrtArEnableActIdle", &TKrtArSettings::KrtArEnableActIdle},
    {kSecGeneral, "KrtArSecondOfIdelTime", &TKrtArSettings::KrtArSecondOfIdelTime},
    {kSecGeneral, "KrtArRunWhenWinStart", &TKrtArSettings::KrtArRunWhenWinStart},
    {kSecGeneral, "KrtArStartReadWhenStart", &TKrtArSettings::KrtArStartReadWhenStart},
    {kSecGeneral, "KrtArAutoReadModeCB", &TKrtArSettings::KrtArAutoReadModeCB},
    {kSecGeneral, "KrtArShowMainFormCB", &TKrtArSettings::KrtArShowMainFormCB},
    {kSecGeneral, "KrtArShowProgFormCB", &TKrtArSettings::KrtArShowProgFormCB},
    {kSecGeneral, "KrtArShowDwlResultCB", &TKrtArSettings::KrtArShowDwlResultCB},
    {kSecGeneral, "KrtArErrorDebuggingModeCB", &TKrtArSettings::KrtArErrorDebuggingModeCB},
    {kSecDwlfile, "DwlFileDirectory", &TKrtArSettings::DwlFileDirectory},
    {kSecDwlfile, "DwlFileNameMode", &TKrtArSettings::DwlFileNameMode},
    {kSecDwlfile, "CanAppend", &TKrtArSettings::CanAppend},
    {kSecDwlfile, "CanSelectDwlFileName", &TKrtArSettings::CanSelectDwlFileName},
    {kSecDwlfile, "EncryptDwlData", &TKrtArSettings::EncryptDwlData},
    {kSecSynchronization, "CanSyncWand", &TKrtArSettings::CanSyncWand},
    {kSecSynchronization, "WandComputerTimeDiffTolerance", &TKrtArSettings::WandComputerTimeDiffTolerance},
    {kSecLogger, "KrtArLogFilePath", &TKrtArSettings::KrtArLogFilePath},
    {kSecLogger, "KrtArAutoChangeLogWhenOverLoad", &TKrtArSettings::KrtArAutoChangeLogWhenOverLoad},
    {kSecLogger, "KrtArMaximumLogKiloBytes", &TKrtArSettings::KrtArMaximumLogKiloBytes},
    {kSecLogger, "KrtArMaxLogFilesToKeep", &TKrtArSettings::KrtArMaxLogFilesToKeep},
    {kSecHardwareTiming, "FirstCharRecvTimeOutTicks", &TKrtArSettings::FirstCharRecvTimeOutTicks},
    {kSecHardwareTiming, "InterCharRecvTimeOutTicks", &TKrtArSettings::InterCharRecvTimeOutTicks},
    {kSecHardwareTiming, "MissingWandOrBtnRetires", &TKrtArSettings::MissingWandOrBtnRetires},
    {kSecComunication, "KrtArComPort", &TKrtArSettings::KrtArComPort},
});

void ReadSettingsKeys(const IniSnapshot& ini, TKrtArSettings& s)
{
    // A default-constructed record supplies each fallback, so a key missing from the file reads as
    // 0, false or empty.
    const TKrtArSettings initial;
    for (const SettingsKey& k : kSettingsKeys) {
        // std::visit instantiates the lambda once per alternative, and if constexpr keeps only the
        // read call that fits the member's type, so a string member never reaches ReadInteger.
        std::visit(
            [&](auto member) {
                using Value = std::remove_reference_t<decltype(s.*member)>;
                if constexpr (std::is_same_v<Value, std::string>)
                    s.*member = ini.ReadString(k.section, k.key, initial.*member);
                else if constexpr (std::is_same_v<Value, int>)
                    s.*member = ini.ReadInteger(k.section, k.key, initial.*member);
                else
                    s.*member = ini.ReadBool(k.section, k.key, initial.*member);
            },
            k.member);
    }
}

void WriteSettingsKeys(IniFile& ini, const TKrtArSettings& s)
{
    for (const SettingsKey& k : kSettingsKeys) {
        std::visit(
            [&](auto member) {
                using Value = std::remove_cvref_t<decltype(s.*member)>;
                if constexpr (std::is_same_v<Value, std::string>)
                    ini.WriteString(k.section, k.key, s.*member);
                else if constexpr (std::is_same_v<Value, int>)
                    ini.WriteInteger(k.section, k.key, s.*member);
                else
                    ini.WriteBool(k.section, k.key, s.*member);
            },
            k.member);
    }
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
    // Example: an empty path with exeDirectory "/opt/krt/" becomes "/opt/krt/OrvLogs/";
    // exeDirectory is expected to end with "/".
    if (s.KrtArLogFilePath.empty())
        s.KrtArLogFilePath = exeDirectory + "OrvLogs/";
    std::error_code ec;
    // An error from is_directory counts as not a directory, so creation is still tried.
    if (!std::filesystem::is_directory(s.KrtArLogFilePath, ec))
        CreateLogDirectory(s.KrtArLogFilePath);
    // Example: a limit of 4 becomes 10 while 10 and above stay; a files-to-keep value of 0 or -3
    // becomes 14.
    if (s.KrtArMaximumLogKiloBytes < kMinLogKiloBytes)
        s.KrtArMaximumLogKiloBytes = kMinLogKiloBytes;
    if (s.KrtArMaxLogFilesToKeep <= 0)
        s.KrtArMaxLogFilesToKeep = kDefaultLogFilesToKeep;
}

struct WorkingDirectory {
    std::string_view name;
    std::string_view failureMessage;
};

// InitPaths works through these in this order and stops at the first failure, translating the
// message and joining it with the path.
constexpr std::array<WorkingDirectory, 3> kWorkingDirectories = {{
    {"Temp", "Unable to create Temporary Directory"},
    {"DwlFiles", "Unable to create Download files Directory"},
    {"Logs", "Unable to create Log Files Directory"},
}};

// Creates one level when the directory is missing; false when it is still
// not a directory afterwards (a file of that name, no rights).
bool EnsureWorkingDirectory(const std::string& directory)
{
    // Only one level is made, so the application directory itself must already exist; success
    // needs both a create without error and a directory afterwards.
    std::error_code ec;
    if (std::filesystem::is_directory(directory, ec))
        return true;
    std::filesystem::create_directory(directory, ec);
    return !ec && std::filesystem::is_directory(directory, ec);
}

bool ConfigFileExists(const std::string& fileName)
{
    std::error_code ec;
    // False for a missing file, a directory of that name or an error while checking, so each of
    // these ends as ConfigMissing in InitPaths.
    return std::filesystem::is_regular_file(fileName, ec);
}

// Every missing level of directory, each with mode 0700.
void CreatePrivateDirectories(const std::filesystem::path& directory)
{
    // Components are appended one by one: "/srv/krt/" gives "/", "/srv", "/srv/krt" and a last
    // empty part that only adds the separator. EEXIST, also returned for "/", lets existing levels
    // pass with their own mode; only newly made levels get 0700.
    std::filesystem::path level;
    for (const std::filesystem::path& part : directory) {
        level /= part;
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "cannot create directory " + level.string());
    }
}

// The directories of $STATE_DIRECTORY (a colon-separated list), each ending with "/".
std::vector<std::string> ServiceStateDirectories()
{
    std::vector<std::string> directories;
    const char* value = std::getenv("STATE_DIRECTORY");
    // Example: "/var/lib/a::/var/lib/b" yields "/var/lib/a/" and "/var/lib/b/"; the empty entry
    // between the colons is skipped, and an unset variable gives an empty list.
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty())
            directories.push_back(WithTrailingSlash(std::filesystem::path(entry).lexically_normal().string()));
        // When find returns npos the whole rest was the last entry, and the empty view ends the
        // loop.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return directories;
}

// The first start of a new user or service: KrtAr.INI from the template,
// when this directory is one the reader may fill by itself.
void SeedWhenNew(const std::string& directory, const std::string& configFileName)
{
    // An existing file is never touched, and only directories that IsSeededApplicationDirectory
    // accepts are filled.
    if (ConfigFileExists(configFileName) || !IsSeededApplicationDirectory(directory))
        return;
    const std::string templatePath = FindInstalledDataFile(std::string(kConfigFileBaseName));
    // No installed template means nothing is written, and the existence check in InitPaths reports
    // the missing file.
    if (templatePath.empty())
        return;
    try {
        SeedApplicationDirectory(templatePath, directory);
    } catch (const std::system_error&) {
        // Reported as the missing KrtAr.INI right after.
    }
}

// Held from the first successful IsFirstInstance until the process ends.
std::optional<InstanceLock>& SingleInstanceLock()
{
    // A function-local static is created on the first call and lives until the process exits, so a
    // lock taken by IsFirstInstance stays held.
    static std::optional<InstanceLock> lock;
    return lock;
}

} // namespace

TKrtArSettings ReadSettingsFile(const std::string& iniPath, const std::string& exeDirectory)
{
    // One reading for every key: the file is parsed once, however large.
    const IniSnapshot ini = IniSnapshot::Read(iniPath);
    TKrtArSettings settings;
    ReadSettingsKeys(ini, settings);
    // The adjustments follow every read, so a loaded record never carries an empty log path, a
    // limit below 10 KB or a file count of 0 or less.
    ApplyLoggerAdjustments(settings, exeDirectory);
    return settings;
}

void WriteSettingsFile(const std::string& iniPath, const TKrtArSettings& settings)
{
    IniFile ini(iniPath);
    // Keys are written one by one in the order of kSettingsKeys.
    WriteSettingsKeys(ini, settings);
}

void LoadSettings(TzAppContext& context)
{
    // The whole record is replaced, so any value set in Settings before this call gives way to
    // what the file holds.
    context.Settings = ReadSettingsFile(context.ConfigFileName, context.ExeDirectory);
}

void SaveSettings(const TzAppContext& context)
{
    WriteSettingsFile(context.ConfigFileName, context.Settings);
}

TzAppContext MakeAppContext(const std::string& exeDirectory)
{
    // Example: "/opt/krt" gives ExeDirectory "/opt/krt/", ConfigFileName "/opt/krt/KrtAr.INI" and
    // TempDirectory "/opt/krt/Temp/"; FormInfoKey is the base registry key with the form-info
    // suffix, and Settings keeps its defaults.
    TzAppContext context;
    context.ApplicationTitle = Translate(kApplicationTitleText);
    context.ExeDirectory = WithTrailingSlash(exeDirectory);
    context.ConfigFileName = context.ExeDirectory + std::string(kConfigFileBaseName);
    context.TempDirectory = context.ExeDirectory + "Temp/";
    context.FormInfoKey = std::string(kRegistryBaseKey) + std::string(kFormInfoKeySuffix);
    return context;
}

int ReadServerPort(const std::string& iniPath)
{
    // Example: a missing key reads as "3000" and gives 3000, while "abc" fails ParseIniInteger and
    // gives 0.
    const std::string text = IniFile(iniPath).ReadString("SocketPort", "ServerPort", "3000");
    int port = 0;
    return ParseIniInteger(text, port) ? port : 0;
}

std::string ReadListenAddress(const std::string& iniPath)
{
    return IniFile(iniPath).ReadString("SocketPort", "ListenAddress", "");
}

bool ReadShowSystemHint(const std::string& iniPath)
{
    return IniFile(iniPath).ReadBool(kSecGeneral, "ShowSystemHint", false);
}

StartupResult InitGlobals(TzAppContext& context, const StartupReporter& report)
{
    // The whole context is replaced first, so nothing from an earlier call survives; the title and
    // form-info key come from here, while InitPaths works out the paths again.
    context = MakeAppContext(ApplicationDirectory());
    // The control messages travel by name: there is nothing to register.
    DeleteRegKey(std::string(kRegistryBaseKey) + std::string(kObsoleteFormInfoKeySuffix));
    const StartupResult result = InitPaths(context, report);
    // Unusable installation files are reported only once start-up is Ready; a failure result goes
    // back without that report.
    if (result == StartupResult::Ready)
        ReportUnusableFiles(context, report);
    return result;
}

bool IsSeededApplicationDirectory(const std::string& directory)
{
    // Normalized and slash-terminated so it compares equal to the entries of
    // ServiceStateDirectories, e.g. "/var/lib/x/../krtar" matches a STATE_DIRECTORY of
    // "/var/lib/krtar".
    const std::string normal = WithTrailingSlash(std::filesystem::path(directory).lexically_normal().string());
    // The user's default directory counts only when no directory was named explicitly.
    if (ExplicitApplicationDirectory().empty() && normal == DefaultApplicationDirectory())
        return true;
    const std::vector<std::string> stateDirectories = ServiceStateDirectories();
    return std::find(stateDirectories.begin(), stateDirectories.end(), normal) != stateDirectories.end();
}

void SeedApplicationDirectory(const std::string& templatePath, const std::string& directory)
{
    // Read whole with a cap of kMaxIniFileBytes; a failed read throws before any directory is
    // created.
    const FileContent content = ReadWholeFile(templatePath, kMaxIniFileBytes);
    if (!content.IsRead())
        throw FileProblemError(content.error, "cannot read " + content.problem);
    const std::string home = WithTrailingSlash(directory);
    // The directories come first, since the exclusive create below needs the parent to exist.
    CreatePrivateDirectories(home);
    // The template is parsed again only to see whether it names a download directory: if so its
    // bytes are copied unchanged, otherwise the copy gets DwlFileDirectory set to home +
    // "DwlFiles/".
    const bool namesDownloadDirectory = !IniFile(templatePath).ReadString(kSecDwlfile, "DwlFileDirectory", "").empty();
    // Created exclusively: a KrtAr.INI that another start wrote meanwhile is
    // never replaced (EEXIST), and a crash leaves no half a file.
    DurableFile file = DurableFile::CreateExclusive(home + std::string(kConfigFileBaseName));
    file.WriteAll(namesDownloadDirectory
                      ? content.bytes
                      : WithIniValue(content.bytes, kSecDwlfile, "DwlFileDirectory", home + "DwlFiles/"));
    file.Commit();
    file.Close();
}

StartupResult InitPaths(TzAppContext& context, const StartupReporter& report)
{
    // Only ExeDirectory, ConfigFileName and TempDirectory are taken from this fresh context; the
    // title and FormInfoKey already in context stay.
    const TzAppContext paths = MakeAppContext(ApplicationDirectory());
    context.ExeDirectory = paths.ExeDirectory;
    context.ConfigFileName = paths.ConfigFileName;
    // Seeding comes before the existence check, so the first start of a new user finds the file it
    // has just been given; a failed seed shows up as ConfigMissing.
    SeedWhenNew(context.ExeDirectory, context.ConfigFileName);
    if (!ConfigFileExists(context.ConfigFileName)) {
        report(MissingConfigMessage(context.ConfigFileName));
        // Returns before any working directory is made or any setting is read.
        return StartupResult::ConfigMissing;
    }
    context.TempDirectory = paths.TempDirectory;
    context.Settings.DwlFileDirectory = context.ExeDirectory + "DwlFiles/";
    context.Settings.KrtArLogFilePath = context.ExeDirectory + "Logs/";
    // Example: with ExeDirectory "/opt/krt/", a failure at "/opt/krt/DwlFiles/" returns
    // DirectoryFailed with Temp/ already made and Logs/ never tried.
    for (const WorkingDirectory& working : kWorkingDirectories) {
        const std::string directory = context.ExeDirectory + std::string(working.name) + "/";
        if (!EnsureWorkingDirectory(directory)) {
            report(DirectoryFailureMessage(working.failureMessage, directory));
            return StartupResult::DirectoryFailed;
        }
    }
    // Settings are read only once all three working directories exist.
    LoadSettings(context);
    return StartupResult::Ready;
}

bool IsFirstInstance()
{
    std::optional<InstanceLock>& lock = SingleInstanceLock();
    // Built on the first call; later calls reuse the same lock object.
    if (!lock)
        lock.emplace(std::string(kSingleInstanceMutexName));
    if (lock->TryAcquire())
        return true;
    // Another process holds the lock, so it is asked to bring its window forward before this start
    // returns false.
    BroadcastRestore();
    return false;
}

void BroadcastRestore()
{
    try {
        // Sent with parameters 0, 0; any std::exception from building the bus or broadcasting is
        // caught here.
        MessageBus().Broadcast(BusMessage{std::string(kMsgInstanceRestore), 0, 0});
    } catch (const std::exception&) {
        // No bus, no window to restore: the second start ends all the same.
    }
}

bool FindCompanionWindow(const std::string& applicationTitle)
{
    try {
        return MessageBus().FindWindow(kCompanionWindowClassName, applicationTitle);
    } catch (const std::exception&) {
        // Any bus exception is taken as no companion window.
        return false;
    }
}

bool RestoreCompanionWindow(const std::string& applicationTitle)
{
    try {
        // True only for PostResult::Delivered; any other result or exception gives false.
        return MessageBus().PostMessage(kCompanionWindowClassName, applicationTitle,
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
    // Example: "Unable to create Temporary Directory" and "/opt/krt/Temp/" give the translated
    // message, ": ", a line break, the path, a line break and " ..... " before the translated exit
    // text.
    return Translate(message) + ": " + "\n" + directory + "\n" + " ..... " + Translate("Exiting Appplication");
}

} // namespace krt
