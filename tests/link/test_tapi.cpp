// The modem line against the simulator's Hayes AT modem over a
// pseudo-terminal: dialling with each result code, retries, packets through
// the connected line, cancelling, answering an incoming call on the right
// ring of the right call, hanging up, a far end that hangs up, a modem that
// will not hang up; and what the line does when no modem is configured.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/KrtSim.h"
#include "common/TempDir.h"
#include "link/DtuAbort.h"
#include "link/DtuSettings.h"
#include "link/DtuTapi.h"
#include "link/Dtuconst.h"
#include "link/Dtudsply.h"
#include "link/Dtuio.h"
#include "link/Dtuprtcl.h"
#include "link/Dtutrace.h"
#include "link/EventPump.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Registry.h"

namespace krt {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::KrtSim;

// The simulator is started on this number and the modem is selected as "COM" plus it, so the two
// must agree.
constexpr int kComNumber = 9;
// State lines in the trace begin with this. The "T" is the fixed time text set in SetUp, which
// keeps the lines comparable.
constexpr const char* kTracePrefix = "Tapi Modem : T : ";

// The modem line's time runs ten times as fast as the simulator's: a caller
// silent for 0.8 s has given up by the line's 8 s.
class TenfoldClock : public TzTickClock {
public:
    // The product wraps modulo 2^32 like any uint32_t. The ring counter is shown below to count
    // across such a wrap.
    uint32_t NowMs() override { return real_.NowMs() * 10; }

private:
    TzMonotonicClock real_;
};

// Wall-clock milliseconds since the epoch, the same basis as the epochMs field of the simulator's
// events, so the two can be subtracted.
int64_t EpochMsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// head is taken by value, so shared prefixes such as kDialStart are never changed.
std::vector<std::string> Then(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Keeps only the last text shown, so tests see each label's final state.
class RecordingLabel : public TzProgressLabel {
public:
    void ShowText(const std::string& Text) override { text = Text; }
    std::string text;
};

class TapiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetApplicationDirectory(dir.str());
        settings.CommandSpacingMs = 20;
        trace.SetTStrings(&traceLines);
        io.SetDTUTrace(&trace);
        io.SetUserAbort(&abort);
        tapi = std::make_unique<TzDtuTapiDevice>();
        tapi->SetIoDevice(&io);
        tapi->SetDTUTrace(&trace);
        tapi->SetUserAbort(&abort);
        // A constant time text keeps trace lines identical from run to run.
        tapi->NowText = [] { return std::string("T"); };
        tapi->SelectedDeviceLb = &deviceLabel;
        tapi->DialOrAnswerLb = &dialLabel;
        tapi->StatusMsgLb = &statusLabel;
        // Each handler appends its own name, so tests compare the order in which the callbacks
        // fired.
        auto count = [this](const char* name) { return [this, name](TzDtuTapiDevice&) { events.push_back(name); }; };
        tapi->OnTapiConnectionMade = count("made");
        tapi->OnTapiConnectionFailed = count("failed");
        tapi->OnTapiStartCall = count("start");
        tapi->OnTapiEndCall = count("end");
        tapi->OnTapiStartWaitingForCall = count("waiting");
    }
    void TearDown() override
    {
        // The modem line goes first, while the io it was given still exists. Then the port closes,
        // then the simulator is reset.
        tapi.reset();
        io.Close();
        sim.reset();
        SetApplicationDirectory("");
    }

    // Puts the modem settings under "modem", starts the simulator on kComNumber and selects that
    // port. It allows one attempt with no retry wait and a 100 ms escape guard, then opens the
    // line.
    void StartModem(const json& modem, json scenario = json::object())
    {
        scenario["modem"] = modem;
        sim = std::make_unique<KrtSim>(scenario.dump(), dir.str(), kComNumber);
        tapi->SetTapiSelectedDevice("COM" + std::to_string(kComNumber));
        tapi->SetMaxAttempts(1);
        tapi->SetRetryWait(0);
        tapi->EscapeGuardMs = 100;
        ASSERT_TRUE(tapi->OpenTapiDevice());
    }

    // The state texts the trace received, in order.
    std::vector<std::string> TracedStates() const
    {
        // Keeps only the prefixed lines, with the prefix stripped, in trace order.
        std::vector<std::string> states;
        for (const std::string& line : traceLines.Lines())
            if (line.rfind(kTracePrefix, 0) == 0)
                states.push_back(line.substr(std::string(kTracePrefix).size()));
        return states;
    }

    std::vector<std::string> SimEvents(const std::string& event, const char* field) const
    {
        std::vector<std::string> out;
        // An event without the field contributes an empty string.
        for (const json& e : sim->Events(event))
            out.push_back(e.value(field, ""));
        return out;
    }

    testing::TempDir dir;
    TzLinkSettings settings;
    TzDtuTrace trace;
    TzTraceStringList traceLines;
    TzUserAbort abort;
    TzSSIoDevice io{settings};
    RecordingLabel deviceLabel, dialLabel, statusLabel;
    std::vector<std::string> events;
    std::unique_ptr<TzDtuTapiDevice> tapi;
    std::unique_ptr<KrtSim> sim;
};

TEST_F(TapiTest, DialConnectsCarriesPacketsAndHangsUpOnClose)
{
    StartModem({{"speed", 14400}}, {{"downloader", {{"hardwareId", "DTUMOD"}}}});
    // Dial returns only once the call has connected or failed, so the state can be checked at
    // once.
    tapi->Dial("5551234");

    ASSERT_TRUE(tapi->Connected());
    EXPECT_EQ(tapi->BPSRate(), 14400u);
    EXPECT_EQ(tapi->TapiCallState(), StTapiConnected);
    EXPECT_FALSE(tapi->IsIdle());
    EXPECT_THAT(TracedStates(),
                ElementsAre("Dialing Requested", "Call started", "Dialing 5551234", "Connected - 14400 Bits per sec"));
    EXPECT_THAT(events, ElementsAre("start", "made"));
    EXPECT_EQ(deviceLabel.text, "COM9");
    EXPECT_EQ(dialLabel.text, "Dial Mode: Number : 5551234 Attempt 1 of 1");
    EXPECT_EQ(statusLabel.text, " Connected - 14400 Bits per sec");
    EXPECT_EQ(SimEvents("modemDial", "number"), std::vector<std::string>{"5551234"});

    // The packet I/O device talks through the connected line.
    TzSSProtocol protocol{settings};
    protocol.SetIODevice(&io);
    protocol.SetUserAbort(&abort);
    // The modem line opened the port through io as it connected.
    ASSERT_TRUE(io.Open());
    ASSERT_TRUE(protocol.DoSingleWaitRecvCmd(150)) << protocol.CommError();
    // The hardwareId given to the simulator comes back as six bytes from offset 2 of the status
    // reply.
    EXPECT_EQ(protocol.RcvDataArray().ToStr().substr(2, 6), "DTUMOD");

    // Closing a connected line cancels the call, escapes to command mode and hangs up. Both the
    // trace and the simulator's log show these steps.
    tapi->Close();
    EXPECT_FALSE(tapi->IsOpen());
    EXPECT_FALSE(io.Open());
    EXPECT_TRUE(tapi->IsIdle());
    EXPECT_THAT(TracedStates(),
                ElementsAre("Dialing Requested", "Call started", "Dialing 5551234", "Connected - 14400 Bits per sec",
                            "Cancelled by request", "Connection terminated", "Call finished"));
    EXPECT_THAT(events, ElementsAre("start", "made", "end"));
    // The simulator logs asynchronously, so the hang-up is waited for rather than read at once.
    ASSERT_TRUE(sim->WaitFor(KrtSim::Event("modemHangUp"), 3000));
    EXPECT_EQ(sim->Events("modemEscape").size(), 1u);
    EXPECT_EQ(dialLabel.text, "");
    EXPECT_EQ(statusLabel.text, " ");
}

struct DialCase {
    const char* name;
    json modem;
    int maxAttempts;
    bool connected;
    std::vector<std::string> states;
    std::vector<std::string> events;
};

class TapiDialTest : public TapiTest, public ::testing::WithParamInterface<DialCase> {};

TEST_P(TapiDialTest, ResultCodeDecidesTheCall)
{
    const DialCase& c = GetParam();
    StartModem(c.modem);
    tapi->SetMaxAttempts(static_cast<uint16_t>(c.maxAttempts));
    tapi->Dial("42");
    // Every case sees exactly maxAttempts dial commands. A failed call ends idle, with the label
    // back to "Idle Mode" and the rate 0.
    EXPECT_EQ(tapi->Connected(), c.connected);
    EXPECT_EQ(TracedStates(), c.states);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(sim->Events("modemDial").size(), static_cast<size_t>(c.maxAttempts));
    if (!c.connected) {
        EXPECT_TRUE(tapi->IsIdle());
        EXPECT_EQ(dialLabel.text, "Idle Mode");
        EXPECT_EQ(tapi->BPSRate(), 0u);
    }
}

// Every dial begins with these three states.
const std::vector<std::string> kDialStart = {"Dialing Requested", "Call started", "Dialing 42"};

// Each result code has its own trace text; NO CARRIER reads as a busy-or-other failure. busyTimes
// makes the modem answer BUSY to that many dials: with one busy and two attempts the retry
// connects at the simulator's 9600, and with two busies both attempts fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, TapiDialTest,
    ::testing::Values(DialCase{"Busy",
                               {{"dialResult", "BUSY"}},
                               1,
                               false,
                               Then(kDialStart, {"Detected a busy signal", "Disconnected", "Call finished"}),
                               {"start", "failed", "end"}},
                      DialCase{"NoDialtone",
                               {{"dialResult", "NO DIALTONE"}},
                               1,
                               false,
                               Then(kDialStart, {"No dialtone", "Disconnected", "Call finished"}),
                               {"start", "failed", "end"}},
                      DialCase{
                          "NoCarrier",
                          {{"dialResult", "NO CARRIER"}},
                          1,
                          false,
                          Then(kDialStart, {"Dial failed due to busy or other error", "Disconnected", "Call finished"}),
                          {"start", "failed", "end"}},
                      DialCase{"BusyThenConnectOnRetry",
                               {{"busyTimes", 1}},
                               2,
                               true,
                               Then(kDialStart, {"Detected a busy signal", "Waiting for next retry", "Dialing 42",
                                                 "Connected - 9600 Bits per sec"}),
                               {"start", "made"}},
                      DialCase{"BusyOnEveryAttempt",
                               {{"busyTimes", 2}},
                               2,
                               false,
                               Then(kDialStart, {"Detected a busy signal", "Waiting for next retry", "Dialing 42",
                                                 "Detected a busy signal", "Disconnected", "Call finished"}),
                               {"start", "failed", "end"}}),
    [](const ::testing::TestParamInfo<DialCase>& info) { return info.param.name; });

TEST_F(TapiTest, CancelWhileDiallingStopsTheModem)
{
    struct Case {
        const char* how;
        std::function<void(TzDtuTapiDevice&, TzUserAbort&)> cancel;
    };
    // A cancel can come through the line's own call or through the shared abort flag; both must
    // end the dial.
    const Case cases[] = {{"CancelCall", [](TzDtuTapiDevice& t, TzUserAbort&) { t.CancelCall(); }},
                          {"abort flag", [](TzDtuTapiDevice&, TzUserAbort& a) { a.SetAborted(true); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // The flag is cleared so the second case does not start already aborted.
        abort.Clear();
        traceLines.Clear();
        events.clear();
        // A 20 s connect delay keeps the modem dialling well past the cancel at 300 ms.
        StartModem({{"connectDelayMs", 20000}});
        // The cancel runs from the built-in pump while Dial is waiting.
        BuiltInPollEventPump().PostAfter(300, [&] { c.cancel(*tapi, abort); });
        const auto started = std::chrono::steady_clock::now();
        tapi->Dial("777");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_FALSE(tapi->Connected());
        EXPECT_THAT(TracedStates(), ElementsAre("Dialing Requested", "Call started", "Dialing 777",
                                                "Cancelled by request", "Call finished"));
        // A cancelled dial fires no "failed" callback, only start and end.
        EXPECT_THAT(events, ElementsAre("start", "end"));
        EXPECT_TRUE(sim->WaitFor(KrtSim::Event("modemCallAborted"), 2000));
        EXPECT_TRUE(tapi->IsIdle());
        // Each case tears the simulator down so the next one starts fresh.
        tapi->Close();
        sim.reset();
    }
}

TEST_F(TapiTest, AutoAnswerTakesTheCallOnTheConfiguredRing)
{
    // The first ring comes at 300 ms, then one every 150 ms. Answering on ring 2 lets exactly two
    // RINGs through before CONNECT.
    StartModem({{"ringAtMs", 300}, {"ringIntervalMs", 150}, {"speed", 2400}});
    tapi->SetAnswerOnRing(2);
    tapi->AutoAnswer();
    ASSERT_TRUE(tapi->Connected());
    EXPECT_EQ(tapi->BPSRate(), 2400u);
    EXPECT_THAT(TracedStates(),
                ElementsAre("Auto Answer Requested", " Waiting for incoming call", "Waiting for incoming call",
                            "Call started", "Call status change detected", "Incoming Ring detected",
                            "Preparing to accept call", "Connected - 2400 Bits per sec"));
    EXPECT_THAT(events, ElementsAre("waiting", "start", "made"));
    // The two OKs answer the setup commands sent before waiting.
    EXPECT_EQ(SimEvents("modemResult", "text"), (std::vector<std::string>{"OK", "OK", "RING", "RING", "CONNECT 2400"}));
}

TEST(TapiRings, EachCallIsCountedOnItsOwn)
{
    constexpr uint32_t gone = TzRingCounter::CallGoneAfterMs;
    struct Step {
        uint32_t atMs;
        int number; // of the ring within its call
    };
    // A ring within gone ms of the previous one belongs to the same call. 3000+gone-1 is 1 ms
    // inside, so it counts 3; 3000+2·gone-1 is exactly gone after that ring, so it counts 1.
    // Across the wrap, 0x800 − 0xFFFFF000 modulo 2^32 is 0x1800, or 6144 ms.
    const Step steps[] = {{0, 1},
                          {3000, 2},
                          {3000 + gone - 1, 3},     // just in time: the same caller
                          {3000 + 2 * gone - 1, 1}, // silent for the whole time: a new call
                          {0xFFFFF000u + 0, 1},     // and again, just before the clock wraps
                          {0x00000800u, 2}};        // 6144 ms later, across the wrap
    TzRingCounter rings;
    // Before any ring, there is no call to lose: the maximum is returned and CallGone is false.
    EXPECT_EQ(rings.MsUntilCallGone(0), UINT32_MAX); // nothing rings yet
    EXPECT_FALSE(rings.CallGone(100000));
    for (const Step& step : steps)
        EXPECT_EQ(rings.Ring(step.atMs), step.number) << step.atMs;
    // The last ring was at 0x800. After 1000 ms, gone−1000 remain; the call is gone at exactly
    // gone ms, and later times clamp to 0.
    EXPECT_EQ(rings.MsUntilCallGone(0x00000800u + 1000), gone - 1000);
    EXPECT_FALSE(rings.CallGone(0x00000800u + gone - 1));
    EXPECT_TRUE(rings.CallGone(0x00000800u + gone));
    EXPECT_EQ(rings.MsUntilCallGone(0x00000800u + gone + 5), 0u);
}

// Two callers give up before the third ring; the third call is answered on
// its own third ring, not on the first ring of the second call.
TEST_F(TapiTest, AutoAnswerCountsTheRingsOfEachCallOnItsOwn)
{
    TenfoldClock fast;
    // Three calls at 100 ms ring spacing. The real gaps between them, read as ten times as long by
    // the line, let it decide each earlier caller has gone before the next call rings.
    StartModem({{"ringIntervalMs", 100},
                {"calls", json::array({{{"atMs", 300}, {"rings", 2}},
                                       {{"atMs", 2300}, {"rings", 2}},
                                       {{"atMs", 4300}, {"rings", 5}}})}});
    // Answering on ring 3 skips the first two calls, which ring only twice each.
    tapi->SetAnswerOnRing(3);
    io.SetClock(&fast);
    tapi->AutoAnswer();
    io.SetClock(nullptr); // the hang-up's guard times are the simulator's again

    ASSERT_TRUE(tapi->Connected());
    const std::vector<std::string> missedCall = {"Call started",           "Call status change detected",
                                                 "Incoming Ring detected", "Disconnected",
                                                 "Call finished",          "Waiting for incoming call"};
    std::vector<std::string> expected = {"Auto Answer Requested", " Waiting for incoming call",
                                         "Waiting for incoming call"};
    expected = Then(Then(expected, missedCall), missedCall);
    expected = Then(expected, {"Call started", "Call status change detected", "Incoming Ring detected",
                               "Preparing to accept call", "Connected - 9600 Bits per sec"});
    EXPECT_EQ(TracedStates(), expected);
    EXPECT_THAT(events, ElementsAre("waiting", "start", "end", "waiting", "start", "end", "waiting", "start", "made"));
    EXPECT_EQ(sim->Events("modemCallerGaveUp").size(), 2u);
    const std::vector<std::string> results = SimEvents("modemResult", "text");
    // RING is counted over all results, including the two missed calls.
    EXPECT_EQ(std::count(results.begin(), results.end(), "RING"), 7) << "2 + 2 + 3 rings before the answer";
    ASSERT_EQ(sim->Events("modemAnswer").size(), 1u);
    // The simulator records that the answer came while the line was still ringing.
    EXPECT_TRUE(sim->Events("modemAnswer").at(0).value("ringing", false));
}

// The far end hangs up while the call is idle, or in the middle of an
// exchange: the modem's NO CARRIER ends the call, and the exchange fails at
// once with "port closed" instead of after its time-outs. The next call
// opens the line again.
TEST_F(TapiTest, FarEndHangingUpEndsTheCallAndTheExchangeAtOnce)
{
    struct Case {
        const char* name;
        json scenario;
        bool waitForHangUpFirst;
    };
    // In the first case the far end hangs up 200 ms after connecting. In the second, the hang-up
    // fault fires 300 ms into command 150.
    const Case cases[] = {
        {"while idle", {{"modem", {{"hangUpAfterMs", 200}}}}, true},
        {"mid-exchange",
         {{"modem", json::object()}, {"faults", json::array({{{"command", 150}, {"action", "hangUp"}, {"ms", 300}}})}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        traceLines.Clear();
        events.clear();
        json scenario = c.scenario;
        // The modem part is taken out because StartModem puts it back under "modem" itself.
        const json modem = scenario["modem"];
        scenario.erase("modem");
        StartModem(modem, scenario);
        tapi->Dial("42");
        ASSERT_TRUE(tapi->Connected());
        // Waiting for the remote hang-up first means the exchange starts on a line already gone.
        if (c.waitForHangUpFirst) {
            ASSERT_TRUE(sim->WaitFor(KrtSim::Event("modemRemoteHangUp"), 5000));
        }

        TzSSProtocol protocol{settings};
        protocol.SetIODevice(&io);
        protocol.SetUserAbort(&abort);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(protocol.DoSingleWaitRecvCmd(150));
        const auto took = std::chrono::steady_clock::now() - started;
        // Taken at once after the failure, to measure the time from the simulator's NO CARRIER to
        // the error.
        const int64_t failedAtEpochMs = EpochMsNow();
        EXPECT_EQ(protocol.CommError(), ComPortClosedUnexpectedly);

        const auto noCarrier = sim->WaitFor(
            [](const json& e) { return e.value("event", "") == "modemResult" && e.value("text", "") == "NO CARRIER"; },
            2000);
        ASSERT_TRUE(noCarrier);
        const int64_t noCarrierToErrorMs = failedAtEpochMs - noCarrier->value("epochMs", int64_t{0});
        ::testing::Test::RecordProperty(std::string("noCarrierToErrorMs ") + c.name,
                                        std::to_string(noCarrierToErrorMs));
        EXPECT_LT(noCarrierToErrorMs, 1000);
        EXPECT_LT(took, std::chrono::seconds(3)) << "its time-outs would take minutes";

        EXPECT_FALSE(tapi->Connected());
        EXPECT_TRUE(tapi->IsIdle());
        EXPECT_EQ(tapi->BPSRate(), 0u);
        EXPECT_EQ(tapi->TapiCallState(), StTapiCallFinish);
        EXPECT_THAT(TracedStates(),
                    ElementsAre("Dialing Requested", "Call started", "Dialing 42", "Connected - 9600 Bits per sec",
                                "Disconnected", "Connection terminated", "Call finished"));
        EXPECT_THAT(events, ElementsAre("start", "made", "end"));
        EXPECT_EQ(dialLabel.text, "Idle Mode");
        EXPECT_EQ(statusLabel.text, " Call finished");

        // Only the mid-exchange case redials. It shows the line opens again and a new exchange
        // succeeds.
        if (!c.waitForHangUpFirst) {
            tapi->Dial("43");
            ASSERT_TRUE(tapi->Connected());
            EXPECT_TRUE(protocol.DoSingleWaitRecvCmd(150)) << protocol.CommError();
        }
        tapi->Close();
        sim.reset();
    }
}

// A modem that ignores the escape stays online: the hang-up fails, says so,
// and drops DTR and the line so that a real modem hangs up all the same.
TEST_F(TapiTest, HangUpTheModemDoesNotConfirmIsReportedAndDropsTheLine)
{
    StartModem({{"ignoreEscape", true}});
    // This bounds how long the line waits for the modem to confirm the hang-up.
    tapi->ResponseTimeOutMs = 500;
    tapi->Dial("42");
    ASSERT_TRUE(tapi->Connected());
    tapi->CancelCall();

    // Without a confirmation, the line stays LineDisconnected rather than idle, but io is closed.
    EXPECT_EQ(tapi->TapiCallState(), StTapiLineDisconnected);
    EXPECT_FALSE(tapi->IsIdle());
    EXPECT_FALSE(tapi->Connected());
    EXPECT_FALSE(io.Open());
    EXPECT_THAT(TracedStates(), ElementsAre("Dialing Requested", "Call started", "Dialing 42",
                                            "Connected - 9600 Bits per sec", "Cancelled by request", "Disconnected"));
    EXPECT_THAT(traceLines.Lines(),
                ::testing::Contains("Tapi Modem : Modem did not confirm the hang-up: line dropped (DTR off)"));
    EXPECT_THAT(events, ElementsAre("start", "made"));
    EXPECT_TRUE(sim->Events("modemEscape").empty());
    EXPECT_TRUE(sim->Events("modemHangUp").empty());
    // Only the setup and dial commands reached the modem. The hang-up was not sent through the
    // data line either.
    EXPECT_THAT(SimEvents("modemCommand", "text"), ElementsAre("ATE0V1Q0S12=5", "ATDT42")); // no ATH as data either
    try {
        tapi->Dial("42");
        FAIL() << "a line in doubt takes no new call";
    } catch (const EzDtuTapiDeviceError& e) {
        EXPECT_THAT(e.what(), HasSubstr("not allowed unless Device is Idle"));
    }

    // Close clears the in-doubt state, fires the end callback and traces "Call finished".
    tapi->Close();
    EXPECT_TRUE(tapi->IsIdle());
    EXPECT_THAT(events, ElementsAre("start", "made", "end"));
    EXPECT_EQ(TracedStates().back(), "Call finished");
}

TEST_F(TapiTest, StoredConfigurationIsGivenToTheModemBeforeTheCall)
{
    const std::string path = "Software\\QWB\\Tapi";
    StartModem(json::object());
    // Nothing is stored yet, so the check is false and the load raises.
    EXPECT_FALSE(tapi->ConfigExistsInRegistry("COM9", path));
    try {
        tapi->SetConfigFromRegistry(path);
        FAIL() << "a missing record must raise";
    } catch (const EzDtuTapiDeviceError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Configuration record not found in registry. "));
        EXPECT_THAT(e.what(), HasSubstr("Path : Software\\QWB\\Tapi"));
    }
    // The record sits under a subkey named after the selected device, here COM9.
    Registry::ForApplication().WriteBinary(path + "\\COM9", TzDtuTapiDevice::ConfigValueName,
                                           {'A', 'T', 'L', '1', 'M', '0'});
    EXPECT_TRUE(tapi->ConfigExistsInRegistry("COM9", path));
    ASSERT_TRUE(tapi->SetConfigFromRegistry(path));
    EXPECT_EQ(tapi->ModemConfigCommand(), "ATL1M0");
    tapi->Dial("1");
    ASSERT_TRUE(tapi->Connected());
    // The stored command goes between the setup command and the dial.
    EXPECT_THAT(SimEvents("modemCommand", "text"), ElementsAre("ATE0V1Q0S12=5", "ATL1M0", "ATDT1"));
}

TEST_F(TapiTest, ConfigurationTheModemRefusesFailsTheCallWithoutDialling)
{
    StartModem(json::object());
    Registry::ForApplication().WriteBinary("Cfg\\COM9", TzDtuTapiDevice::ConfigValueName, {'A', 'T', '#', 'X'});
    ASSERT_TRUE(tapi->SetConfigFromRegistry("Cfg"));
    tapi->Dial("1");
    EXPECT_FALSE(tapi->Connected());
    // The refused configuration ends the call before any "Dialing" state, and the simulator saw no
    // dial.
    EXPECT_THAT(TracedStates(), ElementsAre("Dialing Requested", "Call started", "Disconnected", "Call finished"));
    EXPECT_THAT(events, ElementsAre("start", "failed", "end"));
    EXPECT_TRUE(sim->Events("modemDial").empty());
    EXPECT_THAT(traceLines.Lines(), ::testing::Contains("Tapi Modem : Modem did not accept : AT#X"));
}

TEST(TapiNoModem, CreationCloseAndDestroyAreHarmlessAndCallsSayWhy)
{
    const TzLinkSettings settings;
    TzSSIoDevice io{settings};
    TzDtuTapiDevice tapi;
    // With no I/O device and no port, Close does nothing and raises nothing.
    tapi.Close(); // no I/O device: nothing
    tapi.SetIoDevice(&io);
    tapi.Close(); // no port: nothing
    EXPECT_FALSE(tapi.IsOpen());
    EXPECT_TRUE(tapi.IsIdle());
    EXPECT_FALSE(tapi.Connected());
    EXPECT_EQ(tapi.BPSRate(), 0u);
    EXPECT_EQ(tapi.TapiCallState(), StTapiIdle);

    // Returns the raised error's text, or a marker when nothing was raised.
    auto message = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const EzDtuTapiDeviceError& e) {
            return std::string(e.what());
        }
        return std::string("(nothing raised)");
    };
    EXPECT_THAT(message([&] { tapi.Dial("1"); }), HasSubstr("Tapi Operation not allowed unless Device is Opened"));
    EXPECT_THAT(message([&] { tapi.AutoAnswer(); }), HasSubstr("not allowed unless Device is Opened"));
    EXPECT_THAT(message([&] { tapi.CancelCall(); }), HasSubstr("not allowed unless Device is Opened"));
    // Selecting no device leaves OpenTapiDevice failing with this text. The same call is checked
    // for the class prefix below.
    EXPECT_THAT(message([&] { tapi.OpenTapiDevice(); }), HasSubstr("is not supported"));
    EXPECT_THAT(message([&] { tapi.ShowConfig(); }), HasSubstr("is not supported"));
    EXPECT_THAT(message([&] { tapi.EditConfig(); }), HasSubstr("is not supported"));
    EXPECT_THAT(message([&] { tapi.SelectDevice(); }), HasSubstr("is not supported"));
    EXPECT_THAT(message([&] { tapi.OpenTapiDevice(); }), HasSubstr("(DtuTapiDevice) Error  :"));
    tapi.SetTapiSelectedDevice("modem-on-nowhere");
    // A name that is neither COMn nor a path is rejected with a hint on the accepted forms.
    EXPECT_THAT(message([&] { tapi.OpenTapiDevice(); }), HasSubstr("COM port (COMn) or a device path"));
    tapi.SetTapiSelectedDevice("/dev/null/none");
    EXPECT_THAT(message([&] { tapi.OpenTapiDevice(); }), HasSubstr("Tapi Comport Unassigned"));
    EXPECT_FALSE(tapi.IsOpen());
    EXPECT_FALSE(io.Open());
    TzDtuTapiDevice unattached;
    // The comma operator runs both calls in one expression. Without an io assigned, the open
    // raises.
    EXPECT_THAT(message([&] { unattached.SetTapiSelectedDevice("COM1"), unattached.OpenTapiDevice(); }),
                HasSubstr("a DTUIo (com port) must be assigned before opening"));
}

TEST(TapiTexts, StatesAndResultCodes)
{
    // The unknown-state texts include the raw value passed.
    EXPECT_EQ(TapiCallStateText(StTapiUnknownCallState, 77, "", 0), "Unknown Line_CallState :77");
    EXPECT_EQ(TapiCallStateText(StTapiUnknownAPDState, 5, "", 0), "Unknown Line_ApdSpecific :5");
    EXPECT_EQ(TapiCallStateText(StTapiDialing, 0, "0,555", 0), "Dialing 0,555");
    EXPECT_EQ(TapiCallStateText(StTapiConnected, 0, "", 33600), "Connected - 33600 Bits per sec");
    EXPECT_EQ(TapiCallStateText(StTapiLgAnsweringCall, 0, "", 0), " Waiting for incoming call");
    EXPECT_EQ(TapiCallStateText(StTapiLgLineDropped, 0, "", 0), "Connection terminated");
    // Values outside the known states, such as 31 and −1, fall back to a generic text.
    EXPECT_EQ(TapiCallStateText(31, 0, "", 0), "Unknown QWB Tapi Status");
    EXPECT_EQ(TapiCallStateText(-1, 0, "", 0), "Unknown QWB Tapi Status");

    struct Case {
        const char* line;
        TzModemResult result;
        uint32_t speed;
    };
    // The speed is the digits after CONNECT; a suffix such as /ARQ is ignored, surrounding spaces
    // and a CR are tolerated, and an overflowing number clamps to UINT32_MAX. Lines that are not
    // result codes, and the empty line, give None.
    const Case cases[] = {{"OK", TzModemResult::Ok, 0},
                          {"CONNECT", TzModemResult::Connect, 0},
                          {"CONNECT 33600/ARQ", TzModemResult::Connect, 33600},
                          {"  CONNECT 9600\r", TzModemResult::Connect, 9600},
                          {"CONNECT 99999999999", TzModemResult::Connect, UINT32_MAX},
                          {"BUSY", TzModemResult::Busy, 0},
                          {"NO DIALTONE", TzModemResult::NoDialTone, 0},
                          {"NO CARRIER", TzModemResult::NoCarrier, 0},
                          {"NO ANSWER", TzModemResult::NoAnswer, 0},
                          {"ERROR", TzModemResult::Error, 0},
                          {"RING", TzModemResult::Ring, 0},
                          {"ATDT555", TzModemResult::None, 0},
                          {"", TzModemResult::None, 0}};
    for (const Case& c : cases) {
        // Starting at 1 proves the parser writes 0 whenever no speed is present.
        uint32_t speed = 1;
        EXPECT_EQ(ParseModemResult(c.line, speed), c.result) << c.line;
        EXPECT_EQ(speed, c.speed) << c.line;
    }
}

} // namespace
} // namespace krt
