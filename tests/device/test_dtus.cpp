// The device API against the downloader simulator over a pseudo-terminal:
// status, wand status by firmware, a whole download, clearing, the clock
// check, the end of session, the first-byte wait of a download, abort.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/KrtSim.h"
#include "common/TempDir.h"
#include "device/Dtus.h"
#include "device/DwlReader.h"
#include "link/DtuSettings.h"
#include "link/Dtuprtcl.h"
#include "link/EventPump.h"
#include "platform/AppPaths.h"
#include "test_wand_fixtures.h"

namespace krt {
namespace {

using json = nlohmann::json;
using testing::KrtSim;

constexpr int kComNumber = 7;

class DtuApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);  // the simulator inherits it: both clocks agree
    tzset();
    SetApplicationDirectory(dir.str());
    savedSettings = LinkSettings();
    LinkSettings().CommandSpacingMs = 20;
  }
  void TearDown() override {
    dtu.reset();  // the port closes before the simulator goes
    sim.reset();
    LinkSettings() = savedSettings;
    SetApplicationDirectory("");
  }

  void Start(const json& scenario) {
    sim = std::make_unique<KrtSim>(scenario.dump(), dir.str(), kComNumber);
    dtu = std::make_unique<TzSSDTU>();
    dtu->SetCommNo(kComNumber);
    dtu->SetOpen(true);
  }

  // Wand commands the simulator received, in order.
  std::vector<int> CommandsReceived() const {
    std::vector<int> commands;
    for (const json& e : sim->Events("command")) commands.push_back(e["command"].get<int>());
    return commands;
  }

  testing::TempDir dir;
  TzLinkSettings savedSettings;
  std::unique_ptr<KrtSim> sim;
  std::unique_ptr<TzSSDTU> dtu;
};

json WandWithRecords(int count, const std::string& version = "1.040") {
  return {{"version", version}, {"records", {{"count", count}}}};
}

TEST_F(DtuApiTest, DeviceStatus) {
  Start({{"downloader",
          {{"type", 2}, {"hardwareId", "DTU042"}, {"softwareId", "KRTSIM01"}, {"version", "2.040"}}}});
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

TEST_F(DtuApiTest, WandStatusReadsStatisticsOnlyAboveFirmware1025) {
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

TEST_F(DtuApiTest, DownloadOf25RecordsWrittenThenCleared) {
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
  EXPECT_TRUE(sim->Events("wandCleared").empty());  // nothing cleared before the file is on disk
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

TEST_F(DtuApiTest, ClockCheckStatuses) {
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
    for (const json& e : sim->Events("clockSet")) sent.push_back(e["text"].get<std::string>());
    std::vector<std::string> expected;
    if (c.DateSent) expected.push_back(WandDateDigits(moment));
    if (c.TimeSent) expected.push_back(WandTimeDigits(moment));
    EXPECT_EQ(sent, expected);
    dtu.reset();
    sim.reset();
  }
}

TEST(DtuClockCheck, MinuteBoundaryWithoutTalkingToTheDevice) {
  // 5 minutes 59 seconds is 5 whole minutes: within a tolerance of 5.
  struct Case {
    int64_t DiffSeconds;
    int32_t Status;
  };
  const Case cases[] = {{359, ccsWithinTolerance}, {-359, ccsWithinTolerance}, {360, ccsBeyondNotAllowed},
                        {300, ccsWithinTolerance}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DiffSeconds);
    TzSSDTU dtu;  // never opened: no exchange may happen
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

TEST(DtuClockCheck, SixDigitTexts) {
  const TzDateTime moment = TzDateTime::FromCivil(2024, 3, 15, 9, 5, 7);
  EXPECT_EQ(WandDateDigits(moment), "031524");
  EXPECT_EQ(WandTimeDigits(moment), "090507");
  EXPECT_EQ(WandDateDigits(TzDateTime::FromCivil(2100, 12, 31, 23, 59, 59)), "123100");
  EXPECT_EQ(WandTimeDigits(TzDateTime::FromCivil(2100, 12, 31, 23, 59, 59)), "235959");
}

TEST_F(DtuApiTest, EndOfSessionByDownloaderType) {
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

TEST_F(DtuApiTest, FirstByteWaitOfADownload) {
  struct Case {
    const char* Name;
    int32_t NBtns;
    int32_t Custom;
    bool Fails;
    int32_t DuringExchange;
  };
  const Case cases[] = {
      {"1000 records, 1.728 ticks each", 1000, 0, false, 1728},
      {"1000 records, exchange fails", 1000, 0, true, 1728},
      {"count 0 is 1: the computed tick is below 72", 0, 0, false, 72},
      {"a custom wait never lowers it", 5, 5, false, 72},
      {"a custom wait above it", 5, 300, false, 300},
  };
  Start({{"wand", WandWithRecords(2)},
         {"faults", json::array({{{"command", 11}, {"from", 2}, {"action", "embeddedError"}, {"value", 48}}})}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(dtu->FirstCharRecvTimeOutTicks(), 72);
    int32_t seen = -1;
    BuiltInPollEventPump().Post([&seen] { seen = LinkSettings().FirstCharRecvTimeOutTicks; });
    EXPECT_EQ(dtu->GetWandData(c.NBtns, c.Custom), !c.Fails);
    if (c.Fails) {
      EXPECT_EQ(dtu->CommError(), 48);
    }
    EXPECT_EQ(seen, c.DuringExchange);
    EXPECT_EQ(dtu->FirstCharRecvTimeOutTicks(), 72);
  }
}

TEST(DtuFirstByteWait, RestoredWhenAnExceptionPassesThrough) {
  TzSSDTU dtu;  // the port is closed: the protocol engine refuses the command
  const int32_t saved = dtu.FirstCharRecvTimeOutTicks();
  EXPECT_THROW(dtu.GetWandData(1000, 0), EzSSProtocolError);
  EXPECT_EQ(dtu.FirstCharRecvTimeOutTicks(), saved);
}

TEST_F(DtuApiTest, AbortEndsTheRunningExchangeAndTheNextOneRuns) {
  Start({{"faults", json::array({{{"command", 150}, {"action", "silence"}}})}});
  BuiltInPollEventPump().PostAfter(300, [this] { dtu->AbortOperation(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dtu->GetDeviceStatus());
  EXPECT_EQ(dtu->CommError(), UserAbortError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));  // not the 4 s wait
  EXPECT_TRUE(dtu->GetDeviceStatus()) << dtu->CommError();
}

TEST_F(DtuApiTest, LinkSettingsAreSharedByEveryInstance) {
  TzSSDTU first;
  TzSSDTU second;
  first.SetMissingWandOrBtnRetires(3);
  second.SetInterCharRecvTimeOutTicks(100);
  first.SetParkingMeterMode(true);
  EXPECT_EQ(second.MissingWandOrBtnRetires(), 3);
  EXPECT_EQ(first.InterCharRecvTimeOutTicks(), 100);
  EXPECT_TRUE(second.ParkingMeterMode());
  EXPECT_EQ(LinkSettings().MissingWandOrBtnRetires, 3);
}

}  // namespace
}  // namespace krt
