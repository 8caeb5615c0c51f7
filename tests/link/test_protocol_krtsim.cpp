// The protocol engine end to end: the real serial layer over a
// pseudo-terminal against the downloader simulator, with shortened time-outs
// and command spacing. Each case names the exchange the simulator must have
// seen, read from its transcript.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "common/KrtSim.h"
#include "common/TempDir.h"
#include "link/DtuAbort.h"
#include "link/DtuSettings.h"
#include "link/Dtuio.h"
#include "link/Dtuprtcl.h"
#include "link/Dtutrace.h"
#include "link/EventPump.h"
#include "platform/AppPaths.h"

namespace krt {
namespace {

using testing::KrtSim;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int ComNo = 5;
constexpr const char* WithWand = R"({"wand": {"records": {"count": 3}}})";

int64_t MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Milliseconds a time-out of `ticks` lasts at most and at least.
int64_t LongestMs(int32_t ticks)
{
    return (ticks + 1) * 55;
}
int64_t ShortestMs(int32_t ticks)
{
    return ticks * 55;
}

class ProtocolSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_.CommandSpacingMs = 20;
        settings_.FirstCharRecvTimeOutTicks = 18;
        settings_.InterCharRecvTimeOutTicks = 18;
        settings_.MissingWandOrBtnRetires = 0;
        SetApplicationDirectory(dir_.str());
        trace_.SetTStrings(&traceLines_);
        trace_.SetMaxTraceLines(1000000);
        io_.SetEventPump(&pump_);
        io_.SetDTUTrace(&trace_);
        io_.SetUserAbort(&abort_);
        abort_.SetDTUTrace(&trace_);
        protocol_.SetIODevice(&io_);
        protocol_.SetDTUTrace(&trace_);
        protocol_.SetUserAbort(&abort_);
    }
    void TearDown() override
    {
        io_.Close();
        sim_.reset();
        SetApplicationDirectory("");
    }

    void Start(const std::string& scenario, KrtSim::Options options = {})
    {
        sim_.reset();
        sim_ = std::make_unique<KrtSim>(scenario, dir_.str(), ComNo, options);
        io_.SetCommNo(ComNo);
        io_.OpenCommPort();
    }
    // The transcript lines of `event`, once the simulator has logged `count` of them.
    std::vector<nlohmann::json> Seen(const std::string& event, size_t count)
    {
        sim_->WaitFor([&](const nlohmann::json&) { return sim_->Events(event).size() >= count; }, 10000);
        return sim_->Events(event);
    }
    // How many frames of `kind` the host sent, once the simulator has logged
    // `expected` of them (the last may still be on its way when the call
    // that sent it returns).
    size_t FramesFromHost(const std::string& kind, size_t expected)
    {
        const auto count = [&] {
            size_t n = 0;
            for (const auto& e : sim_->Events("rx"))
                if (e.value("kind", "") == kind)
                    ++n;
            return n;
        };
        sim_->WaitFor([&](const nlohmann::json&) { return count() >= expected; }, 10000);
        return count();
    }
    bool TraceHas(const std::string& part) const
    {
        for (const auto& line : traceLines_.Lines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    TzLinkSettings settings_; // the connection's settings, read by io_ and protocol_ as they change
    TempDir dir_;
    std::unique_ptr<KrtSim> sim_;
    TzPollEventPump pump_;
    TzTraceStringList traceLines_;
    TzDtuTrace trace_;
    TzUserAbort abort_;
    TzSSIoDevice io_{settings_};
    TzSSProtocol protocol_{settings_};
};

struct HappyCase {
    const char* name;
    std::function<bool(TzSSProtocol&)> run;
    std::string event; // the simulator's record of what the command did
};

TEST_F(ProtocolSimTest, EveryEntryPointCompletesAnExchange)
{
    Start(WithWand);
    const HappyCase cases[] = {
        {"status 150", [](TzSSProtocol& p) { return p.DoSingleWaitRecvCmd(150); }, ""},
        {"wand status 255", [](TzSSProtocol& p) { return p.DoSingleWaitRecvCmd(255); }, ""},
        {"wand data 11", [](TzSSProtocol& p) { return p.ReadPenData(11); }, "download"},
        {"beep 155 with parameters", [](TzSSProtocol& p) { return p.DoSingleWaitCmdParmsDataCmd(155, 0, 0, 0); },
         "beep"},
        {"date 14", [](TzSSProtocol& p) { return p.DoSingleDataCmd(14, "031524", 0, 0); }, "clockSet"},
        {"clear 247", [](TzSSProtocol& p) { return p.DoSingleWaitCmd(247); }, "wandCleared"},
        {"end session 161", [](TzSSProtocol& p) { return p.DoSingleWaitCmd(161); }, "endSession"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.run(protocol_)) << protocol_.CommError();
        EXPECT_EQ(protocol_.CommError(), 0);
        if (!c.event.empty()) {
            EXPECT_EQ(Seen(c.event, 1).size(), 1u);
        }
    }
    // Status replies carry their dataset as a length byte and the data.
    ASSERT_TRUE(protocol_.DoSingleWaitRecvCmd(150));
    const TzByteList& status = protocol_.RcvDataArray();
    ASSERT_GT(status.Count(), 1);
    EXPECT_EQ(status.Count(), status.Get(0) + 1);
    // The multi-dataset read keeps the whole reply.
    ASSERT_TRUE(protocol_.ReadPenData(11));
    EXPECT_EQ(protocol_.RcvDataArray().Get(0), 1);
    EXPECT_EQ(protocol_.RcvDataArray().Get(2), 11);
    EXPECT_EQ(Seen("clockSet", 1)[0].value("text", ""), "031524");
}

TEST_F(ProtocolSimTest, ButtonCommandsReachTheDownloader)
{
    settings_.MissingWandOrBtnRetires = 1; // the simulator has no button reader: 200
    Start(WithWand);
    EXPECT_FALSE(protocol_.DoDeviceRecvWaitCmd(7));
    EXPECT_EQ(protocol_.CommError(), WandOrButtonWaitTimeOut);
    EXPECT_FALSE(protocol_.DoDeviceDataCmd(8, "AB"));
    const auto commands = Seen("command", 2);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].value("deviceCommand", 0), 7);
    EXPECT_EQ(commands[1].value("deviceCommand", 0), 8);
    EXPECT_EQ(commands[1].value("dataHex", ""), "4142");
}

struct FaultCase {
    const char* name;
    const char* scenario;
    int32_t missingWandRetires;
    TzCommError expected;
    size_t commandFrames; // command frames the simulator received
    size_t naks;          // NAK frames from the host
    size_t acks;          // ACK frames from the host
};

TEST_F(ProtocolSimTest, FaultsEndWithTheirCodes)
{
    const FaultCase cases[] = {
        {"NAK every frame", R"({"wand":{},"faults":[{"command":150,"action":"nak","stage":"ack","count":"all"}]})", 0,
         SmartDeviceResendRequest, 2, 0, 0},
        {"reply CRC wrong once", R"({"wand":{},"faults":[{"command":150,"action":"corruptReplyCrc","times":1}]})", 0, 0,
         1, 1, 1},
        {"reply CRC wrong three times",
         R"({"wand":{},"faults":[{"command":150,"action":"corruptReplyCrc","times":3}]})", 0, RecvPacketCRCError, 1, 2,
         0},
        {"101 four times",
         R"({"wand":{},"faults":[{"command":150,"action":"embeddedError","value":101,"count":"all"}]})", 0,
         DevErrRepeatCommand, 4, 0, 4},
        {"200 with three passes", R"({})", 3, WandOrButtonWaitTimeOut, 3, 0, 3},
        {"wrong sequence echoed", R"({"wand":{},"faults":[{"command":150,"action":"wrongSequence","stage":"reply"}]})",
         0, ReturnedDataParmsFormatError, 1, 0, 1},
        {"no answer", R"({"wand":{},"faults":[{"command":150,"action":"silence","stage":"ack","count":"all"}]})", 0,
         CeFirstCharRecvPacketTimeOut, 2, 0, 0},
        {"reply stops mid-frame", R"({"wand":{},"faults":[{"command":150,"action":"stopMidFrame","stage":"reply"}]})",
         0, RecvPacketTimeOut, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io_.Close();
        Start(c.scenario);
        settings_.MissingWandOrBtnRetires = c.missingWandRetires;
        const uint8_t firstSequence = protocol_.Sequence() + 1;
        const bool ok = protocol_.DoSingleWaitRecvCmd(c.missingWandRetires ? 255 : 150);
        EXPECT_EQ(ok, c.expected == 0);
        EXPECT_EQ(protocol_.CommError(), c.expected);
        const auto commands = Seen("command", c.commandFrames);
        ASSERT_EQ(commands.size(), c.commandFrames);
        for (size_t i = 0; i < commands.size(); ++i)
            EXPECT_EQ(commands[i].value("sequence", -1), static_cast<uint8_t>(firstSequence + i));
        EXPECT_EQ(FramesFromHost("nak", c.naks), c.naks);
        EXPECT_EQ(FramesFromHost("ack", c.acks), c.acks);
    }
}

TEST_F(ProtocolSimTest, ReadPenDataDoesNotWaitForAWand)
{
    Start("{}");
    EXPECT_FALSE(protocol_.ReadPenData(11));
    EXPECT_EQ(protocol_.CommError(), DevErrNoWandOrButton);
    EXPECT_EQ(Seen("command", 1).size(), 1u);
}

TEST_F(ProtocolSimTest, WaitingForAWandEndsOnlyWithAnAbort)
{
    Start("{}");
    pump_.PostAfter(300, [this] { abort_.SetAborted(true); });
    EXPECT_FALSE(protocol_.DoSingleWaitRecvCmd(255));
    EXPECT_EQ(protocol_.CommError(), UserAbortError);
    EXPECT_GE(sim_->Events("command").size(), 2u);
    EXPECT_TRUE(TraceHas("USER ABORT Requested"));
}

TEST_F(ProtocolSimTest, SimulatorKilledUnderWayIs1045)
{
    Start(R"({"wand":{},"faults":[{"command":150,"action":"silence","stage":"ack"}]})");
    pump_.PostAfter(200, [this] { sim_->Kill(); });
    const auto start = Clock::now();
    EXPECT_FALSE(protocol_.DoSingleWaitRecvCmd(150));
    EXPECT_EQ(protocol_.CommError(), ComPortClosedUnexpectedly);
    EXPECT_LT(MsSince(start), ShortestMs(18) * 2); // not a time-out
}

TEST_F(ProtocolSimTest, SendFromAnEventDuringAReceiveRaises)
{
    Start(R"({"wand":{},"faults":[{"command":150,"action":"delay","stage":"ack","ms":300}]})");
    TzSSPSendPacket ack;
    ack.MakeAck(5, 1);
    pump_.PostAfter(100, [&] {
        TzCommError err;
        io_.SendPacket(ack, err);
    });
    try {
        protocol_.DoSingleWaitRecvCmd(150);
        FAIL() << "no exception";
    } catch (const EzDTUIODeviceError& e) {
        EXPECT_STREQ(e.what(), "Operation : SendPacket not allowed reentrantly while sending or receiving");
    }
    // Both guards are down again: the next command runs.
    EXPECT_FALSE(io_.Communicating());
    EXPECT_FALSE(protocol_.ExecutingCmd());
    EXPECT_TRUE(protocol_.DoSingleWaitRecvCmd(150)) << protocol_.CommError();
}

TEST_F(ProtocolSimTest, CommandFromAnEventDuringACommandRaisesAndLeavesItIntact)
{
    Start(R"({"wand":{},"faults":[{"command":150,"action":"delay","stage":"ack","ms":300}]})");
    pump_.PostAfter(100, [&] { EXPECT_THROW(protocol_.DoSingleWaitCmd(247), EzSSProtocolError); });
    EXPECT_TRUE(protocol_.DoSingleWaitRecvCmd(150)) << protocol_.CommError();
    EXPECT_GT(protocol_.RcvDataArray().Count(), 1);
    EXPECT_TRUE(sim_->Events("wandCleared").empty());
}

// First-character and inter-character time-outs against the simulator's
// own delays, one case either side of each limit.
TEST_F(ProtocolSimTest, TimeOutsEitherSideOfTheirLimits)
{
    const int32_t ticks = 18; // 990..1045 ms
    const struct {
        const char* name;
        const char* fault;
        TzCommError expected;
    } cases[] = {
        {"first byte just in time", R"({"command":150,"from":2,"action":"delay","stage":"ack","ms":700})", 0},
        {"first byte too late", R"({"command":150,"from":2,"action":"delay","stage":"ack","ms":1400})",
         CeFirstCharRecvPacketTimeOut},
        {"gap just short", R"({"command":150,"from":2,"action":"pauseMidFrame","stage":"ack","bytes":3,"ms":700})", 0},
        {"gap too long", R"({"command":150,"from":2,"action":"pauseMidFrame","stage":"ack","bytes":3,"ms":1400})",
         RecvPacketTimeOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io_.Close();
        Start(std::string(R"({"wand":{},"faults":[)") + c.fault + "]}");
        // The first status command runs clean; the same frame again, with the
        // next sequence number, meets the fault, and only its ACK is awaited.
        ASSERT_TRUE(protocol_.DoSingleWaitRecvCmd(150)) << protocol_.CommError();
        TzSSPSendPacket frame = protocol_.CommandFrame();
        frame.PutData(1, protocol_.Sequence() + 1);
        frame.ReCalculateCrc();
        TzCommError err = -1;
        ASSERT_TRUE(io_.SendPacket(frame, err));
        TzSSPRecvPacket reply;
        const auto start = Clock::now();
        EXPECT_EQ(io_.RecvPacket(reply, err), c.expected == 0);
        EXPECT_EQ(err, c.expected);
        if (c.expected != 0) {
            // The gap is timed from the first empty poll after byte 3, which comes
            // at once: both time-outs end one time-out after the start, give or take
            // the scheduler.
            const int64_t elapsed = MsSince(start);
            EXPECT_GE(elapsed, ShortestMs(ticks));
            EXPECT_LT(elapsed, LongestMs(ticks) + 150);
        }
    }
}

TEST_F(ProtocolSimTest, RealOneSecondSpacingAndAbortDuringThePause)
{
    settings_.CommandSpacingMs = 1000;
    Start(WithWand);
    ASSERT_TRUE(protocol_.DoSingleWaitRecvCmd(150));
    traceLines_.Clear();
    auto start = Clock::now();
    ASSERT_TRUE(protocol_.DoSingleWaitRecvCmd(150));
    EXPECT_GE(MsSince(start), 1000);
    EXPECT_TRUE(TraceHas("Pausing before send  pamt : "));
    EXPECT_FALSE(TraceHas("No Pausing before send"));

    pump_.PostAfter(300, [this] { abort_.SetAborted(true); });
    start = Clock::now();
    EXPECT_FALSE(protocol_.DoSingleWaitRecvCmd(150));
    EXPECT_EQ(protocol_.CommError(), UserAbortError);
    EXPECT_LT(MsSince(start), 900);
    EXPECT_EQ(Seen("command", 2).size(), 2u); // the aborted command never left
}

} // namespace
} // namespace krt
