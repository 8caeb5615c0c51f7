// The settings record of KrtAr.INI: reading with its defaults and
// adjustments, writing in the fixed order, and the two keys read on demand.
#include "platform/IniFile.h"
#include "settings/KrtAuGlb.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace krt {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Read writes the given text as KrtAr.INI in the temporary directory and parses it. ExeDir ends in
// a slash, because default paths such as "OrvLogs/" are appended to it directly.
class SettingsFileTest : public ::testing::Test {
protected:
    std::string IniPath() const { return (dir_ / "KrtAr.INI").string(); }
    std::string ExeDir() const { return dir_.str() + "/"; }
    TKrtArSettings Read(const std::string& content)
    {
        WriteFile(IniPath(), content);
        return ReadSettingsFile(IniPath(), ExeDir());
    }

    TempDir dir_;
};

// Holds one value for each of the 25 keys (1 + 1 + 9 + 5 + 2 + 4 + 3 per section), each different
// from its default and ended with CRLF. LOGDIR is a placeholder that WithLogDir swaps for a real
// path, because reading the settings creates the log directory.
const char* const kEveryKey =
    "[Data]\r\nCurDownFile=/data/last.dwl\r\n"
    "[Comunication]\r\nKrtArComPort=104\r\n"
    "[General]\r\nKrtArEnableActIdle=1\r\nKrtArSecondOfIdelTime=30\r\nKrtArRunWhenWinStart=1\r\n"
    "KrtArStartReadWhenStart=1\r\nKrtArAutoReadModeCB=1\r\nKrtArShowMainFormCB=1\r\nKrtArShowProgFormCB=1\r\n"
    "KrtArShowDwlResultCB=1\r\nKrtArErrorDebuggingModeCB=1\r\n"
    "[Dwlfile]\r\nDwlFileDirectory=/data/dwl\r\nDwlFileNameMode=3\r\nCanAppend=1\r\nCanSelectDwlFileName=1\r\n"
    "EncryptDwlData=1\r\n"
    "[Synchronization]\r\nCanSyncWand=1\r\nWandComputerTimeDiffTolerance=5\r\n"
    "[Logger]\r\nKrtArLogFilePath=LOGDIR\r\nKrtArAutoChangeLogWhenOverLoad=1\r\nKrtArMaximumLogKiloBytes=64\r\n"
    "KrtArMaxLogFilesToKeep=7\r\n"
    "[HardwareTiming]\r\nFirstCharRecvTimeOutTicks=4\r\nInterCharRecvTimeOutTicks=6\r\nMissingWandOrBtnRetires=2\r\n";

std::string WithLogDir(std::string content, const std::string& logDir)
{
    // Replaces only the first "LOGDIR" (6 characters). The content must hold it, otherwise find
    // gives npos and std::string::replace throws std::out_of_range.
    content.replace(content.find("LOGDIR"), 6, logDir);
    return content;
}

TEST_F(SettingsFileTest, ReadsEveryKeyIntoItsField)
{
    const std::string logDir = (dir_ / "logs").string();
    const TKrtArSettings s = Read(WithLogDir(kEveryKey, logDir));
    EXPECT_EQ(s.CurDownFile, "/data/last.dwl");
    EXPECT_EQ(s.KrtArComPort, 104);
    EXPECT_TRUE(s.KrtArEnableActIdle);
    EXPECT_EQ(s.KrtArSecondOfIdelTime, 30);
    EXPECT_TRUE(s.KrtArRunWhenWinStart && s.KrtArStartReadWhenStart && s.KrtArAutoReadModeCB && s.KrtArShowMainFormCB &&
                s.KrtArShowProgFormCB && s.KrtArShowDwlResultCB && s.KrtArErrorDebuggingModeCB);
    EXPECT_EQ(s.DwlFileDirectory, "/data/dwl");
    EXPECT_EQ(s.DwlFileNameMode, 3);
    EXPECT_TRUE(s.CanAppend && s.CanSelectDwlFileName && s.EncryptDwlData && s.CanSyncWand);
    EXPECT_EQ(s.WandComputerTimeDiffTolerance, 5);
    EXPECT_EQ(s.KrtArLogFilePath, logDir);
    EXPECT_TRUE(s.KrtArAutoChangeLogWhenOverLoad);
    EXPECT_EQ(s.KrtArMaximumLogKiloBytes, 64);
    EXPECT_EQ(s.KrtArMaxLogFilesToKeep, 7);
    EXPECT_EQ(s.FirstCharRecvTimeOutTicks, 4);
    EXPECT_EQ(s.InterCharRecvTimeOutTicks, 6);
    EXPECT_EQ(s.MissingWandOrBtnRetires, 2);
    // Reading the settings also creates the configured log directory.
    EXPECT_TRUE(std::filesystem::is_directory(logDir));
}

TEST_F(SettingsFileTest, MissingLoggerSectionGivesDefaultsAndCreatesOrvLogs)
{
    const TKrtArSettings s = Read("[General]\nKrtArEnableActIdle=1\n");
    // Without a [Logger] section, the log path becomes ExeDir() plus "OrvLogs/" and is created.
    // The other values fall to their defaults: 10 KB, 14 files, COM port 0 and an empty download
    // directory.
    EXPECT_EQ(s.KrtArLogFilePath, ExeDir() + "OrvLogs/");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "OrvLogs"));
    EXPECT_EQ(s.KrtArMaximumLogKiloBytes, 10);
    EXPECT_EQ(s.KrtArMaxLogFilesToKeep, 14);
    EXPECT_FALSE(s.KrtArAutoChangeLogWhenOverLoad);
    EXPECT_EQ(s.KrtArComPort, 0);
    EXPECT_EQ(s.DwlFileDirectory, "");
}

TEST_F(SettingsFileTest, MissingFileReadsAsDefaults)
{
    const TKrtArSettings s = ReadSettingsFile((dir_ / "absent.INI").string(), ExeDir());
    EXPECT_EQ(s.KrtArComPort, 0);
    EXPECT_FALSE(s.KrtArEnableActIdle);
    EXPECT_EQ(s.KrtArMaximumLogKiloBytes, 10);
}

// Every key once from one reading: a large file used to be read and parsed
// again for each of the 25 keys.
TEST_F(SettingsFileTest, EveryKeyComesFromOneOpeningOfTheFile)
{
    WriteFile(IniPath(), kEveryKey);
    // The watch is on KrtAr.INI itself with IN_OPEN, so each open during ReadSettingsFile queues
    // one event. IN_NONBLOCK makes read return -1 once the queue is drained, which ends the loop
    // below.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, IniPath().c_str(), IN_OPEN), 0);
    const TKrtArSettings s = ReadSettingsFile(IniPath(), ExeDir());
    EXPECT_EQ(s.KrtArComPort, 104);
    int opens = 0;
    alignas(inotify_event) char events[4096];
    // Each event is an inotify_event header followed by len bytes of name. Stepping by both walks
    // the packed events in the buffer; for a watch on a file, len is 0.
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            opens += (event->mask & IN_OPEN) != 0;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(opens, 1);
}

TEST_F(SettingsFileTest, LogLimitsAreRaisedToTheirMinimum)
{
    struct Case {
        const char* kiloBytes;
        const char* filesToKeep;
        int expectedKiloBytes;
        int expectedFiles;
    };
    // Kilobytes below 10 or not a number become 10, and "11" stays 11. Files to keep below 1 or
    // not a number become 14, while "1" and "3" stay. For example, "-20" gives 10 and "0" gives
    // 14.
    const Case cases[] = {
        {"5", "-3", 10, 14}, {"10", "0", 10, 14}, {"11", "1", 11, 1}, {"x", "y", 10, 14}, {"-20", "3", 10, 3},
    };
    for (const Case& c : cases) {
        const TKrtArSettings s = Read(std::string("[Logger]\nKrtArMaximumLogKiloBytes=") + c.kiloBytes +
                                      "\nKrtArMaxLogFilesToKeep=" + c.filesToKeep + "\n");
        EXPECT_EQ(s.KrtArMaximumLogKiloBytes, c.expectedKiloBytes) << c.kiloBytes;
        EXPECT_EQ(s.KrtArMaxLogFilesToKeep, c.expectedFiles) << c.filesToKeep;
    }
}

TEST_F(SettingsFileTest, BooleanIsTrueOnlyForExactlyOne)
{
    struct Case {
        const char* line;
        bool expected;
    };
    const Case cases[] = {
        {"CanAppend=1", true},  {"CanAppend=yes", false}, {"CanAppend=2", false},
        {"CanAppend=0", false}, {"CanAppend=", false},    {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(std::string("[Dwlfile]\n") + c.line + "\n").CanAppend, c.expected) << c.line;
}

TEST_F(SettingsFileTest, AdjustedValuesReachTheFileOnlyWithSave)
{
    // The file holds values below their minimums. Reading raises them only in the returned record;
    // the file still says "5".
    Read("; installation defaults\n[Logger]\nKrtArMaximumLogKiloBytes=5\nKrtArMaxLogFilesToKeep=-3\n");
    const IniFile ini(IniPath());
    EXPECT_EQ(ini.ReadString("Logger", "KrtArMaximumLogKiloBytes", ""), "5");

    // Writing back the record that was read puts the raised values, 10 and 14, and the default log
    // path into the file.
    WriteSettingsFile(IniPath(), ReadSettingsFile(IniPath(), ExeDir()));
    EXPECT_EQ(ini.ReadString("Logger", "KrtArMaximumLogKiloBytes", ""), "10");
    EXPECT_EQ(ini.ReadString("Logger", "KrtArMaxLogFilesToKeep", ""), "14");
    EXPECT_EQ(ini.ReadString("Logger", "KrtArLogFilePath", ""), ExeDir() + "OrvLogs/");
}

TEST_F(SettingsFileTest, SaveWritesSectionsAndKeysInTheFixedOrder)
{
    // A default record is written to a file that does not exist yet. The saved order puts
    // Comunication last, unlike kEveryKey, where it comes second.
    WriteSettingsFile(IniPath(), TKrtArSettings{});
    const IniFile ini(IniPath());
    const std::vector<std::string> sections = {"Data",   "General",        "Dwlfile",     "Synchronization",
                                               "Logger", "HardwareTiming", "Comunication"};
    EXPECT_EQ(ini.ReadSections(), sections);
    const std::vector<std::string> general = {
        "KrtArEnableActIdle",      "KrtArSecondOfIdelTime", "KrtArRunWhenWinStart",
        "KrtArStartReadWhenStart", "KrtArAutoReadModeCB",   "KrtArShowMainFormCB",
        "KrtArShowProgFormCB",     "KrtArShowDwlResultCB",  "KrtArErrorDebuggingModeCB"};
    EXPECT_EQ(ini.ReadSection("General"), general);
    const std::vector<std::string> dwlfile = {"DwlFileDirectory", "DwlFileNameMode", "CanAppend",
                                              "CanSelectDwlFileName", "EncryptDwlData"};
    EXPECT_EQ(ini.ReadSection("Dwlfile"), dwlfile);
    const std::vector<std::string> logger = {"KrtArLogFilePath", "KrtArAutoChangeLogWhenOverLoad",
                                             "KrtArMaximumLogKiloBytes", "KrtArMaxLogFilesToKeep"};
    EXPECT_EQ(ini.ReadSection("Logger"), logger);
    const std::vector<std::string> timing = {"FirstCharRecvTimeOutTicks", "InterCharRecvTimeOutTicks",
                                             "MissingWandOrBtnRetires"};
    EXPECT_EQ(ini.ReadSection("HardwareTiming"), timing);
}

TEST_F(SettingsFileTest, SaveRoundTripsAndKeepsTheRestOfTheFile)
{
    const std::string logDir = (dir_ / "logs").string();
    // Around the known keys sit a comment line, a [SocketPort] section and a [System Hint] section
    // that the record has no field for. After the save, all three must still be there, with the
    // comment still first.
    const std::string original = "; written by the installer\r\n[SocketPort]\r\nServerPort=4000\r\n\r\n" +
                                 WithLogDir(kEveryKey, logDir) + "[System Hint]\r\nLine1=Welcome\r\n";
    TKrtArSettings s = Read(original);
    s.KrtArComPort = 7;
    s.CanAppend = false;
    s.DwlFileDirectory = "/elsewhere";
    WriteSettingsFile(IniPath(), s);

    const TKrtArSettings back = ReadSettingsFile(IniPath(), ExeDir());
    EXPECT_EQ(back.KrtArComPort, 7);
    EXPECT_FALSE(back.CanAppend);
    EXPECT_EQ(back.DwlFileDirectory, "/elsewhere");
    EXPECT_EQ(back.CurDownFile, "/data/last.dwl");
    EXPECT_EQ(back.WandComputerTimeDiffTolerance, 5);

    const std::string written = ReadFile(IniPath());
    EXPECT_EQ(written.rfind("; written by the installer\r\n", 0), 0u);
    EXPECT_NE(written.find("[System Hint]\r\nLine1=Welcome"), std::string::npos);
    EXPECT_EQ(ReadServerPort(IniPath()), 4000);
    // Booleans are written as 0 or 1, and the file's CRLF line ends are kept.
    EXPECT_NE(written.find("CanAppend=0\r\n"), std::string::npos);
}

TEST_F(SettingsFileTest, SaveFailureRaisesTheFileError)
{
    WriteFile(dir_ / "plain", "not a directory");
    // The parent of the target is a regular file, so the save cannot create the file. The failure
    // comes as a thrown std::system_error, not as a return value.
    EXPECT_THROW(WriteSettingsFile((dir_ / "plain" / "KrtAr.INI").string(), TKrtArSettings{}), std::system_error);
}

TEST_F(SettingsFileTest, LogDirectoryIsCreatedWithEveryMissingLevel)
{
    const auto deep = dir_ / "a" / "b" / "c";
    Read("[Logger]\nKrtArLogFilePath=" + deep.string() + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(deep));

    WriteFile(dir_ / "blocked", "");
    // When the log directory cannot be created, loading still succeeds and the path is kept as
    // configured.
    const TKrtArSettings s = Read("[Logger]\nKrtArLogFilePath=" + (dir_ / "blocked" / "x").string() + "\n");
    EXPECT_EQ(s.KrtArLogFilePath, (dir_ / "blocked" / "x").string()); // not reported, loading goes on
}

TEST_F(SettingsFileTest, ServerPortAndSystemHintAreReadFromTheFile)
{
    struct PortCase {
        const char* content;
        int port;
    };
    // An empty or missing file, or a missing key, gives 3000. A value that is not a number, or is
    // empty, gives 0. Section and key names match without regard to case, and blanks around the
    // value are dropped, so " 2500 " gives 2500.
    const PortCase ports[] = {
        {"", 3000},
        {"[SocketPort]\nServerPort=abc\n", 0},
        {"[SocketPort]\nServerPort=4000\n", 4000},
        {"[SocketPort]\nServerPort=\n", 0},
        {"[socketport]\nserverport= 2500 \n", 2500},
    };
    for (const PortCase& c : ports) {
        WriteFile(IniPath(), c.content);
        EXPECT_EQ(ReadServerPort(IniPath()), c.port) << c.content;
    }
    EXPECT_EQ(ReadServerPort((dir_ / "absent.INI").string()), 3000);

    WriteFile(IniPath(), "[General]\nShowSystemHint=1\n");
    // ShowSystemHint is true only for "1"; "2" reads as false.
    EXPECT_TRUE(ReadShowSystemHint(IniPath()));
    WriteFile(IniPath(), "[General]\nShowSystemHint=2\n");
    EXPECT_FALSE(ReadShowSystemHint(IniPath()));
}

TEST_F(SettingsFileTest, InstalledConfigurationHoldsEveryKey)
{
    // KRT_TEST_SOURCE_DIR comes from the build. The file it leads to is the configuration shipped
    // with the program.
    const std::string installed = std::string(KRT_TEST_SOURCE_DIR) + "/../../dist/KrtAr.INI";
    WriteSettingsFile(IniPath(), TKrtArSettings{}); // every key the program writes
    const IniFile written(IniPath());
    const IniFile dist(installed);
    // Each section and key that a default save writes must also be present in the shipped file.
    for (const std::string& section : written.ReadSections()) {
        for (const std::string& key : written.ReadSection(section))
            EXPECT_TRUE(dist.ValueExists(section, key)) << section << "/" << key;
    }
    const TKrtArSettings s = ReadSettingsFile(installed, ExeDir());
    // Values from the shipped file: COM port 100, auto-read mode on, main form hidden, and a
    // server port that reads as 3000.
    EXPECT_EQ(s.KrtArComPort, 100);
    EXPECT_TRUE(s.KrtArAutoReadModeCB);
    EXPECT_FALSE(s.KrtArShowMainFormCB);
    EXPECT_EQ(ReadServerPort(installed), 3000);
}

} // namespace
} // namespace krt
