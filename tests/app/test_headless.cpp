// The real krtar --headless against the downloader simulator: wands read
// into files, cleared only afterwards, clocks set, end of session by
// firmware, empty and missing wands, failures that do not stop the loop, and
// the ways the program is told to end.
#include "common/KrtSim.h"
#include "common/Program.h"
#include "common/PtyPair.h"
#include "common/SysfsFixture.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef KRT_KRTAR_PATH

namespace krt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::KrtSim;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr int kComNumber = 5;
// A read takes a few seconds: every command waits for the one-second spacing.
constexpr int kReadTimeoutMs = 40000;

// A user who is refused what root is not (a device without permissions, a
// directory without write access): nobody through setpriv when the tests
// run as root, else the test's own user.
struct UnprivilegedUser {
    std::string unavailable;           // why there is none; empty when there is
    std::vector<std::string> launcher; // what the reader's command line starts with
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
};

// Whether every directory above path lets others pass.
bool OthersMayReach(fs::path path)
{
    for (path = path.parent_path(); !path.empty() && path != path.root_path(); path = path.parent_path()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

UnprivilegedUser FindUnprivilegedUser()
{
    UnprivilegedUser user;
    if (::geteuid() != 0) {
        user.uid = ::getuid();
        user.gid = ::getgid();
        const passwd* self = ::getpwuid(user.uid);
        user.name = self ? self->pw_name : "";
        return user;
    }
    const std::string setpriv = QStandardPaths::findExecutable("setpriv").toStdString();
    const passwd* nobody = ::getpwnam("nobody");
    if (setpriv.empty() || !nobody) {
        user.unavailable = "running as root without setpriv or a user nobody";
        return user;
    }
    if (!OthersMayReach(KRT_KRTAR_PATH)) {
        user.unavailable = "nobody cannot reach " + std::string(KRT_KRTAR_PATH);
        return user;
    }
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
    user.name = nobody->pw_name;
    user.launcher = {setpriv, "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                     "--clear-groups", "--"};
    return user;
}

// Hands the tree to the user (as root; the test's own user has it already).
void GiveTo(const UnprivilegedUser& user, const fs::path& tree)
{
    if (::geteuid() != 0)
        return;
    ::lchown(tree.c_str(), user.uid, user.gid);
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        ::lchown(entry.path().c_str(), user.uid, user.gid);
}

uint16_t FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

testing::Program::Options KrtArEnvironment(const std::string& runtimeDir)
{
    return {{"KRTAR_RUNTIME_DIR=" + runtimeDir}, {"KRTAR_HOME"}};
}

// krtar with other arguments (--send, a second start), run to its end.
testing::ProgramRun RunKrtAr(const std::vector<std::string>& args, const std::string& runtimeDir)
{
    std::vector<std::string> argv{KRT_KRTAR_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::RunProgram(argv, 10000, KrtArEnvironment(runtimeDir));
}

// krtar --headless in a test's application directory.
class Reader {
public:
    Reader(const std::string& home, const std::string& runtimeDir)
        : home_(home), environment_(KrtArEnvironment(runtimeDir))
    {}

    void SetEnvironment(const std::string& name, const std::string& value)
    {
        environment_.setEnv.push_back(name + "=" + value);
    }
    // The reader's command line starts with launcher (another user's setpriv).
    void SetLauncher(const std::vector<std::string>& launcher) { launcher_ = launcher; }

    void Start()
    {
        std::vector<std::string> argv = launcher_;
        argv.insert(argv.end(), {KRT_KRTAR_PATH, "--headless", "--home", home_});
        program_ = std::make_unique<testing::Program>(argv, environment_);
        ASSERT_TRUE(WaitForOutput("running in", 10000)) << Output() << program_->ErrorOutput();
    }

    // Waits until stdout holds text (searched from offset from).
    bool WaitForOutput(const std::string& text, int timeoutMs = kReadTimeoutMs, std::size_t from = 0)
    {
        return program_->WaitForOutput(text, timeoutMs, from);
    }
    // Waits until stdout holds text after the first line holding marker.
    bool WaitForOutputAfter(const std::string& marker, const std::string& text, int timeoutMs = kReadTimeoutMs)
    {
        return program_->WaitForOutputAfter(marker, text, timeoutMs);
    }
    std::size_t Count(const std::string& text) { return program_->Count(text); }
    const std::string& Output() { return program_->Output(); }
    bool WaitForExit(int timeoutMs) { return program_->WaitForExit(timeoutMs); }
    bool Running() { return program_->Running(); }
    int ExitCode() const { return program_->ExitStatus().value_or(-1); }
    bool EndedBySignal() const { return program_->TerminatingSignal() != 0; }
    void Signal(int signalNumber) { program_->Signal(signalNumber); }

private:
    std::string home_;
    testing::Program::Options environment_;
    std::vector<std::string> launcher_;
    std::unique_ptr<testing::Program> program_;
};

class HeadlessTest : public ::testing::Test {
protected:
    HeadlessTest() { fs::create_directories(dwlDir_); }

    // KrtAr.INI with the settings these tests share; extra lines are
    // appended to their sections.
    void WriteIni(const std::map<std::string, std::string>& extra = {})
    {
        const std::map<std::string, std::vector<std::string>> sections = {
            {"General",
             {"KrtArEnableActIdle=0", "KrtArSecondOfIdelTime=0", "KrtArAutoReadModeCB=1", "KrtArShowDwlResultCB=1",
              "KrtArErrorDebuggingModeCB=0"}},
            {"Dwlfile", {"DwlFileDirectory=" + dwlDir_.string() + "/", "DwlFileNameMode=0"}},
            {"Synchronization", {"CanSyncWand=1", "WandComputerTimeDiffTolerance=2"}},
            {"Logger", {"KrtArLogFilePath=" + (home_ / "Logs").string() + "/"}},
            {"HardwareTiming",
             {"FirstCharRecvTimeOutTicks=3", "InterCharRecvTimeOutTicks=3", "MissingWandOrBtnRetires=1"}},
            {"Comunication", {"KrtArComPort=" + std::to_string(kComNumber)}},
            {"SocketPort", {"ServerPort=" + std::to_string(serverPort_)}},
        };
        std::string text;
        for (const auto& [section, lines] : sections) {
            text += "[" + section + "]\n";
            for (const std::string& line : lines) {
                const std::string key = line.substr(0, line.find('='));
                const auto override = extra.find(key);
                text += override == extra.end() ? line + "\n" : key + "=" + override->second + "\n";
            }
        }
        WriteFile(home_ / "KrtAr.INI", text);
    }

    std::vector<fs::path> DwlFiles() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dwlDir_))
            if (entry.path().extension() == ".DWL")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // The data lines ("D ...") of a download file.
    static std::vector<std::string> DataLines(const fs::path& file)
    {
        std::vector<std::string> lines;
        const std::string text = ReadFile(file);
        for (std::size_t start = 0; start < text.size();) {
            auto end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            if (line.rfind("D ", 0) == 0)
                lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }

    static int64_t ModifiedEpochMs(const fs::path& file)
    {
        struct stat info {};
        ::stat(file.c_str(), &info);
        return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    }

    std::string LogText() const
    {
        std::string text;
        for (const auto& entry : fs::directory_iterator(home_ / "Logs"))
            text += ReadFile(entry.path());
        return text;
    }

    KrtSim::Predicate Command(int wandCommand, int after = 0) const
    {
        return [wandCommand, after](const json& e) {
            return e.value("event", "") == "command" && e.value("command", -1) == wandCommand &&
                   e.value("ms", 0) >= after;
        };
    }

    TempDir home_;
    TempDir runtime_;
    fs::path dwlDir_ = home_ / "Dwl";
    uint16_t serverPort_ = FreePort();
};

json Wand(const std::string& name, int records, int clockOffsetSec, const std::string& prefix)
{
    json wand = {{"name", name}, {"clockOffsetSec", clockOffsetSec}};
    wand["records"] = records == 0 ? json::array() : json{{"count", records}, {"prefix", prefix}};
    return wand;
}

TEST_F(HeadlessTest, TwoWandsGiveTwoFilesEachClearedAfterItsFileAndAnEndWaitLetsTheReadFinish)
{
    WriteIni();
    const json scenario = {
        {"downloader", {{"version", "2.040"}}},
        {"wand", Wand("A", 5, -900, "AA")},
        {"wands", {{"B", Wand("B", 3, 0, "BB")}}},
        {"timeline",
         {{{"afterEndSessions", 1}, {"remove", true}},
          {{"afterEndSessions", 1}, {"place", "B"}},
          {{"afterEndSessions", 2}, {"remove", true}}}},
        // B's records come late, so that the end-after-read request below
        // surely arrives while they are being read, also on a loaded machine.
        {"faults", {{{"command", 11}, {"from", 2}, {"action", "delay"}, {"stage", "reply"}, {"ms", 1500}}}},
    };
    KrtSim sim(scenario.dump(), home_.str(), kComNumber);
    Reader reader(home_.str(), runtime_.str());
    reader.Start();

    // While reading is active a client gets exactly one line.
    ASSERT_TRUE(reader.WaitForOutput("  Active\n", 10000));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, serverPort_);
    ASSERT_TRUE(client.waitForConnected(5000));
    QByteArray greeting;
    while (greeting.size() < 10 && client.waitForReadyRead(5000))
        greeting += client.readAll();
    EXPECT_EQ(greeting, QByteArray("Recieved\r\n"));

    // The end-after-read request arrives while B's records are downloaded.
    const auto placedB =
        sim.WaitFor([](const json& e) { return e.value("event", "") == "wandPlaced" && e.value("wand", "") == "B"; },
                    kReadTimeoutMs);
    ASSERT_TRUE(placedB) << reader.Output() << sim.Transcript().size()
                         << " transcript lines, last: " << sim.Transcript().back().dump();
    ASSERT_TRUE(sim.WaitFor(Command(11, placedB->value("ms", 0)), kReadTimeoutMs));
    const testing::ProgramRun send = RunKrtAr({"--send", "end-wait"}, runtime_.str());
    ASSERT_TRUE(send.finished);
    EXPECT_EQ(send.status, 0) << send.err;
    EXPECT_TRUE(reader.WaitForOutput("Wait: Waiting For Activity To End Before Cancelling"));

    // The read completes, then the program stays, ready, with the socket closed.
    ASSERT_TRUE(
        sim.WaitFor([](const json& e) { return e.value("event", "") == "wandRemoved" && e.value("wand", "") == "B"; },
                    kReadTimeoutMs));
    ASSERT_TRUE(reader.WaitForOutputAfter("Cancel Requested", "InActive")) << reader.Output() << [&] {
        std::string events;
        for (const json& e : sim.Transcript())
            if (e.contains("event") && e.value("event", "") != "frame")
                events += e.dump() + "\n";
        return events;
    }();
    EXPECT_TRUE(client.waitForDisconnected(5000)) << "the socket closes with the cancel";
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, serverPort_);
    EXPECT_FALSE(late.waitForConnected(2000));
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
    EXPECT_TRUE(reader.Running());

    const auto files = DwlFiles();
    ASSERT_EQ(files.size(), 2u) << reader.Output();
    const auto cleared = sim.Events("wandCleared");
    ASSERT_EQ(cleared.size(), 2u);
    const std::vector<std::pair<std::string, int>> expected = {{"AA", 5}, {"BB", 3}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto data = DataLines(files[i]);
        ASSERT_EQ(data.size(), static_cast<std::size_t>(expected[i].second)) << files[i];
        for (int r = 0; r < expected[i].second; ++r) {
            char button[16];
            std::snprintf(button, sizeof button, "%s%010d", expected[i].first.c_str(), r + 1);
            EXPECT_NE(data[r].find(button), std::string::npos) << data[r];
        }
        EXPECT_EQ(cleared[i].value("records", 0), expected[i].second);
        EXPECT_LE(ModifiedEpochMs(files[i]), cleared[i].value("epochMs", int64_t(0)))
            << "wand " << i << " was cleared before its file was complete";
        EXPECT_NE(reader.Output().find("Downloaded file :" + files[i].string()), std::string::npos);
    }
    // Only A's clock was beyond the two minutes of tolerance; both sessions ended.
    const auto clockSet = sim.Events("clockSet");
    ASSERT_FALSE(clockSet.empty());
    for (const json& e : clockSet)
        EXPECT_LT(e.value("ms", 0), placedB->value("ms", 0)) << e.dump();
    EXPECT_EQ(sim.Events("endSession").size(), 2u);

    // Ready: the next end-after-read request ends the program.
    ASSERT_TRUE(RunKrtAr({"--send", "end-wait"}, runtime_.str()).finished);
    ASSERT_TRUE(reader.WaitForExit(10000));
    EXPECT_FALSE(reader.EndedBySignal());
    EXPECT_EQ(reader.ExitCode(), 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("Begin"), std::string::npos);
    EXPECT_NE(log.find("End  "), std::string::npos);
}

TEST_F(HeadlessTest, EndOfSessionOnlyFromFirmwareOnePointTwelve)
{
    WriteIni();
    for (const auto& [version, sessionEnds] :
         std::vector<std::pair<std::string, bool>>{{"1.12", true}, {"1.5", false}}) {
        SCOPED_TRACE(version);
        TempDir runtime;
        const json scenario = {
            {"downloader", {{"version", version}}},
            {"wand", Wand("A", 2, 0, "CP")},
            {"timeline", {{{"afterClears", 1}, {"remove", true}}}},
        };
        KrtSim sim(scenario.dump(), home_.str(), kComNumber);
        Reader reader(home_.str(), runtime.str());
        reader.Start();
        const std::size_t before = reader.Count("Downloaded file :");
        ASSERT_TRUE(reader.WaitForOutput("Popup (info): Qz Auto Reader: File Downloaded")) << reader.Output();
        EXPECT_EQ(reader.Count("Downloaded file :"), before + 1);
        EXPECT_EQ(sim.Events("endSession").size(), sessionEnds ? 1u : 0u);
        EXPECT_EQ(sim.Events("wandCleared").size(), 1u);
        reader.Signal(SIGTERM);
        ASSERT_TRUE(reader.WaitForExit(kReadTimeoutMs));
        EXPECT_EQ(reader.ExitCode(), 0);
    }
}

// A wand whose clear keeps failing sits in the downloader for several
// cycles: one file with its records, the clear tried on every cycle, and the
// log says once where the records are.
TEST_F(HeadlessTest, AWandThatCannotBeClearedIsSavedOnceOverManyCycles)
{
    WriteIni();
    const json scenario = {
        {"downloader", {{"version", "2.040"}}},
        {"wand", Wand("A", 4, 0, "CP")},
        {"faults", {{{"command", 247}, {"action", "embeddedError"}, {"value", 48}, {"count", "all"}}}},
    };
    KrtSim sim(scenario.dump(), home_.str(), kComNumber);
    Reader reader(home_.str(), runtime_.str());
    reader.Start();
    int lastClearMs = -1;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        const auto clear = sim.WaitFor(Command(247, lastClearMs + 1), kReadTimeoutMs);
        ASSERT_TRUE(clear) << "cycle " << cycle << "\n" << reader.Output();
        lastClearMs = clear->value("ms", 0);
    }
    reader.Signal(SIGTERM);
    ASSERT_TRUE(reader.WaitForExit(kReadTimeoutMs));

    const auto files = DwlFiles();
    ASSERT_EQ(files.size(), 1u) << reader.Output();
    EXPECT_EQ(DataLines(files[0]).size(), 4u);
    EXPECT_TRUE(sim.Events("wandCleared").empty());
    EXPECT_EQ(reader.Count("Downloaded file :"), 1u) << reader.Output();
    EXPECT_EQ(reader.Count("Records already saved in " + files[0].string()), 1u) << reader.Output();
    EXPECT_GE(reader.Count("Popup (error): Qz Auto Reader: Records already saved in"), 2u) << reader.Output();
}

TEST_F(HeadlessTest, EmptyWandThenNothingToReadInErrorDebuggingMode)
{
    WriteIni({{"KrtArErrorDebuggingModeCB", "1"}});
    const json scenario = {
        {"downloader", {{"version", "2.040"}}},
        {"wand", Wand("E", 0, 0, "")},
    };
    KrtSim sim(scenario.dump(), home_.str(), kComNumber);
    Reader reader(home_.str(), runtime_.str());
    reader.Start();
    ASSERT_TRUE(reader.WaitForOutput(
        "Popup (warning): Qz Auto Reader: Empty Wand Detected / please Remove Wand from  / the Downloader"))
        << reader.Output();
    EXPECT_NE(reader.Output().find("Empty Wand Detected"), std::string::npos);
    // The wand stays in, and the downloader says its session has ended:
    // the next cycle reads nothing, quietly but for the debugging line.
    ASSERT_TRUE(reader.WaitForOutput("Wand not Detected")) << reader.Output();
    EXPECT_EQ(sim.Events("endSession").size(), 1u) << "the empty wand's session is ended (2.040)";
    EXPECT_TRUE(sim.Events("wandCleared").empty());
    EXPECT_TRUE(DwlFiles().empty());
    EXPECT_EQ(reader.Count("Downloaded file"), 0u);
    EXPECT_EQ(reader.Count("File Download Failed"), 0u);
}

TEST_F(HeadlessTest, NoWandLeavesNoTraceOutsideErrorDebuggingMode)
{
    WriteIni();
    KrtSim sim(json{{"downloader", {{"version", "2.040"}}}}.dump(), home_.str(), kComNumber);
    Reader reader(home_.str(), runtime_.str());
    reader.Start();
    // Two whole cycles: the status of the downloader asked twice after a
    // wand status that found no wand.
    ASSERT_TRUE(sim.WaitFor(Command(255), kReadTimeoutMs));
    const auto firstMiss = sim.WaitFor(Command(150, 1), kReadTimeoutMs);
    ASSERT_TRUE(firstMiss);
    ASSERT_TRUE(sim.WaitFor(Command(255, firstMiss->value("ms", 0)), kReadTimeoutMs));
    ASSERT_TRUE(sim.WaitFor(Command(150, firstMiss->value("ms", 0) + 1), kReadTimeoutMs));
    reader.Signal(SIGTERM);
    ASSERT_TRUE(reader.WaitForExit(kReadTimeoutMs));
    EXPECT_EQ(reader.ExitCode(), 0);
    const std::string log = LogText();
    for (const char* text : {"Wand not Detected", "Downloaded", "Failed", "Popup"})
        EXPECT_EQ(log.find(text), std::string::npos) << text;
    EXPECT_EQ(reader.Count("Popup"), 0u);
    EXPECT_TRUE(DwlFiles().empty());
}

TEST_F(HeadlessTest, FailedClearingKeepsTheFileReportsTheErrorAndEndNowWhileIdlingExits)
{
    WriteIni({{"KrtArEnableActIdle", "1"}, {"KrtArSecondOfIdelTime", "60"}});
    const json scenario = {
        {"downloader", {{"version", "2.040"}}},
        {"wand", Wand("A", 4, 0, "CP")},
        {"faults", {{{"command", 247}, {"action", "embeddedError"}, {"value", 101}, {"count", "all"}}}},
    };
    KrtSim sim(scenario.dump(), home_.str(), kComNumber);
    Reader reader(home_.str(), runtime_.str());
    reader.Start();
    ASSERT_TRUE(reader.WaitForOutput("Popup (error): Qz Auto Reader: File Downloaded ")) << reader.Output();
    const auto files = DwlFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(DataLines(files[0]).size(), 4u);
    EXPECT_TRUE(sim.Events("wandCleared").empty());
    EXPECT_TRUE(sim.Events("endSession").empty()) << "no end of session after a failed clear";
    // The error line (four blanks before the text) comes before the file's line.
    const std::string log = LogText();
    const auto errorLine = log.find("      ");
    const auto fileLine = log.find("Downloaded file :" + files[0].string());
    ASSERT_NE(errorLine, std::string::npos);
    ASSERT_NE(fileLine, std::string::npos);
    EXPECT_LT(errorLine, fileLine);
    EXPECT_NE(reader.Output().find("error: "), std::string::npos);

    // Idling now (60 s): the end-now request ends the program at once, long
    // before the idle time is over (the limit leaves room for a loaded
    // machine). On a busy machine the request may still reach the read as it
    // winds down (the popup is shown from within it): then, as for the
    // window, the activity ends ("Cancel Requested" before "Ending
    // Activities") and the program stays until the next request.
    const std::string request = "Control message: QWB_KrtAr_End_ActyHandler_Now";
    const std::size_t before = reader.Output().size();
    const testing::ProgramRun send = RunKrtAr({"--send", "end-now"}, runtime_.str());
    ASSERT_TRUE(send.finished);
    EXPECT_EQ(send.status, 0) << send.err;
    ASSERT_TRUE(reader.WaitForOutput("InActive", 20000, before)) << reader.Output();
    const std::string& output = reader.Output();
    const bool duringTheRead = output.find("Cancel Requested", before) < output.find("Ending Activities", before);
    if (duringTheRead) {
        EXPECT_TRUE(reader.Running()) << "an activity that was cancelled leaves the program ready";
        ASSERT_TRUE(RunKrtAr({"--send", "end-now"}, runtime_.str()).finished);
    }
    ASSERT_TRUE(reader.WaitForExit(20000)) << reader.Output();
    EXPECT_EQ(reader.ExitCode(), 0);
    EXPECT_EQ(reader.Count(request), duringTheRead ? 2u : 1u);
}

TEST_F(HeadlessTest, MissingPortAndDirectoryAreWaitedOutAndTheLoopGoesOn)
{
    WriteIni({{"KrtArComPort", "7"}});
    WriteFile(home_ / "ComPorts.ini", "[COM7]\nDevice=" + (home_ / "no-such-tty").string() + "\n");
    Reader reader(home_.str(), runtime_.str());
    reader.Start();
    ASSERT_TRUE(reader.WaitForOutput("Fail: Waiting For Device Connect .", 10000)) << reader.Output();

    fs::remove_all(dwlDir_);
    const std::string invalid = "Fail: The download files directory is invalid: " + dwlDir_.string() + "/";
    ASSERT_TRUE(reader.WaitForOutput(invalid, 10000)) << reader.Output();
    fs::create_directories(dwlDir_);
    ASSERT_TRUE(reader.WaitForOutput("Fail: Waiting For Device Connect .", 10000, reader.Output().find(invalid)));

    KrtSim sim(json{{"wand", Wand("A", 3, 0, "CP")}}.dump(), home_.str(), 7);
    ASSERT_TRUE(reader.WaitForOutput("Downloaded file :" + dwlDir_.string())) << reader.Output();
    EXPECT_EQ(DwlFiles().size(), 1u);
}

// A reader on port 100 and above looks at the machine's ports at the start of
// every cycle and reserves a COM number for a device it sees for the first
// time: a serial port added to a fake machine shows in ComPorts.ini once a
// further cycle has begun.
class CycleWitness {
public:
    explicit CycleWitness(const fs::path& home) : home_(home), machine_(home / "machine") {}

    void ShowTo(Reader& reader) const
    {
        reader.SetEnvironment("KRTAR_SYSFS_ROOT", machine_.Roots().sysfs);
        reader.SetEnvironment("KRTAR_DEV_ROOT", machine_.Roots().dev);
    }

    bool WaitForNextCycle()
    {
        const int line = nextLine_++;
        machine_.AddUart(line);
        const std::string section = "[COM" + std::to_string(line + 1) + "]";
        QDeadlineTimer deadline(15000);
        while (ReadFile(home_ / "ComPorts.ini").find(section) == std::string::npos) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

private:
    fs::path home_;
    testing::SysfsFixture machine_;
    int nextLine_ = 20; // ttyS20 is COM21, far from the ports of the tests
};

// The port entry COM7 and KrtAr.INI of a cause test; the reader runs on
// port 107 (COM7, looked at by the automatic USB selection every cycle).
struct CauseCase {
    const char* name;
    std::string device; // what ComPorts.ini names for COM7
    std::string dwlDir; // DwlFileDirectory
    std::string cause;  // the line the log and the output get once
    std::string panel;  // what the failure panel shows
};

class HeadlessCauseTest : public HeadlessTest {
protected:
    // Runs the reader until it has named the cause and two further cycles
    // have passed; the cause is named once, the panel shown once.
    void ExpectCauseNamedOnce(const CauseCase& c, const UnprivilegedUser* user = nullptr)
    {
        fs::remove_all(home_ / "Logs");
        fs::remove_all(home_ / "machine");
        WriteIni({{"KrtArComPort", "107"}, {"KrtArErrorDebuggingModeCB", "1"}, {"DwlFileDirectory", c.dwlDir}});
        WriteFile(home_ / "ComPorts.ini", "[COM7]\nDevice=" + c.device + "\n");
        CycleWitness witness(home_.path());
        TempDir runtime;
        if (user) {
            GiveTo(*user, home_.path());
            GiveTo(*user, runtime.path());
        }
        Reader reader(home_.str(), runtime.str());
        witness.ShowTo(reader);
        if (user)
            reader.SetLauncher(user->launcher);
        reader.Start();
        ASSERT_TRUE(reader.WaitForOutput(c.cause, 15000)) << reader.Output();
        ASSERT_TRUE(witness.WaitForNextCycle()) << reader.Output();
        ASSERT_TRUE(witness.WaitForNextCycle()) << reader.Output();
        EXPECT_EQ(reader.Count(c.cause), 1u) << reader.Output();
        EXPECT_EQ(reader.Count(c.panel), 1u) << reader.Output();
        const std::string log = LogText();
        EXPECT_EQ(log.find(c.cause), log.rfind(c.cause)) << log;
        EXPECT_NE(log.find(c.cause), std::string::npos) << log;
        EXPECT_EQ(reader.Count("Wand not Detected"), 0u) << "no port was open";
        reader.Signal(SIGTERM);
        ASSERT_TRUE(reader.WaitForExit(kReadTimeoutMs));
        EXPECT_EQ(reader.ExitCode(), 0);
    }

    std::string PortCause(const std::string& device, const std::string& reason) const
    {
        return "COM7 (" + device + ") cannot be opened: " + reason;
    }
};

TEST_F(HeadlessCauseTest, PortOrDirectoryThatCannotBeUsedIsNamedOnceWithItsReason)
{
    const std::string dwl = dwlDir_.string() + "/";
    const std::string missing = (home_ / "no-such-tty").string();
    const std::string directory = (home_ / "a-directory").string();
    const std::string file = (home_ / "a-file").string();
    fs::create_directories(directory);
    WriteFile(file, "");
    const CauseCase cases[] = {
        {"missing device", missing, dwl,
         PortCause(missing, "No such file or directory. No device is there: is the downloader plugged in?"),
         "Fail: Waiting For Device Connect ."},
        {"a directory for a device", directory, dwl,
         PortCause(directory, "Is a directory. That is no serial port: check ComPorts.ini"),
         "Fail: Waiting For Device Connect ."},
        {"download directory that is a file", missing, file + "/",
         "Download files directory " + file + "/ cannot be used: Not a directory",
         "Fail: The download files directory is invalid: " + file + "/"},
    };
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectCauseNamedOnce(c);
    }
}

TEST_F(HeadlessCauseTest, RefusedPortNamesTheFix)
{
    const UnprivilegedUser user = FindUnprivilegedUser();
    if (!user.unavailable.empty())
        GTEST_SKIP() << "no user to refuse the port to: " << user.unavailable;
    testing::PtyPair port;
    ASSERT_EQ(::chmod(port.SlavePath().c_str(), 0), 0);
    ExpectCauseNamedOnce({"refused permission", port.SlavePath(), dwlDir_.string() + "/",
                          PortCause(port.SlavePath(), "Permission denied. Fix: sudo usermod -aG dialout " + user.name +
                                                          ", then log in again"),
                          "Fail: Waiting For Device Connect ."},
                         &user);
}

TEST_F(HeadlessTest, DownloadFileThatCannotBeWrittenIsNamedOnceAndTheWandKeepsItsRecords)
{
    const UnprivilegedUser user = FindUnprivilegedUser();
    if (!user.unavailable.empty())
        GTEST_SKIP() << "no user to refuse the directory to: " << user.unavailable;
    WriteIni();
    KrtSim sim(json{{"wand", Wand("A", 3, 0, "CP")}}.dump(), home_.str(), kComNumber);
    ASSERT_EQ(::chmod(sim.DevicePath().c_str(), 0666), 0);
    GiveTo(user, home_.path());
    GiveTo(user, runtime_.path());
    // The download directory is not the reader's to write.
    ASSERT_EQ(::lchown(dwlDir_.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(dwlDir_.c_str(), 0555), 0);
    Reader reader(home_.str(), runtime_.str());
    reader.SetLauncher(user.launcher);
    reader.Start();
    const std::string cause =
        "Download file cannot be written in " + dwlDir_.string() + "/: Permission denied. The wand keeps its records";
    ASSERT_TRUE(reader.WaitForOutput(cause)) << reader.Output();
    // Two more reads of the same wand fail alike, and are not named again.
    const int downloads = static_cast<int>(sim.Events("download").size());
    ASSERT_TRUE(sim.WaitFor(
        [downloads](const json& e) {
            return e.value("event", "") == "download" && e.value("count", 0) >= downloads + 2;
        },
        kReadTimeoutMs));
    EXPECT_EQ(reader.Count(cause), 1u) << reader.Output();
    const std::string log = LogText();
    EXPECT_EQ(log.find(cause), log.rfind(cause));
    EXPECT_TRUE(sim.Events("wandCleared").empty());
    EXPECT_TRUE(DwlFiles().empty());

    // Once the directory may be written, the next read saves and clears.
    ASSERT_EQ(::chmod(dwlDir_.c_str(), 0777), 0);
    ASSERT_TRUE(reader.WaitForOutput("Downloaded file :" + dwlDir_.string())) << reader.Output();
    ASSERT_EQ(DwlFiles().size(), 1u);
    EXPECT_EQ(DataLines(DwlFiles()[0]).size(), 3u);
    ASSERT_TRUE(sim.WaitFor(KrtSim::Event("wandCleared"), kReadTimeoutMs));
}

// journalctl sorts by the syslog priority in front of each line; a reader
// whose output goes elsewhere writes plain lines, also when it inherited
// JOURNAL_STREAM from a service.
TEST_F(HeadlessTest, UnderTheJournalEveryLineCarriesItsPriority)
{
    WriteIni({{"KrtArComPort", "7"}});
    const std::string missing = (home_ / "no-such-tty").string();
    WriteFile(home_ / "ComPorts.ini", "[COM7]\nDevice=" + missing + "\n");
    const struct {
        const char* name;
        const char* streamOf; // the file whose device and inode JOURNAL_STREAM names
        bool prefixes;
    } cases[] = {{"output is the journal", "/proc/$$/fd/1", true}, {"output goes elsewhere", "/", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir runtime;
        Reader reader(home_.str(), runtime.str());
        const std::string script = "JOURNAL_STREAM=$(stat -L -c %d:%i " + std::string(c.streamOf) + ") exec \"$@\"";
        reader.SetLauncher({"/bin/sh", "-c", script, "sh"});
        reader.Start();
        ASSERT_TRUE(reader.WaitForOutput("cannot be opened", 15000)) << reader.Output();
        reader.Signal(SIGTERM);
        ASSERT_TRUE(reader.WaitForExit(kReadTimeoutMs));
        std::istringstream lines(reader.Output());
        std::map<std::string, std::string> priorityOf; // a part of a line -> its prefix
        for (std::string line; std::getline(lines, line);) {
            const std::string prefix = line.substr(0, 3);
            if (c.prefixes)
                EXPECT_TRUE(prefix == "<3>" || prefix == "<4>" || prefix == "<6>") << line;
            else
                EXPECT_NE(line[0], '<') << line;
            for (const char* part :
                 {"Fail: Waiting For Device Connect .", "cannot be opened", "running in", "  Active"})
                if (line.find(part) != std::string::npos)
                    priorityOf[part] = prefix;
        }
        if (c.prefixes) {
            EXPECT_EQ(priorityOf["Fail: Waiting For Device Connect ."], "<3>");
            EXPECT_EQ(priorityOf["cannot be opened"], "<3>");
            EXPECT_EQ(priorityOf["running in"], "<6>");
            EXPECT_EQ(priorityOf["  Active"], "<6>");
        }
    }
}

TEST_F(HeadlessTest, SecondStartRestoresTheFirstAndSigtermLetsTheReadFinish)
{
    WriteIni();
    KrtSim sim(json{{"wand", Wand("A", 25, 0, "CP")}}.dump(), home_.str(), kComNumber);
    Reader reader(home_.str(), runtime_.str());
    reader.Start();

    const testing::ProgramRun secondStart = RunKrtAr({"--headless", "--home", home_.str()}, runtime_.str());
    ASSERT_TRUE(secondStart.finished);
    EXPECT_EQ(secondStart.status, 0) << secondStart.err;
    EXPECT_TRUE(reader.WaitForOutput("Started a second time", 10000));

    ASSERT_TRUE(sim.WaitFor(Command(11), kReadTimeoutMs));
    reader.Signal(SIGTERM);
    ASSERT_TRUE(reader.WaitForExit(kReadTimeoutMs)) << reader.Output();
    EXPECT_EQ(reader.ExitCode(), 0);
    ASSERT_EQ(sim.Events("wandCleared").size(), 1u) << "the read finished first";
    ASSERT_EQ(DwlFiles().size(), 1u);
    EXPECT_EQ(DataLines(DwlFiles()[0]).size(), 25u);
    EXPECT_NE(LogText().find("End  "), std::string::npos);
}

TEST_F(HeadlessTest, SigintAbortsTheReadAndEnds)
{
    WriteIni();
    KrtSim sim(json{{"wand", Wand("A", 25, 0, "CP")}}.dump(), home_.str(), kComNumber);
    Reader reader(home_.str(), runtime_.str());
    reader.Start();
    ASSERT_TRUE(sim.WaitFor(Command(255), kReadTimeoutMs));
    reader.Signal(SIGINT);
    ASSERT_TRUE(reader.WaitForExit(10000)) << reader.Output();
    EXPECT_EQ(reader.ExitCode(), 0);
    EXPECT_TRUE(sim.Events("wandCleared").empty()) << "aborted before its records were read";
    EXPECT_TRUE(DwlFiles().empty());
}

} // namespace
} // namespace krt

#endif // KRT_KRTAR_PATH
