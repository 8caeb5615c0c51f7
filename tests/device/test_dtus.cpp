// The device API against the downloader simulator over a pseudo-terminal:
// status, wand status by firmware, a whole download, clearing, the clock
// check, the end of session, abort. Over a scripted downloader and a manual
// clock: the first-byte wait of a download, and the settings of two objects.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/KrtSim.h"
#include "common/LinkFakes.h"
#include "common/TempDir.h"
#include "device/Dtus.h"
#include "device/DwlReader.h"
#include "link/DtuSettings.h"
#include "link/Dtuio.h"
#include "link/Dtuprtcl.h"
#include "link/EventPump.h"
#include "platform/AppPaths.h"
#include "test_wand_fixtures.h"

namespace krt {
namespace {

using json = nlohmann::json;
using testing::KrtSim;
using testing::ManualPump;
using testing::ScriptedPort;
using testing::SspFrame;

constexpr int kComNumber = 7;

class DtuApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1); // the simulator inherits it: both clocks agree
        tzset();
        SetApplicationDirectory(dir.str());
        settings.CommandSpacingMs = 20;
    }
    void TearDown() override
    {
        dtu.reset(); // the port closes before the simulator goes
        sim.reset();
        SetApplicationDirectory("");
    }

    void Start(const json& scenario)
    {
        sim = std::make_unique<KrtSim>(scenario.dump(), dir.str(), kComNumber);
        dtu = std::make_unique<TzSSDTU>(settings);
        dtu->SetCommNo(kComNumber);
        dtu->SetOpen(true);
    }

    // Wand commands the simulator received, in order.
    std::vector<int> CommandsReceived() const
    {
        std::vector<int> commands;
        for (const json& e : sim->Events("command"))
            commands.push_back(e["command"].get<int>());
        return commands;
    }

    testing::TempDir dir;
    TzLinkSettings settings;
    std::unique_ptr<KrtSim> sim;
    std::unique_ptr<TzSSDTU> dtu;
};

json WandWithRecords(int count, const std::string& version = "1.040")
{
    return {{"version", version}, {"records", {{"count", count}}}};
}

TEST_F(DtuApiTest, DeviceStatus)
{
    Start({{"downloader", {{"type", 2}, {"hardwareId", "DTU042"}, {"softwareId", "KRTSIM01"}, {"version", "2.040"}}}});
    ASSERT_TRUE(dtu->GetDeviceStatus()) << dtu->CommError();
    EXPECT_EQ(dtu->CommError(), 0);
    const TzSDevInfo& info = dtu->SmartDeviceInfo();
    EXPECT_EQ(info.DeviceType(), sdtFastSerial);
    EXPECT_EQ(info.HardWareId(), "DTU042");
    EXPECT_EQ(info.SoftwareID(), "KRTSIM01");
    EXPECT_EQ(info.Version(), "2.040");
    EXPECT_FLOAT_EQ(info.VersionNumber(), 2.04f);
    EXPECT_FALSE(info.EndSessionHasOccured());
    EXPECT_EQ(CommandsReceived(), std::vector<int>{WandCmdDeviceStatus});
}

TEST_F(DtuApiTest, WandStatusReadsStatisticsOnlyAboveFirmware1025)
{
    struct Case {
        const char* Version;
        std::vector<int> Commands;
        bool Statistics;
    };
    const Case cases[] = {{"1.020", {255}, false}, {"1.025", {255}, false}, {"1.040", {255, 244}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Version);
        Start({{"wand", WandWithRecords(25, c.Version)}});
        ASSERT_TRUE(dtu->GetWandStatus()) << dtu->CommError();
        EXPECT_EQ(CommandsReceived(), c.Commands);
        EXPECT_EQ(dtu->WandInfo().StatisticsAvailable(), c.Statistics);
        EXPECT_EQ(dtu->WandInfo().NumOfBtns(), "25");
        dtu.reset();
        sim.reset();
    }
}

TEST_F(DtuApiTest, DownloadOf25RecordsWrittenThenCleared)
{
    Start({{"wand", WandWithRecords(25)}});
    ASSERT_TRUE(dtu->GetDeviceStatus()) << dtu->CommError();
    ASSERT_TRUE(dtu->GetWandStatus()) << dtu->CommError();
    const int records = std::stoi(dtu->WandInfo().NumOfBtns());
    ASSERT_EQ(records, 25);
    const TzDateTime before = TzDateTime::Now();
    ASSERT_TRUE(dtu->GetWandData(records, 0)) << dtu->CommError();
    ASSERT_EQ(dtu->WandInfo().WandData().Count(), 25);
    EXPECT_GE(dtu->WandInfo().ComputerDateTime(), before);
    EXPECT_EQ(dtu->WandInfo().WandData().GetButtonText(0), "CP0000000001");

    const std::string file = (dir / "W.DWL").string();
    ASSERT_EQ(dtu->WandInfo().WriteToDwlFile(file, false, 4, true), 25);
    EXPECT_TRUE(sim->Events("wandCleared").empty()); // nothing cleared before the file is on disk
    ASSERT_TRUE(dtu->ClearWandData()) << dtu->CommError();
    ASSERT_TRUE(sim->WaitFor(KrtSim::Event("wandCleared"), 2000).has_value());
    EXPECT_EQ(sim->Events("wandCleared")[0]["records"], 25);

    const DwlContents contents = ReadDwlFile(file);
    ASSERT_TRUE(contents.Ok());
    ASSERT_EQ(contents.Blocks.size(), 1u);
    EXPECT_EQ(contents.Blocks[0].Records.size(), 25u);
    EXPECT_EQ(contents.Blocks[0].HardwareId, "WND001");

    ASSERT_TRUE(dtu->GetWandStatus()) << dtu->CommError();
    EXPECT_EQ(dtu->WandInfo().NumOfBtns(), "0");
    EXPECT_EQ(CommandsReceived(), (std::vector<int>{150, 255, 244, 11, 247, 255, 244}));
}

struct ClockCase {
    const char* Name;
    int32_t Tolerance;
    bool CanSync;
    bool TimeCommandFails;
    bool Result;
    int32_t Status;
    bool DateSent;
    bool TimeSent;
};

TEST_F(DtuApiTest, ClockCheckStatuses)
{
    // The wand runs an hour behind the computer.
    const ClockCase cases[] = {
        {"check off", 0, true, false, true, ccsCheckOff, false, false},
        {"within tolerance", 120, true, false, true, ccsWithinTolerance, false, false},
        {"beyond, setting not allowed", 5, false, false, true, ccsBeyondNotAllowed, false, false},
        {"beyond, time command fails", 5, true, true, false, ccsSetFailed, true, false},
        {"beyond, clock set", 5, true, false, true, ccsClockSet, true, true},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.Name);
        json scenario = {{"wand", {{"clockOffsetSec", -3600}, {"records", {{"count", 3}}}}}};
        if (c.TimeCommandFails) {
            scenario["faults"] = json::array({{{"command", 13}, {"action", "embeddedError"}, {"value", 48}}});
        }
        Start(scenario);
        ASSERT_TRUE(dtu->GetWandData(3, 0)) << dtu->CommError();
        EXPECT_EQ(dtu->SyncWandClockIfNeededAfterGetData(c.Tolerance, c.CanSync), c.Result);
        EXPECT_EQ(dtu->WandInfo().WandComputerTimeDiffStatus(), c.Status);
        EXPECT_EQ(dtu->WandInfo().WandComputerTimeDiffTolerance(), c.Tolerance);
        if (c.TimeCommandFails) {
            EXPECT_EQ(dtu->CommError(), 48);
        }

        const TzDateTime moment = dtu->WandInfo().ComputerDateTime();
        std::vector<std::string> sent;
        for (const json& e : sim->Events("clockSet"))
            sent.push_back(e["text"].get<std::string>());
        std::vector<std::string> expected;
        if (c.DateSent)
            expected.push_back(WandDateDigits(moment));
        if (c.TimeSent)
            expected.push_back(WandTimeDigits(moment));
        EXPECT_EQ(sent, expected);
        dtu.reset();
        sim.reset();
    }
}

TEST(DtuClockCheck, MinuteBoundaryWithoutTalkingToTheDevice)
{
    // 5 minutes 59 seconds is 5 whole minutes: within a tolerance of 5.
    struct Case {
        int64_t DiffSeconds;
        int32_t Status;
    };
    const Case cases[] = {
        {359, ccsWithinTolerance}, {-359, ccsWithinTolerance}, {360, ccsBeyondNotAllowed}, {300, ccsWithinTolerance}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.DiffSeconds);
        TzSSDTU dtu; // never opened: no exchange may happen
        const TzDateTime wand = TzDateTime::FromCivil(2024, 3, 15, 23, 58, 0);
        testing::WandStatusFields status;
        status.Clock = static_cast<uint32_t>(wand.SecondsSince1970());
        TzCommError code = -1;
        dtu.WandInfo().ReadInPenStatus(testing::ByteListOf(status.Bytes()), code);
        dtu.WandInfo().WandData().SetDownLoadDateTime(wand.PlusSeconds(c.DiffSeconds));
        EXPECT_TRUE(dtu.SyncWandClockIfNeededAfterGetData(5, false));
        EXPECT_EQ(dtu.WandInfo().WandComputerTimeDiffStatus(), c.Status);
    }
}

TEST(DtuClockCheck, SixDigitTexts)
{
    const TzDateTime moment = TzDateTime::FromCivil(2024, 3, 15, 9, 5, 7);
    EXPECT_EQ(WandDateDigits(moment), "031524");
    EXPECT_EQ(WandTimeDigits(moment), "090507");
    EXPECT_EQ(WandDateDigits(TzDateTime::FromCivil(2100, 12, 31, 23, 59, 59)), "123100");
    EXPECT_EQ(WandTimeDigits(TzDateTime::FromCivil(2100, 12, 31, 23, 59, 59)), "235959");
}

TEST_F(DtuApiTest, EndOfSessionByDownloaderType)
{
    struct Case {
        int Type;
        bool Result;
        TzCommError Code;
        std::vector<int> Commands;
    };
    const Case cases[] = {{2, true, 0, {150, 161}},
                          {5, true, 0, {150, 161}},
                          {4, false, OnlyOnModemOrKrtDtu, {150}},
                          {1, false, OnlyOnModemOrKrtDtu, {150}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Type);
        Start({{"downloader", {{"type", c.Type}}}, {"wand", WandWithRecords(0)}});
        EXPECT_EQ(dtu->SendDeviceEndSession(), c.Result);
        EXPECT_EQ(dtu->CommError(), c.Code);
        EXPECT_EQ(CommandsReceived(), c.Commands);
        dtu.reset();
        sim.reset();
    }
}

TEST_F(DtuApiTest, AbortEndsTheRunningExchangeAndTheNextOneRuns)
{
    Start({{"faults", json::array({{{"command", 150}, {"action", "silence"}}})}});
    BuiltInPollEventPump().PostAfter(300, [this] { dtu->AbortOperation(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(dtu->GetDeviceStatus());
    EXPECT_EQ(dtu->CommError(), UserAbortError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)); // not the 4 s wait
    EXPECT_TRUE(dtu->GetDeviceStatus()) << dtu->CommError();
}

// ---------------------------------------------------------------- waits, on a manual clock

// A downloader status longer than 254 bytes comes in the extended length
// form, which downloaders build in two layouts (255 + b bytes counted after
// both length bytes or after the first one). Both pass the reply check and
// read as the same status.
TEST(DtuExtendedStatus, BothLayoutsReadAsTheSameStatus)
{
    TzManualClock clock{1'000'000};
    ManualPump pump{clock};
    for (const bool countedAfterFirstByte : {false, true}) {
        SCOPED_TRACE(countedAfterFirstByte ? "256 + b in all" : "257 + b in all");
        std::vector<uint8_t> status{0xFF, 3, sdtFastSerial};
        for (char c : std::string("DTU042KRTSIM012.040"))
            status.push_back(static_cast<uint8_t>(c));
        status.resize(countedAfterFirstByte ? 256 + 3 : 257 + 3, 0);
        TzLinkSettings unspaced;
        unspaced.CommandSpacingMs = 0;
        TzSSDTU dtu(unspaced);
        dtu.IODevice().SetClock(&clock);
        dtu.IODevice().SetEventPump(&pump);
        dtu.IODevice().SetPortFactory([&status](TuDtuPortKindType) {
            auto port = std::make_unique<ScriptedPort>();
            port->peer = [&status](const std::vector<uint8_t>& frame, ScriptedPort& p) {
                if (frame.size() == 8 && (frame[2] == 0x7F || frame[2] == 0xFE))
                    return; // the host's ACK
                const uint8_t dev = frame[2], seq = frame[3], wnd = frame[4];
                p.Queue(SspFrame({0x7F, seq, 0, dev}));
                std::vector<uint8_t> reply{dev, seq, wnd, 0, 1}; // no embedded error, one dataset
                reply.insert(reply.end(), status.begin(), status.end());
                p.Queue(SspFrame(reply));
            };
            return port;
        });
        dtu.SetCommNo(3);
        dtu.SetOpen(true);
        ASSERT_TRUE(dtu.GetDeviceStatus()) << dtu.CommError();
        const TzSDevInfo& info = dtu.SmartDeviceInfo();
        EXPECT_EQ(info.DataLen(), "258");
        EXPECT_EQ(info.DeviceType(), sdtFastSerial);
        EXPECT_EQ(info.HardWareId(), "DTU042");
        EXPECT_EQ(info.SoftwareID(), "KRTSIM01");
        EXPECT_EQ(info.Version(), "2.040");
    }
}

// Device API objects over scripted downloaders that never reply, on one
// manual clock: how long an operation waited is read off the clock exactly.
class DtuWaitTest : public ::testing::Test {
protected:
    static constexpr uint32_t kMsPerTick = 55;

    // Settings without command spacing, so that only the receive waits take time.
    static TzLinkSettings Unspaced(int32_t FirstCharTicks)
    {
        TzLinkSettings s;
        s.FirstCharRecvTimeOutTicks = FirstCharTicks;
        s.CommandSpacingMs = 0;
        return s;
    }

    // Opens dtu on a downloader that acknowledges every command frame when
    // acknowledges is set (and is silent otherwise), and never replies.
    void Attach(TzSSDTU& dtu, bool acknowledges)
    {
        TzSSIoDevice& io = dtu.IODevice();
        io.SetClock(&clock_);
        io.SetEventPump(&pump_);
        io.SetPortFactory([acknowledges](TuDtuPortKindType) {
            auto port = std::make_unique<ScriptedPort>();
            if (acknowledges) {
                port->peer = [](const std::vector<uint8_t>& frame, ScriptedPort& p) {
                    p.Queue(SspFrame({0x7F, frame[3], 0, frame[2]})); // ACK of device command frame[2]
                };
            }
            return port;
        });
        dtu.SetCommNo(3);
        dtu.SetOpen(true);
    }

    uint32_t MsTaken(const std::function<void()>& operation)
    {
        const uint32_t start = clock_.NowMs();
        operation();
        return clock_.NowMs() - start;
    }

    // waits first-byte time-outs of ticks each, one after the other: each ends
    // within the tick after its last full one.
    static void ExpectWaits(uint32_t ms, int waits, int32_t ticks)
    {
        EXPECT_GT(ms, waits * ticks * kMsPerTick);
        EXPECT_LE(ms, waits * (ticks + 1) * kMsPerTick);
    }

    TzManualClock clock_{1'000'000};
    ManualPump pump_{clock_};
};

// A command nobody answers is sent twice, each time with the first-byte
// wait of its own object; a change to one object during the other's
// exchange stays with the one.
TEST_F(DtuWaitTest, TwoObjectsWaitEachByItsOwnSettings)
{
    TzSSDTU quick(Unspaced(4));
    TzSSDTU patient(Unspaced(72));
    Attach(quick, false);
    Attach(patient, false);

    ExpectWaits(MsTaken([&] { EXPECT_FALSE(quick.GetDeviceStatus()); }), 2, 4);
    EXPECT_EQ(quick.CommError(), CeFirstCharRecvPacketTimeOut);

    pump_.After(100, [&] { quick.SetFirstCharRecvTimeOutTicks(1); });
    ExpectWaits(MsTaken([&] { EXPECT_FALSE(patient.GetDeviceStatus()); }), 2, 72);
    EXPECT_EQ(patient.CommError(), CeFirstCharRecvPacketTimeOut);
    EXPECT_EQ(patient.FirstCharRecvTimeOutTicks(), 72);

    ExpectWaits(MsTaken([&] { EXPECT_FALSE(quick.GetDeviceStatus()); }), 2, 1);
}

// The memory read waits for its first reply byte as long as its records
// need; the configured wait stays as it is and the next command uses it.
TEST_F(DtuWaitTest, MemoryReadWaitAppliesToThatReadOnly)
{
    const struct {
        const char* name;
        int32_t NBtns;
        int32_t Custom;
        int32_t ReadTicks;
    } cases[] = {
        {"1000 records, 1.728 ticks each", 1000, 0, 1728},
        {"count 0 is 1: the computed wait is below 72", 0, 0, 72},
        {"a custom wait never lowers it", 5, 5, 72},
        {"a custom wait above it", 5, 300, 300},
    };
    TzSSDTU dtu(Unspaced(72));
    ASSERT_EQ(dtu.MaxFirstCharRecvTimeOutTicks(), 8640);
    Attach(dtu, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectWaits(MsTaken([&] { EXPECT_FALSE(dtu.GetWandData(c.NBtns, c.Custom)); }), 1, c.ReadTicks);
        EXPECT_EQ(dtu.CommError(), CeFirstCharRecvPacketTimeOut);
        EXPECT_EQ(dtu.FirstCharRecvTimeOutTicks(), 72);
        ExpectWaits(MsTaken([&] { EXPECT_FALSE(dtu.GetWandStatus()); }), 1, 72);
    }
}

} // namespace
} // namespace krt
