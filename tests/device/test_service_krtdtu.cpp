// krtdtu, the command-line front end of the device API, run as a program
// against the downloader simulator: output, exit status and the reason of a
// failure.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/KrtSim.h"
#include "common/Program.h"
#include "common/TempDir.h"

namespace krt {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using testing::KrtSim;

// Runs the krtdtu executable through /bin/sh against a KrtSim simulator, which each test builds
// from a JSON scenario in a fresh temporary home directory. The tests then check the exit status,
// stdout, stderr and the events the simulator logged. Start must come before Krtdtu because sim
// stays null until then, and the simulator is created on kComNumber, the port Krtdtu passes by
// default. The exit statuses checked are 0 for success, 1 when a device or modem operation fails,
// 2 for bad usage and 3 when the port cannot be opened.
constexpr int kComNumber = 12;

// Result of one run. status stays -1 when the program did not finish within the time limit, so
// that case can never match an expected status of 0.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

class KrtdtuTest : public ::testing::Test {
protected:
    // Serializes the scenario and builds a new simulator over the shared temporary directory;
    // assigning replaces any simulator built earlier in the same test.
    void Start(const json& scenario) { sim = std::make_unique<KrtSim>(scenario.dump(), dir.str(), kComNumber); }

    // Runs krtdtu with the given arguments (as the shell takes them) after
    // --home and --port.
    ToolRun Krtdtu(const std::string& args, int port = kComNumber) const
    {
        // The home path is wrapped in single quotes so the shell keeps it as one word. args is
        // left unquoted so the shell splits it, and "set-wand-clock 2024-03-15 14:02:09" reaches
        // the tool as a command followed by two date-time words.
        const std::string command =
            std::string(KRT_KRTDTU_PATH) + " --home '" + dir.str() + "' --port " + std::to_string(port) + " " + args;
        const testing::ProgramRun run = testing::RunProgram({"/bin/sh", "-c", command}, 60000);
        // An unfinished run reports -1 whatever status RunProgram left, while its captured output
        // is still returned for the failure messages.
        return {run.finished ? run.status : -1, run.out, run.err};
    }

    testing::TempDir dir;
    std::unique_ptr<KrtSim> sim;
};

TEST_F(KrtdtuTest, RunsCommandsAndPrintsWhatCameBack)
{
    Start({{"downloader", {{"hardwareId", "DTU042"}, {"version", "2.040"}, {"downloadMode", 2}}},
           {"wand", {{"version", "3.100"}}},
           {"button", {{"rom", "0811223344556677"}, {"ram", "QWB?\u0001\u0002GATE-1      "}}}});
    ToolRun r = Krtdtu("beep");
    EXPECT_EQ(r.status, 0) << r.err;
    // The simulator records the beep as a device command with number 252.
    EXPECT_EQ(sim->Events("beep").at(0)["command"], 252);

    r = Krtdtu("status");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("DTU042"));

    r = Krtdtu("read-button");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("0811223344556677"));
    EXPECT_THAT(r.out, HasSubstr("GATE-1"));

    r = Krtdtu("write-desc-button GATE-2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(sim->Events("buttonWritten").at(0)["text"].get<std::string>(), HasSubstr("GATE-2"));

    // The date and the time are sent as two separate texts: 2024-03-15 becomes "031524" (month,
    // day, two-digit year) and 14:02:09 becomes "140209".
    r = Krtdtu("set-wand-clock 2024-03-15 14:02:09");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim->Events("clockSet").at(0)["text"], "031524");
    EXPECT_EQ(sim->Events("clockSet").at(1)["text"], "140209");

    r = Krtdtu("download-mode");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Download mode:"));
    // Mode 2 comes from downloadMode in the scenario.
    EXPECT_THAT(r.out, HasSubstr(" 2 - "));
}

TEST_F(KrtdtuTest, FailuresSayWhyWithTheirCode)
{
    Start({{"downloader", {{"type", 2}}}}); // no wand, no button, not a modem printer
    struct Case {
        const char* args;
        int status;
        const char* message;
    };
    // Each case pairs arguments with the expected exit status and a fragment of stderr. Device
    // failures (status 1) quote the numeric error code and its text, and argument errors (status
    // 2) name the rule that was broken.
    const Case cases[] = {
        {"--retries 1 beep", 1,
         "beep failed: 1047 Communication Error. Operation Timeout waiting Wand or Button to be placed on DTS"},
        {"printer-text HELLO", 1,
         "printer-text failed: 1048 Communication Error. Operation Only Permitted on a Modem Printer DTU"},
        {"set-download-mode 4", 2, "the mode must be a number from 1 to 3"},
        {"write-device-button modem X", 2, "dial, init or print-format"},
        {"set-wand-clock yesterday", 2, "YYYY-MM-DD HH:MM:SS"},
        {"fly", 2, "unknown command \"fly\""},
        {"beep extra", 2, "beep takes no arguments"},
        {"--speed 3 beep", 2, "unknown option --speed"},
    };
    for (const Case& c : cases) {
        const ToolRun r = Krtdtu(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
    }
    // Port 57 is opened as /dev/ttyS56, so COM n maps to ttyS(n-1). Because no simulator serves
    // it, the run fails before any command with status 3.
    const ToolRun noPort = Krtdtu("beep", 57); // nothing behind COM57 in this directory
    EXPECT_EQ(noPort.status, 3);
    EXPECT_THAT(noPort.err,
                HasSubstr("cannot open port 57: COM57 (/dev/ttyS56) cannot be opened: No such file or directory"));
}

// One run dials, runs a device command over the call and hangs up, printing
// the call states as they change.
TEST_F(KrtdtuTest, DialsRunsACommandOverTheCallAndHangsUp)
{
    Start({{"downloader", {{"hardwareId", "DTU042"}}}, {"modem", {{"speed", 14400}}}});
    // All four commands run in one process: the dial opens the call, status and modem-status run
    // over it, and hangup ends it.
    const ToolRun r = Krtdtu("dial 5551234 status modem-status hangup");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> inOrder = {"modem: Dialing 5551234\n",
                                              "modem: Connected - 14400 Bits per sec\n",
                                              "Hardware id:           DTU042\n",
                                              "Dial or answer:        Dial Mode: Number : 5551234 Attempt 1 of 1\n",
                                              "Call state:            Connected - 14400 Bits per sec\n",
                                              "modem: Connection terminated\n",
                                              "modem: Call finished\n"};
    // at moves past each match, so every expected line must appear after the one before it, not
    // just somewhere in the output.
    size_t at = 0;
    for (const std::string& line : inOrder) {
        const size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in:\n" << r.out;
        at = found + line.size();
    }
    EXPECT_EQ(sim->Events("modemDial").at(0)["number"], "5551234");
    // Exactly one device command went over the call; the modem commands are logged as their own
    // event kinds.
    EXPECT_EQ(sim->Events("command").size(), 1u);
    EXPECT_EQ(sim->Events("modemHangUp").size(), 1u);
}

TEST_F(KrtdtuTest, ModemFailuresSayWhy)
{
    struct Case {
        const char* name;
        json scenario;
        const char* args;
        const char* message;
        const char* lastState;
    };
    // Cases: a busy line, a far end that hangs up when command 150 arrives, a modem that ignores
    // the escape so the tool drops DTR, and a hangup with no call open. An empty lastState means
    // no call state is expected on stdout.
    const Case cases[] = {
        {"busy",
         {{"modem", {{"dialResult", "BUSY"}}}},
         "dial 1 status",
         "dial failed: no connection to 1",
         "modem: Call finished"},
        {"far end hangs up mid-exchange",
         {{"modem", json::object()}, {"faults", json::array({{{"command", 150}, {"action", "hangUp"}}})}},
         "dial 1 status hangup",
         "status failed: 1045 ",
         "modem: Call finished"},
        {"modem ignores the escape",
         {{"modem", {{"ignoreEscape", true}}}},
         "dial 1 hangup",
         "hangup failed: the modem did not confirm the hang-up; the line was dropped (DTR off)",
         "modem: Disconnected"},
        {"no call", {{"modem", json::object()}}, "hangup", "hangup failed: no modem call", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroys the previous case's simulator before the next one is built in the same
        // directory on the same port.
        sim.reset();
        Start(c.scenario);
        const ToolRun r = Krtdtu(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        if (c.lastState[0]) {
            EXPECT_THAT(r.out, HasSubstr(c.lastState));
        }
        // The run must stop at the failure, so at most the one command that failed reaches the
        // device.
        EXPECT_TRUE(sim->Events("command").size() <= 1u) << "nothing after the failure";
    }
}

TEST_F(KrtdtuTest, HelpListsEveryCommand)
{
    const ToolRun r = Krtdtu("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* command : {"read-button", "write-desc-button", "set-wand-clock", "download-mode", "beep",
                                "dial NUMBER", "answer [RINGS]", "hangup", "modem-status"})
        EXPECT_THAT(r.out, HasSubstr(command));
}

} // namespace
} // namespace krt
