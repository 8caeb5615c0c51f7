// The download session against the downloader simulator over a
// pseudo-terminal, headless (the default view) and with a scripted view for
// the prompt mode: what is read, written, cleared and sent, in which order,
// and what the caller gets back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/KrtSim.h"
#include "common/TempDir.h"
#include "device/Dtus.h"
#include "device/DwlReader.h"
#include "device/Wandinfo.h"
#include "link/DtuSettings.h"
#include "platform/AppPaths.h"
#include "session/QtEventPump.h"
#include "session/zKRTAutoRdr.h"
#include "support/RegValues.h"

namespace krt {
namespace {

using json = nlohmann::json;
using testing::KrtSim;
namespace fs = std::filesystem;

constexpr int kComNumber = 9;
constexpr const char* kRegPath = "Software\\Quorzan\\KrtAutoReader\\FormInfo";
constexpr TAutoReadOptions kAutomatic{taroNotinAutoReadMode};

struct Params {
    int FileNameMode = 3;
    bool CanSyncWand = true;
    int Tolerance = 5;
    TAutoReadOptions Options = kAutomatic;
    std::string DwlDir; // empty: the test's DwlFiles
    int Port = kComNumber;
    TzUnclearedReads* UnclearedReads = nullptr;
};

// What a session returned, and what it told on the way.
struct Outcome : TzDownloadSession::Result {
    std::vector<TGeneralMsgTypes> Messages;
    // The texts of the log messages (tgmsgLogMsg).
    std::vector<std::string> Logged;
    // The link settings of the session's device API when the download started
    // (tgmsgDownloadingFile).
    TzLinkSettings DuringDownload;
};

json WandWithRecords(int count)
{
    return {{"records", {{"count", count}}}};
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1); // the simulator inherits it: both clocks agree
        tzset();
        SetApplicationDirectory(dir.str());
        fs::create_directory(DwlDir());
    }
    void TearDown() override
    {
        SetSessionViewFactory(nullptr);
        sim.reset();
        SetApplicationDirectory("");
    }

    std::string DwlDir() const { return (dir / "DwlFiles").string(); }

    void Start(const json& scenario) { sim = std::make_unique<KrtSim>(scenario.dump(), dir.str(), kComNumber); }

    // Time-outs of 2 and 5 seconds, one pass while no wand is there.
    TzDownloadSession::Arguments Args(const Params& p, TGeneralMsgEvent onMsg) const
    {
        TzDownloadSession::Arguments a;
        a.DwlDir = p.DwlDir.empty() ? DwlDir() : p.DwlDir;
        a.CommunicationPort = p.Port;
        a.Caption = "Read";
        a.FileNameMode = p.FileNameMode;
        a.RegPath = kRegPath;
        a.CanAppend = true;
        a.CanSelectDwlFileName = false;
        a.WandComputerTimeDiffTolerance = p.Tolerance;
        a.CanSyncWand = p.CanSyncWand;
        a.EncryptData = false;
        a.Options = p.Options;
        a.OnGeneralMsg = std::move(onMsg);
        a.FirstCharRecvTimeOutSecs = 2;
        a.InterCharRecvTimeOutSecs = 5;
        a.MissingWandOrBtnRetires = 1;
        a.CommandSpacingMs = 20;
        a.UnclearedReads = p.UnclearedReads;
        return a;
    }

    Outcome Run(const Params& p = {})
    {
        Outcome out;
        const TGeneralMsgEvent onMsg = [&out](TGeneralMsgTypes type, const std::string& s) {
            if (type == tgmsgLogMsg)
                return out.Logged.push_back(s);
            EXPECT_TRUE(s.empty());
            out.Messages.push_back(type);
            if (type == tgmsgDownloadingFile)
                out.DuringDownload = TzDownloadSession::Current()->Device()->Settings();
        };
        static_cast<TzDownloadSession::Result&>(out) = RunDownloadSession(Args(p, onMsg));
        return out;
    }

    std::vector<int> CommandsReceived() const
    {
        std::vector<int> commands;
        for (const json& e : sim->Events("command"))
            commands.push_back(e["command"].get<int>());
        return commands;
    }
    int TimesReceived(int command) const
    {
        const auto c = CommandsReceived();
        return static_cast<int>(std::count(c.begin(), c.end(), command));
    }
    bool Received(int command) const
    {
        const auto c = CommandsReceived();
        return std::find(c.begin(), c.end(), command) != c.end();
    }
    std::vector<std::string> DwlFiles() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(DwlDir()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    int RecordsIn(const std::string& file) const
    {
        const DwlContents contents = ReadDwlFile(file);
        EXPECT_TRUE(contents.Ok());
        int n = 0;
        for (const DwlBlock& b : contents.Blocks)
            n += static_cast<int>(b.Records.size());
        return n;
    }

    testing::TempDir dir;
    TzQtEventPumpInstaller pump; // as in the programs: waits run in Qt's loop
    std::unique_ptr<KrtSim> sim;
};

TEST_F(SessionTest, NoWandIsQuietUnlessErrorsAreDebugged)
{
    Start(json::object());
    Outcome quiet = Run();
    EXPECT_TRUE(quiet.SessionRun);
    EXPECT_FALSE(quiet.Downloaded);
    EXPECT_FALSE(quiet.Downloaded);
    EXPECT_FALSE(quiet.EmptyWand);
    EXPECT_EQ(quiet.ErrMsg, "");
    EXPECT_TRUE(DwlFiles().empty());
    EXPECT_EQ(quiet.Messages, (std::vector<TGeneralMsgTypes>{tgmsgDetectingWandPresence, tgmsgEndWandReading}));
    EXPECT_EQ(ReadRegString(kRegPath, LastDownloadFileValue), "");

    Params debugging;
    debugging.Options = TAutoReadOptions{taroNotinAutoReadMode, taroErrorDebuggingMode};
    Outcome loud = Run(debugging);
    EXPECT_FALSE(loud.Downloaded);
    EXPECT_EQ(loud.ErrMsg, TzWandInfo::WandErrStr(WandOrButtonWaitTimeOut));
    EXPECT_TRUE(DwlFiles().empty());
}

TEST_F(SessionTest, EmptyWandEndsTheSessionFromFirmware112)
{
    struct Case {
        const char* Version;
        bool EndSession;
    };
    for (const Case& c : {Case{"2.040", true}, Case{"1.12", true}, Case{"1.5", false}}) {
        SCOPED_TRACE(c.Version);
        Start({{"downloader", {{"version", c.Version}}}, {"wand", WandWithRecords(0)}});
        Outcome out = Run();
        EXPECT_FALSE(out.Downloaded);
        EXPECT_TRUE(out.EmptyWand);
        EXPECT_EQ(out.ErrMsg, "");
        EXPECT_TRUE(DwlFiles().empty());
        EXPECT_FALSE(Received(WandCmdReadWandData));
        EXPECT_EQ(Received(WandCmdEndSession), c.EndSession);
        sim.reset();
    }
}

TEST_F(SessionTest, DownloadWritesANewFileBeforeTheWandIsCleared)
{
    Start({{"wand", WandWithRecords(25)}});
    Outcome out = Run();
    ASSERT_TRUE(out.Downloaded) << out.ErrMsg;
    EXPECT_TRUE(out.Downloaded);
    EXPECT_FALSE(out.EmptyWand);
    EXPECT_EQ(out.ErrMsg, "");
    EXPECT_EQ(out.FileName, DwlDir() + "/QZ001.DWL");
    EXPECT_EQ(DwlFiles(), std::vector<std::string>{"QZ001.DWL"});
    EXPECT_EQ(RecordsIn(out.FileName), 25);
    EXPECT_EQ(ReadRegString(kRegPath, LastDownloadFileValue), out.FileName);
    EXPECT_EQ(out.Messages,
              (std::vector<TGeneralMsgTypes>{tgmsgDetectingWandPresence, tgmsgDownloadingFile, tgmsgEndWandReading}));
    EXPECT_EQ(CommandsReceived(),
              (std::vector<int>{WandCmdDeviceStatus, WandCmdWandStatus, WandCmdWandStatistics, WandCmdReadWandData,
                                WandCmdClearWandData, WandCmdDeviceStatus, WandCmdEndSession}));

    // The file was complete on disk before the clear command left the host.
    struct stat st {};
    ASSERT_EQ(stat(out.FileName.c_str(), &st), 0);
    const double fileWrittenMs = st.st_mtim.tv_sec * 1000.0 + st.st_mtim.tv_nsec / 1e6;
    const auto clears = sim->Events("wandCleared");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0]["records"], 25);
    EXPECT_LE(fileWrittenMs, clears[0]["epochMs"].get<double>());
}

TEST_F(SessionTest, NewFileNeverTakesANameSomebodyElseCreatedMeanwhile)
{
    Start({{"wand", WandWithRecords(3)}});
    const std::string taken = DwlDir() + "/QZ001.DWL";
    Outcome out;
    const TGeneralMsgEvent onMsg = [&](TGeneralMsgTypes type, const std::string&) {
        if (type == tgmsgDownloadingFile)
            testing::WriteFile(taken, "another writer\r\n");
    };
    static_cast<TzDownloadSession::Result&>(out) = RunDownloadSession(Args({}, onMsg));
    ASSERT_TRUE(out.Downloaded) << out.ErrMsg;
    EXPECT_EQ(out.FileName, DwlDir() + "/QZ002.DWL");
    EXPECT_EQ(testing::ReadFile(taken), "another writer\r\n");
    EXPECT_EQ(RecordsIn(out.FileName), 3);
}

// Lets this process write files of at most maxBytes, until it goes out of scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t maxBytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        savedHandler_ = signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{maxBytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, savedHandler_);
    }

private:
    rlimit saved_{};
    sighandler_t savedHandler_ = SIG_DFL;
};

TEST_F(SessionTest, FailedWriteLeavesNoFileAndTheWandKeepsItsRecords)
{
    Start({{"wand", WandWithRecords(25)}});
    {
        const FileSizeLimit diskFullAfter(200); // the simulator started before: it writes freely
        try {
            Run();
            FAIL() << "the failed write was not reported";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EFBIG) << error.what();
        }
    }
    EXPECT_TRUE(DwlFiles().empty());
    EXPECT_TRUE(Received(WandCmdReadWandData));
    EXPECT_FALSE(Received(WandCmdClearWandData));
    EXPECT_EQ(ReadRegString(kRegPath, LastDownloadFileValue), "");
}

TEST_F(SessionTest, FailuresAfterTheFileIsWrittenStillReportTheFile)
{
    struct Case {
        const char* Name;
        json Fault;
        TzCommError Code;
        bool EndSessionSent;
    };
    const Case cases[] = {
        {"clear fails", {{"command", 247}, {"action", "embeddedError"}, {"value", 48}}, 48, false},
        {"clock fails", {{"command", 14}, {"action", "embeddedError"}, {"value", 48}}, 48, false},
        {"end of session fails", {{"command", 161}, {"action", "embeddedError"}, {"value", 48}}, 48, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        json wand = WandWithRecords(4);
        wand["clockOffsetSec"] = -3600;
        Start({{"wand", wand}, {"faults", json::array({c.Fault})}});
        Outcome out = Run();
        EXPECT_TRUE(out.Downloaded);
        EXPECT_TRUE(out.Downloaded);
        EXPECT_EQ(out.ErrMsg, TzWandInfo::WandErrStr(c.Code));
        EXPECT_EQ(RecordsIn(out.FileName), 4);
        EXPECT_EQ(Received(WandCmdEndSession), c.EndSessionSent);
        sim.reset();
        fs::remove(out.FileName);
    }
}

TEST_F(SessionTest, ClockIsSetOnlyWhereAllowedAndNeverOnAMobileCollector)
{
    struct Case {
        int DownloaderType;
        bool CanSyncWand;
        int64_t OffsetSec;
        bool ClockSet;
    };
    const Case cases[] = {
        {2, true, -3600, true}, {2, false, -3600, false}, {2, true, -120, false}, {4, true, -3600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.DownloaderType << " sync " << c.CanSyncWand << " offset " << c.OffsetSec);
        json wand = WandWithRecords(2);
        wand["clockOffsetSec"] = c.OffsetSec;
        Start({{"downloader", {{"type", c.DownloaderType}}}, {"wand", wand}});
        Params p;
        p.CanSyncWand = c.CanSyncWand;
        Outcome out = Run(p);
        EXPECT_TRUE(out.Downloaded);
        EXPECT_EQ(!sim->Events("clockSet").empty(), c.ClockSet);
        EXPECT_EQ(Received(WandCmdSetWandDate), c.ClockSet);
        sim.reset();
        fs::remove(out.FileName);
    }
}

// A Modem downloader whose dial string is two characters long: the length
// byte 2 of "AT" is not an end of session, and the wand is read.
TEST_F(SessionTest, ModemDownloaderWithATwoCharacterDialStringReadsTheWand)
{
    Start(
        {{"downloader", {{"type", 3}, {"modemDialStr", "AT"}, {"modemInitStr", "ATZ"}}}, {"wand", WandWithRecords(5)}});
    Outcome out = Run();
    ASSERT_TRUE(out.Downloaded) << out.ErrMsg;
    EXPECT_EQ(RecordsIn(out.FileName), 5);
    EXPECT_EQ(sim->Events("wandCleared").size(), 1u);
}

// An ID-only wand whose statistics carry no pointer-position bits and whose
// pointers are equal may hold a half record: it is read, not taken as empty.
// When nothing arrives it is empty after all, and no file is written.
TEST_F(SessionTest, IdOnlyWandWithEqualPointersAndUnknownPositionsIsRead)
{
    const json waiting = json::array({{{"time", "2024-03-15 11:00:00"}, {"button", "DOCK01"}}});
    for (const json& records : {waiting, json::array()}) {
        SCOPED_TRACE(records.dump());
        json wand = {{"idOnly", true},
                     {"statistics", {{"pointerBits", false}}},
                     {"startPointer", 5},
                     {"endPointer", 5},
                     {"records", records}};
        Start({{"wand", wand}});
        Outcome out = Run();
        EXPECT_TRUE(Received(WandCmdReadWandData));
        EXPECT_EQ(out.ErrMsg, "");
        EXPECT_EQ(out.Downloaded, !records.empty());
        EXPECT_EQ(out.EmptyWand, records.empty());
        EXPECT_EQ(DwlFiles().size(), records.empty() ? 0u : 1u);
        if (out.Downloaded) {
            EXPECT_EQ(RecordsIn(out.FileName), 1);
            fs::remove(out.FileName);
        }
        sim.reset();
    }
}

// A wand that reports more records than arrive keeps them all: the file holds
// what came, and the next read takes everything again.
TEST_F(SessionTest, IncompleteDownloadIsWrittenButTheWandIsNotCleared)
{
    json wand = WandWithRecords(20);
    wand["endPointer"] = 25; // the status promises 25
    Start({{"wand", wand}});
    Outcome out = Run();
    EXPECT_TRUE(out.Downloaded);
    EXPECT_NE(out.ErrMsg.find("incomplete download"), std::string::npos) << out.ErrMsg;
    EXPECT_NE(out.ErrMsg.find("20 of 25"), std::string::npos) << out.ErrMsg;
    EXPECT_EQ(RecordsIn(out.FileName), 20);
    EXPECT_FALSE(Received(WandCmdClearWandData));
    EXPECT_FALSE(Received(WandCmdEndSession));
    EXPECT_TRUE(sim->Events("wandCleared").empty());
}

// Wand records from a fixed moment, so that a wand placed later carries the
// same ones.
json FixedRecords(int count)
{
    return {{"count", count}, {"start", "2024-03-15 08:00:00"}};
}

json ClearFails(int times)
{
    return json::array({{{"command", 247}, {"action", "embeddedError"}, {"value", 48}, {"count", times}}});
}

// A wand whose clear keeps failing stays in the downloader: its records are
// saved once. Every later read finds the same records, writes nothing, tries
// the clear again, and the log says once where they are, until the clear
// works.
TEST_F(SessionTest, RecordsOfAWandWhoseClearKeepsFailingAreSavedOnce)
{
    Start({{"wand", {{"hardwareId", "WND007"}, {"records", FixedRecords(4)}}}, {"faults", ClearFails(3)}});
    TzUnclearedReads memory;
    Params p;
    p.UnclearedReads = &memory;
    std::vector<Outcome> cycles;
    for (int i = 0; i < 5; ++i)
        cycles.push_back(Run(p));

    ASSERT_EQ(DwlFiles().size(), 1u);
    const std::string file = cycles[0].FileName;
    EXPECT_EQ(RecordsIn(file), 4);
    EXPECT_TRUE(cycles[0].Downloaded);
    EXPECT_EQ(cycles[0].AlreadySavedIn, "");
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        EXPECT_FALSE(cycles[i].Downloaded);
        EXPECT_EQ(cycles[i].AlreadySavedIn, file);
        EXPECT_EQ(cycles[i].ErrMsg, i < 3 ? TzWandInfo::WandErrStr(48) : "") << "the clear is tried again";
    }
    EXPECT_EQ(cycles[1].Logged, std::vector<std::string>{"Records already saved in " + file});
    EXPECT_TRUE(cycles[2].Logged.empty() && cycles[3].Logged.empty()) << "said once";
    // Cleared in the fourth cycle, which also ended the downloader's session:
    // nothing more is read.
    EXPECT_FALSE(cycles[4].Downloaded);
    EXPECT_EQ(cycles[4].AlreadySavedIn, "");
    EXPECT_EQ(TimesReceived(WandCmdEndSession), 1);
    EXPECT_EQ(TimesReceived(WandCmdClearWandData), 4);
    ASSERT_EQ(sim->Events("wandCleared").size(), 1u);
    EXPECT_EQ(sim->Events("wandCleared")[0]["records"], 4);
    EXPECT_TRUE(memory.Empty()) << "a cleared wand is forgotten";
}

// A wand that reports more records than arrive is never cleared: what
// arrived is saved once, however often it is read.
TEST_F(SessionTest, RecordsOfAnIncompleteDownloadAreSavedOnce)
{
    json wand = {{"records", FixedRecords(20)}, {"endPointer", 25}};
    Start({{"wand", wand}});
    TzUnclearedReads memory;
    Params p;
    p.UnclearedReads = &memory;
    std::vector<Outcome> cycles;
    for (int i = 0; i < 3; ++i)
        cycles.push_back(Run(p));

    ASSERT_EQ(DwlFiles().size(), 1u);
    EXPECT_EQ(RecordsIn(cycles[0].FileName), 20);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        EXPECT_NE(cycles[i].ErrMsg.find("20 of 25"), std::string::npos) << cycles[i].ErrMsg;
        EXPECT_EQ(cycles[i].AlreadySavedIn, i == 0 ? "" : cycles[0].FileName);
    }
    EXPECT_EQ(TimesReceived(WandCmdReadWandData), 3);
    EXPECT_FALSE(Received(WandCmdClearWandData)) << "the wand keeps its records";
}

// Records that differ in any way from those saved without a clear are saved
// again: one more record, or another wand with the same records.
TEST_F(SessionTest, RecordsThatDifferFromTheUnclearedOnesAreSaved)
{
    struct Case {
        const char* Name;
        json Next;
        int Records;
    };
    const Case cases[] = {
        {"one more record", {{"hardwareId", "WND007"}, {"records", FixedRecords(5)}}, 5},
        {"another wand, same records", {{"hardwareId", "WND008"}, {"records", FixedRecords(4)}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Start({{"wand", {{"hardwareId", "WND007"}, {"records", FixedRecords(4)}}},
               {"timeline", {{{"afterDownloads", 1}, {"place", c.Next}}}},
               {"faults", ClearFails(0)}});
        TzUnclearedReads memory;
        Params p;
        p.UnclearedReads = &memory;
        const Outcome first = Run(p);
        const Outcome second = Run(p);
        const Outcome third = Run(p);
        EXPECT_TRUE(first.Downloaded);
        EXPECT_TRUE(second.Downloaded);
        EXPECT_EQ(RecordsIn(second.FileName), c.Records);
        EXPECT_EQ(third.AlreadySavedIn, second.FileName) << "the newer read is the one remembered";
        EXPECT_EQ(DwlFiles().size(), 2u);
        sim.reset();
        for (const std::string& name : DwlFiles())
            fs::remove(fs::path(DwlDir()) / name);
    }
}

// Seconds become ticks of the session's own connection; the settings the
// session does not set keep the values a connection starts with.
TEST_F(SessionTest, TheDeviceGetsTheConfiguredTimeOutsInTicks)
{
    Start({{"wand", WandWithRecords(2)}});
    Outcome ok = Run();
    EXPECT_TRUE(ok.Downloaded);
    const TzLinkSettings fresh;
    EXPECT_EQ(ok.DuringDownload.FirstCharRecvTimeOutTicks, 2 * 18);
    EXPECT_EQ(ok.DuringDownload.InterCharRecvTimeOutTicks, 5 * 18);
    EXPECT_EQ(ok.DuringDownload.MissingWandOrBtnRetires, 1);
    EXPECT_EQ(ok.DuringDownload.CommandSpacingMs, 20u);
    EXPECT_EQ(ok.DuringDownload.MaxFirstCharRecvTimeOutTicks, fresh.MaxFirstCharRecvTimeOutTicks);
    EXPECT_EQ(ok.DuringDownload.ParkingMeterMode, fresh.ParkingMeterMode);
}

// KRTAR_COMMAND_SPACING_MS, for accelerated test runs of the program, sets
// the spacing for the run; a value that is no number of milliseconds up to a
// minute leaves the configured one.
TEST_F(SessionTest, SpacingFromTheEnvironmentIsForTheWholeRun)
{
    struct Row {
        const char* value;
        uint32_t spacingMs;
    };
    for (const Row& row : {Row{"7", 7u}, Row{"0", 0u}, Row{"abc", 20u}, Row{"5ms", 20u}, Row{"60001", 20u}}) {
        ::setenv("KRTAR_COMMAND_SPACING_MS", row.value, 1);
        Start({{"wand", WandWithRecords(1)}});
        const Outcome out = Run();
        ::unsetenv("KRTAR_COMMAND_SPACING_MS");
        EXPECT_TRUE(out.Downloaded) << row.value;
        EXPECT_EQ(out.DuringDownload.CommandSpacingMs, row.spacingMs) << row.value;
        sim.reset();
        fs::remove(out.FileName);
    }
}

// Writing the file raises: the error reaches the caller after the end step,
// the wand keeps its records and the session is gone.
TEST_F(SessionTest, AWriteErrorReachesTheCallerAndTheWandIsNotCleared)
{
    Start({{"wand", WandWithRecords(2)}});
    Params missingDir;
    missingDir.DwlDir = (dir / "gone").string();
    try {
        Run(missingDir);
        ADD_FAILURE() << "the write error did not reach the caller";
    } catch (const EzDwlWriteError& e) {
        // The caller can name the directory and the system's reason.
        EXPECT_EQ(e.Directory(), missingDir.DwlDir);
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_FALSE(Received(WandCmdClearWandData));
    EXPECT_EQ(TzDownloadSession::Current(), nullptr);
}

TEST_F(SessionTest, AbortBetweenStepsEndsTheReadBeforeTheNextCommand)
{
    Start({{"wand", WandWithRecords(5)}});
    Outcome out;
    const TGeneralMsgEvent onMsg = [&](TGeneralMsgTypes type, const std::string&) {
        out.Messages.push_back(type);
        if (type == tgmsgDownloadingFile)
            AbortRunningSession();
    };
    static_cast<TzDownloadSession::Result&>(out) = RunDownloadSession(Args({}, onMsg));
    EXPECT_FALSE(out.Downloaded);
    EXPECT_EQ(out.ErrMsg, TzWandInfo::WandErrStr(UserAbortError));
    EXPECT_FALSE(Received(WandCmdReadWandData));
    EXPECT_TRUE(DwlFiles().empty());
    EXPECT_EQ(out.Messages.back(), tgmsgEndWandReading);
}

TEST_F(SessionTest, PortThatCannotBeOpenedRaises)
{
    Params p;
    p.Port = 42; // nothing behind it
    EXPECT_ANY_THROW(Run(p));
    EXPECT_EQ(TzDownloadSession::Current(), nullptr);
}

// The result tells a refused call from a read that found nothing.
TEST_F(SessionTest, SecondCallWhileASessionExistsReturnsAtOnce)
{
    Start({{"wand", WandWithRecords(2)}});
    {
        TzDownloadSession existing;
        bool told = false;
        const TzDownloadSession::Result refused =
            RunDownloadSession(Args({}, [&told](TGeneralMsgTypes, const std::string&) { told = true; }));
        EXPECT_FALSE(refused.SessionRun);
        EXPECT_FALSE(refused.Downloaded);
        EXPECT_FALSE(refused.EmptyWand);
        EXPECT_EQ(refused.FileName, "");
        EXPECT_EQ(refused.ErrMsg, "");
        EXPECT_FALSE(told);
        EXPECT_TRUE(sim->Events("command").empty());
    }
    Outcome ran = Run();
    EXPECT_TRUE(ran.SessionRun);
    EXPECT_TRUE(ran.Downloaded);
}

// What the session window would show, recorded (the record outlives the
// view, which goes with its session); in prompt mode the script plays the user.
struct ViewRecord {
    std::vector<TzSessionButtons> buttons;
    std::vector<std::string> records;
    std::string totals;
    std::string lastFile;
    std::vector<std::string> messages;
    int statusOpened = 0;
    int statusClosed = 0;
};

class ScriptedView : public TzSessionView {
public:
    ScriptedView(ViewRecord& record, std::function<void()> script) : r(record), script_(std::move(script)) {}
    void ShowModal() override { script_(); }
    void ShowButtons(const TzSessionButtons& b) override { r.buttons.push_back(b); }
    void ShowRecords(const std::vector<std::string>& lines) override { r.records = lines; }
    void ShowTotals(const std::string& text) override { r.totals = text; }
    void ShowLastFileName(const std::string& name) override { r.lastFile = name; }
    void ShowMessage(const std::string& text) override { r.messages.push_back(text); }
    void StartStatusDisplay() override { ++r.statusOpened; }
    void CloseStatusDisplay() override { ++r.statusClosed; }

private:
    ViewRecord& r;
    std::function<void()> script_;
};

TEST_F(SessionTest, PromptModeReadsIntoANewFileThenAppendsAndAddsUpTheTotal)
{
    // Wand A (3 records) is cleared and taken out; wand B (2 records) follows.
    Start({{"wand", WandWithRecords(3)},
           {"wands", {{"B", WandWithRecords(2)}}},
           {"timeline",
            json::array({{{"afterEndSessions", 1}, {"remove", true}}, {{"afterEndSessions", 1}, {"place", "B"}}})}});
    ViewRecord view;
    SetSessionViewFactory([&](TzDownloadSession& session) {
        return std::make_unique<ScriptedView>(view, [&session, &view] {
            session.InitSession();
            session.ReadIntoNewFile();
            EXPECT_EQ(view.totals, "Checkpoints:  Last= 3 / Total= 3");
            session.AppendWandData();
            EXPECT_TRUE(session.RequestClose());
        });
    });
    Params p;
    p.Options = TAutoReadOptions{taroShowMainForm, taroShowProgressForm};
    Outcome out = Run(p);
    ASSERT_TRUE(out.Downloaded) << out.ErrMsg;
    ASSERT_EQ(DwlFiles(), std::vector<std::string>{"QZ001.DWL"});
    const DwlContents contents = ReadDwlFile(out.FileName);
    ASSERT_EQ(contents.Blocks.size(), 2u);
    EXPECT_EQ(contents.Blocks[0].Records.size(), 3u);
    EXPECT_EQ(contents.Blocks[1].Records.size(), 2u);
    EXPECT_EQ(view.totals, "Checkpoints:  Last= 2 / Total= 5");
    EXPECT_EQ(view.records.size(), 2u);
    EXPECT_EQ(view.lastFile, out.FileName);
    EXPECT_EQ(view.statusOpened, 2);
    EXPECT_EQ(view.statusClosed, 2);
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(SessionTest, ButtonsAreBusyDuringAReadAndIdleAfterEvenWhenThePortFails)
{
    ViewRecord view;
    SetSessionViewFactory([&](TzDownloadSession& session) {
        return std::make_unique<ScriptedView>(view, [&session] {
            EXPECT_ANY_THROW(session.ReadIntoNewFile());
            // The user can close the window again.
            EXPECT_TRUE(session.Buttons().ExitBtnEnabled);
            EXPECT_FALSE(session.Buttons().AbortReadBtnEnabled);
            EXPECT_TRUE(session.RequestClose());
        });
    });
    Params p;
    p.Options = {};
    p.Port = 42;
    Outcome out = Run(p);
    EXPECT_FALSE(out.Downloaded);
    const auto busy = std::find_if(view.buttons.begin(), view.buttons.end(),
                                   [](const TzSessionButtons& b) { return b.AbortReadBtnEnabled; });
    ASSERT_NE(busy, view.buttons.end());
    EXPECT_FALSE(busy->ExitBtnEnabled);
    EXPECT_FALSE(busy->NewDwlBtnEnabled);
    EXPECT_FALSE(busy->AppendBtnEnabled);
}

TEST_F(SessionTest, ErrorDebuggingOpensTheStatusWindowAtOnceAndShowsTheErrorInABox)
{
    Start(json::object()); // no wand
    ViewRecord view;
    SetSessionViewFactory([&](TzDownloadSession&) { return std::make_unique<ScriptedView>(view, [] {}); });
    Params p;
    p.Options = TAutoReadOptions{taroNotinAutoReadMode, taroShowProgressForm, taroErrorDebuggingMode};
    Outcome out = Run(p);
    EXPECT_FALSE(out.Downloaded);
    EXPECT_EQ(view.statusOpened, 1);
    EXPECT_EQ(view.statusClosed, 1);
    EXPECT_EQ(view.messages, std::vector<std::string>{out.ErrMsg});
    EXPECT_NE(out.ErrMsg, "");

    // Without error debugging the status window opens only for a download.
    view = ViewRecord{};
    p.Options = TAutoReadOptions{taroNotinAutoReadMode, taroShowProgressForm};
    Run(p);
    EXPECT_EQ(view.statusOpened, 0);
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(SessionTest, PromptModeWithoutAWindowIsAnError)
{
    Start({{"wand", WandWithRecords(2)}});
    Params p;
    p.Options = {};
    EXPECT_THROW(Run(p), std::runtime_error);
    EXPECT_EQ(TzDownloadSession::Current(), nullptr);
    EXPECT_TRUE(sim->Events("command").empty());
}

TEST(SessionVersionText, ComparesAsTheFirmwareDoes)
{
    struct Case {
        const char* Version;
        bool AtLeast112;
    };
    const Case cases[] = {{"2.040", true}, {"1.12", true}, {" 1.12 ", true}, {"1.5", false},
                          {"1.11", false}, {"10.0", true}, {"", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(VersionTextAtLeast(c.Version, "1.12"), c.AtLeast112) << '"' << c.Version << '"';
    }
}

} // namespace
} // namespace krt
