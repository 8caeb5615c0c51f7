// The real krtar --headless against the downloader simulator: wands read
// into files, cleared only afterwards, clocks set, end of session by
// firmware, empty and missing wands, failures that do not stop the loop, and
// the ways the program is told to end.
#include "common/KrtSim.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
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

uint16_t FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// krtar --headless in a test's application directory.
class Reader {
public:
    Reader(const std::string& home, const std::string& runtimeDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("KRTAR_HOME");
        env.insert("KRTAR_RUNTIME_DIR", QString::fromStdString(runtimeDir));
        process_.setProcessEnvironment(env);
        process_.setProgram(KRT_KRTAR_PATH);
        home_ = home;
    }
    ~Reader()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    void Start()
    {
        process_.setArguments({"--headless", "--home", QString::fromStdString(home_)});
        process_.start();
        ASSERT_TRUE(WaitForOutput("running in", 10000)) << Output();
    }

    // Waits until stdout holds text (searched from offset from).
    bool WaitForOutput(const std::string& text, int timeoutMs = kReadTimeoutMs, std::size_t from = 0)
    {
        return WaitForPosition(text, timeoutMs, from) != std::string::npos;
    }
    // Waits until stdout holds text after the first line holding marker.
    bool WaitForOutputAfter(const std::string& marker, const std::string& text, int timeoutMs = kReadTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        const std::size_t markerAt = WaitForPosition(marker, timeoutMs);
        return markerAt != std::string::npos &&
               WaitForPosition(text, static_cast<int>(deadline.remainingTime()), markerAt) != std::string::npos;
    }
    std::size_t Count(const std::string& text)
    {
        Collect();
        std::size_t n = 0;
        for (auto pos = seen_.find(text); pos != std::string::npos; pos = seen_.find(text, pos + 1))
            ++n;
        return n;
    }
    const std::string& Output()
    {
        Collect();
        return seen_;
    }
    bool WaitForExit(int timeoutMs)
    {
        const bool done = process_.waitForFinished(timeoutMs);
        Collect();
        return done;
    }
    bool Running() { return process_.state() == QProcess::Running; }
    int ExitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus ExitStatus() const { return process_.exitStatus(); }
    void Signal(int signalNumber) { ::kill(static_cast<pid_t>(process_.processId()), signalNumber); }

private:
    // Where text is in stdout (from offset from) once it has arrived; npos
    // when it has not within timeoutMs or the program has ended without it.
    std::size_t WaitForPosition(const std::string& text, int timeoutMs, std::size_t from = 0)
    {
        QDeadlineTimer deadline(std::max(timeoutMs, 0));
        while (true) {
            Collect();
            const std::size_t at = seen_.find(text, from);
            if (at != std::string::npos || deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return at;
            process_.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 200)));
        }
    }
    // Takes everything the program has written so far, also what is still
    // in the pipe and not yet read by QProcess.
    void Collect()
    {
        while (process_.state() == QProcess::Running && process_.waitForReadyRead(0)) {
        }
        seen_ += process_.readAllStandardOutput().toStdString();
    }

    QProcess process_;
    std::string home_;
    std::string seen_;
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
    const auto placedB = sim.WaitFor(
        [](const json& e) { return e.value("event", "") == "wandPlaced" && e.value("wand", "") == "B"; },
        kReadTimeoutMs);
    ASSERT_TRUE(placedB) << reader.Output() << sim.Transcript().size() << " transcript lines, last: "
                         << sim.Transcript().back().dump();
    ASSERT_TRUE(sim.WaitFor(Command(11, placedB->value("ms", 0)), kReadTimeoutMs));
    QProcess send;
    send.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KRTAR_RUNTIME_DIR", QString::fromStdString(runtime_.str()));
    send.setProcessEnvironment(env);
    send.start(KRT_KRTAR_PATH, {"--send", "end-wait"});
    ASSERT_TRUE(send.waitForFinished(10000));
    EXPECT_EQ(send.exitCode(), 0);
    EXPECT_TRUE(reader.WaitForOutput("Wait: Waiting For Activity To End Before Cancelling"));

    // The read completes, then the program stays, ready, with the socket closed.
    ASSERT_TRUE(sim.WaitFor(
        [](const json& e) { return e.value("event", "") == "wandRemoved" && e.value("wand", "") == "B"; },
        kReadTimeoutMs));
    ASSERT_TRUE(reader.WaitForOutputAfter("Cancel Requested", "InActive"))
        << reader.Output() << [&] {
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
    send.start(KRT_KRTAR_PATH, {"--send", "end-wait"});
    ASSERT_TRUE(send.waitForFinished(10000));
    ASSERT_TRUE(reader.WaitForExit(10000));
    EXPECT_EQ(reader.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reader.ExitCode(), 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("Begin"), std::string::npos);
    EXPECT_NE(log.find("End  "), std::string::npos);
}

TEST_F(HeadlessTest, EndOfSessionOnlyFromFirmwareOnePointTwelve)
{
    WriteIni();
    for (const auto& [version, sessionEnds] : std::vector<std::pair<std::string, bool>>{{"1.12", true}, {"1.5", false}}) {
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

    // Idling now (60 s): the end-now request ends the program at once.
    QProcess send;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KRTAR_RUNTIME_DIR", QString::fromStdString(runtime_.str()));
    send.setProcessEnvironment(env);
    send.start(KRT_KRTAR_PATH, {"--send", "end-now"});
    ASSERT_TRUE(send.waitForFinished(10000));
    EXPECT_EQ(send.exitCode(), 0);
    ASSERT_TRUE(reader.WaitForExit(5000));
    EXPECT_EQ(reader.ExitCode(), 0);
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

TEST_F(HeadlessTest, SecondStartRestoresTheFirstAndSigtermLetsTheReadFinish)
{
    WriteIni();
    KrtSim sim(json{{"wand", Wand("A", 25, 0, "CP")}}.dump(), home_.str(), kComNumber);
    Reader reader(home_.str(), runtime_.str());
    reader.Start();

    Reader second(home_.str(), runtime_.str());
    QProcess secondStart;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KRTAR_RUNTIME_DIR", QString::fromStdString(runtime_.str()));
    secondStart.setProcessEnvironment(env);
    secondStart.start(KRT_KRTAR_PATH, {"--headless", "--home", QString::fromStdString(home_.str())});
    ASSERT_TRUE(secondStart.waitForFinished(10000));
    EXPECT_EQ(secondStart.exitCode(), 0);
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
