// The packet I/O device over a scripted port and a manual clock: time-outs
// either side of their limits, the send stall and drain waits, line error
// mapping, command spacing, aborts, a port that goes away, re-entrance.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/HexBytes.h"
#include "common/LinkFakes.h"
#include "link/DtuAbort.h"
#include "link/DtuSettings.h"
#include "link/Dtuio.h"
#include "link/Dtutrace.h"

namespace krt {
namespace {

using testing::HexBytes;
using testing::ManualPump;
using testing::ScriptedPort;
using testing::SspFrame;

constexpr uint32_t StartMs = 1'000'000; // 1'000'000 % 55 == 45: ticks do not start on a boundary

// Milliseconds after startMs at which a time-out of `ticks` expires: the
// first millisecond at which the tick counter exceeds its start + ticks.
uint32_t ExpiryMs(uint32_t startMs, int32_t ticks)
{
    // Worked example: StartMs 1,000,000 lies 45 ms into tick 18181. For 72 ticks the result is
    // (18181 + 72 + 1) * 55 - 1,000,000 = 3970 ms.
    return (startMs / 55 + ticks + 1) * 55 - startMs;
}

// The same bytes and CRC as the ACK row of the CRC test: two leading bytes, four content bytes,
// then the CRC low byte first.
const std::vector<uint8_t> AckFrame = HexBytes("04 00 7F 01 00 03 F6 6E");

class IoDeviceTest : public ::testing::Test {
protected:
    // Wires the device to the manual clock, event pump, trace and abort flag before the port
    // opens. Every wait in a test therefore runs on the manual clock, and every port the device
    // opens is a ScriptedPort.
    void SetUp() override
    {
        trace_.SetTStrings(&traceLines_);
        io_.SetClock(&clock_);
        io_.SetEventPump(&pump_);
        io_.SetDTUTrace(&trace_);
        io_.SetUserAbort(&abort_);
        io_.SetPortFactory([this](TuDtuPortKindType) {
            // The device owns the port. port_ keeps a raw pointer to the latest one, so tests can
            // queue bytes, close the port or set its line error.
            auto port = std::make_unique<ScriptedPort>();
            port_ = port.get();
            return port;
        });
        // The comm number must be set while the port is closed; MisuseRaises shows the refusal
        // once the port is open.
        io_.SetCommNo(105);
        io_.OpenCommPort();
    }

    bool Receive(TzCommError& err) { return io_.RecvPacket(packet_, err); }
    bool Send(const std::vector<uint8_t>& frame, TzCommError& err)
    {
        TzSSPSendPacket pk;
        // Only the bytes between the first two and the last two go into the packet. The drain test
        // checks that FormatToSend rebuilds them into exactly AckFrame on the port.
        for (size_t i = 2; i + 2 < frame.size(); ++i)
            pk.AddByteToSendData(frame[i]);
        pk.FormatToSend();
        return io_.SendPacket(pk, err);
    }
    bool TraceHas(const std::string& start) const
    {
        // Matches trace lines by prefix, so a check need not spell out a line's whole text.
        for (const auto& line : traceLines_.Lines())
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }

    TzLinkSettings settings_; // the connection's settings, read by io_ as they change
    TzManualClock clock_{StartMs};
    ManualPump pump_{clock_};
    TzTraceStringList traceLines_;
    TzDtuTrace trace_;
    TzUserAbort abort_;
    // Members are built in declaration order, and io_ and pump_ hold on to settings_ and clock_.
    // Both must therefore be declared after what they are given.
    TzSSIoDevice io_{settings_};
    ScriptedPort* port_ = nullptr;
    TzSSPRecvPacket packet_;
};

TEST_F(IoDeviceTest, OpenUsesTheUsbPortKindAndTheCommNumber)
{
    // Open on a device whose port SetUp already opened reports true.
    EXPECT_TRUE(io_.Open());
    EXPECT_EQ(io_.DtuPortKind(), dtptUsbCom);
    EXPECT_EQ(port_->ComNumber(), 105);
    EXPECT_TRUE(io_.Connected());
}

// The settings' wait, and a wait given to one receive (which leaves the
// settings' wait to the next).
TEST_F(IoDeviceTest, FirstCharTimeOutEitherSideOfTheLimit)
{
    // Each case runs twice on a reset clock, with the frame queued 1 ms before and 1 ms after the
    // expiry; for 72 ticks that is 3969 and 3971 ms. The third case shows that the 300 ticks given
    // to one receive do not replace the settings' 72.
    const struct {
        const char* name;
        int32_t ticks;
        std::function<bool(TzCommError&)> receive;
    } cases[] = {
        {"settings", 72, [this](TzCommError& err) { return Receive(err); }},
        {"given", 300, [this](TzCommError& err) { return io_.RecvPacket(packet_, err, 300); }},
        {"settings after a given one", 72, [this](TzCommError& err) { return Receive(err); }},
    };
    for (const auto& c : cases) {
        const uint32_t limit = ExpiryMs(StartMs, c.ticks);
        for (const auto& [delayMs, expected] :
             {std::pair{limit - 1, NoCommError}, {limit + 1, CeFirstCharRecvPacketTimeOut}}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(delayMs));
            clock_.SetMs(StartMs);
            pump_.After(delayMs, [this] { port_->Queue(AckFrame); });
            TzCommError err = -1;
            EXPECT_EQ(c.receive(err), expected == NoCommError);
            EXPECT_EQ(err, expected);
            // The late frame's event has not yet run when the receive times out. Advancing the
            // clock and processing events delivers it, and clearing rx discards it, so the next
            // pass starts with an empty port.
            clock_.AdvanceMs(10); // the late frame arrives, and goes
            pump_.ProcessPendingEvents();
            port_->rx.clear();
        }
    }
    EXPECT_EQ(settings_.FirstCharRecvTimeOutTicks, 72);
}

TEST_F(IoDeviceTest, InterCharTimeOutRunsFromTheFirstEmptyPollAfterAByte)
{
    settings_.InterCharRecvTimeOutTicks = 10;
    for (const int32_t extra : {-1, +1}) {
        SCOPED_TRACE(extra);
        clock_.SetMs(StartMs);
        // Three bytes are ready at once, so the first empty poll comes at StartMs. The
        // inter-character limit then counts from there, with the same expiry formula as a
        // first-character wait.
        port_->Queue({AckFrame.begin(), AckFrame.begin() + 3});
        const uint32_t gap = ExpiryMs(StartMs, 10) + extra;
        pump_.After(gap, [this] { port_->Queue({AckFrame.begin() + 3, AckFrame.end()}); });
        TzCommError err = -1;
        EXPECT_EQ(Receive(err), extra < 0);
        // Running out of time after some bytes have come gives RecvPacketTimeOut, not the
        // first-character code.
        EXPECT_EQ(err, extra < 0 ? NoCommError : RecvPacketTimeOut);
        clock_.AdvanceMs(10'000);
        pump_.ProcessPendingEvents();
        port_->rx.clear();
    }
}

TEST_F(IoDeviceTest, WaitingForAReplyBlocksInsteadOfPolling)
{
    // 180 ticks is 9900 ms. At most two pump waits over that span show that the receive sleeps
    // until the deadline instead of waking for each poll.
    settings_.FirstCharRecvTimeOutTicks = 18 * 10;
    TzCommError err = 0;
    EXPECT_FALSE(Receive(err));
    EXPECT_EQ(err, CeFirstCharRecvPacketTimeOut);
    EXPECT_LE(pump_.waits, 2); // one wait up to the deadline
}

TEST_F(IoDeviceTest, ReceivedFrameFaultsEndTheReceiveWithTheirCode)
{
    // Changing the last CRC byte from 6E to 6F gives a CRC error. FC FF alone ends the receive
    // with a length error, with no further bytes queued.
    const struct {
        const char* frame;
        TzCommError expected;
    } cases[] = {
        {"04 00 7F 01 00 03 F6 6E", NoCommError},
        {"04 00 7F 01 00 03 F6 6F", RecvPacketCRCError},
        {"FC FF", RecvPacketLenError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        port_->rx.clear();
        port_->Queue(HexBytes(c.frame));
        TzCommError err = -1;
        EXPECT_EQ(Receive(err), c.expected == NoCommError);
        EXPECT_EQ(err, c.expected);
    }
}

TEST_F(IoDeviceTest, PortGoneOrAbortDuringAReceive)
{
    // Closing the port 100 ms into the wait ends the receive with ComPortClosedUnexpectedly. The
    // port is reopened before the abort case, so only the abort can end the second receive.
    pump_.After(100, [this] { port_->open = false; });
    TzCommError err = 0;
    EXPECT_FALSE(Receive(err));
    EXPECT_EQ(err, ComPortClosedUnexpectedly);

    port_->open = true;
    pump_.After(100, [this] { abort_.SetAborted(true); });
    EXPECT_FALSE(Receive(err));
    EXPECT_EQ(err, UserAbortError);
}

// Bytes that are ready together are taken in one pass: the event loop gets
// its turn at the start of the receive, not once per byte.
TEST_F(IoDeviceTest, BytesReadyAtOnceAreTakenInOneEventTurn)
{
    // SspFrame wraps the 1000-byte payload as a whole frame, and Count shows that every byte of it
    // was taken.
    const std::vector<uint8_t> frame = SspFrame(std::vector<uint8_t>(1000, 0x5A));
    port_->Queue(frame);
    TzCommError err = -1;
    EXPECT_TRUE(Receive(err));
    EXPECT_EQ(packet_.Count(), static_cast<int32_t>(frame.size()));
    EXPECT_EQ(pump_.turns, 1);
    EXPECT_EQ(pump_.waits, 0);
}

// A reply that streams in without a pause (a byte always ready, the clock
// moving 1 ms per 100 bytes taken) never waits: the receive itself gives the
// event loop a turn every EventTurnMs, and an abort raised by an event ends
// it mid-reply within a turn or two.
TEST_F(IoDeviceTest, AStreamingReplyLetsEventsInEveryFewMilliseconds)
{
    // The clock moves only as bytes are read, so the port never runs dry and the receive never
    // waits; its event turns come from elapsed time alone. A 60,000-byte stream lasts about 600
    // ms, so the turn count must lie between 600 / (2 * EventTurnMs) and 600 / EventTurnMs + 1.
    constexpr uint32_t BytesPerMs = 100;
    constexpr uint32_t TurnMs = TzSSIoDevice::EventTurnMs;
    const std::vector<uint8_t> frame = SspFrame(std::vector<uint8_t>(60'000, 0x5A));
    const uint32_t streamMs = static_cast<uint32_t>(frame.size()) / BytesPerMs;
    size_t taken = 0;
    port_->onGetChar = [&] {
        if (++taken % BytesPerMs == 0)
            clock_.AdvanceMs(1);
    };

    port_->Queue(frame);
    TzCommError err = -1;
    EXPECT_TRUE(Receive(err));
    EXPECT_EQ(pump_.waits, 0);
    EXPECT_GE(pump_.turns, static_cast<int>(streamMs / (2 * TurnMs)));
    EXPECT_LE(pump_.turns, static_cast<int>(streamMs / TurnMs + 1));

    // An event aborts the second receive 100 ms in. By then at least 10,000 bytes must have been
    // read, and at most two further turns' worth beyond that.
    port_->Queue(frame);
    taken = 0;
    constexpr uint32_t AbortAfterMs = 100;
    pump_.After(AbortAfterMs, [this] { abort_.SetAborted(true); });
    EXPECT_FALSE(Receive(err));
    EXPECT_EQ(err, UserAbortError);
    EXPECT_GE(taken, AbortAfterMs * BytesPerMs);
    EXPECT_LE(taken, (AbortAfterMs + 2 * TurnMs) * BytesPerMs);
}

TEST_F(IoDeviceTest, LineErrorMappingByPortKind)
{
    // Codes 1 to 8 map to 1003 + code on both kinds, and every higher code maps to 1012. The
    // exception is USB, where a code from 4000 up is an OS error that passes through unchanged and
    // 4000 itself gives 0.
    const struct {
        uint16_t L;
        TzCommError serial, usb;
    } cases[] = {
        {0, 0, 0},          {1, 1004, 1004},    {2, 1005, 1005}, {3, 1006, 1006},    {4, 1007, 1007},
        {5, 1008, 1008},    {6, 1009, 1009},    {7, 1010, 1010}, {8, 1011, 1011},    {9, 1012, 1012},
        {1117, 1012, 1012}, {3999, 1012, 1012}, {4000, 1012, 0}, {4022, 1012, 4022},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.L);
        EXPECT_EQ(TzSSIoDevice::MapLineError(dtptSerial, c.L), c.serial);
        EXPECT_EQ(TzSSIoDevice::MapLineError(dtptUsbCom, c.L), c.usb);
    }
    port_->lineError = 4022; // errno 22 of the last call
    TzCommError err = 0;
    EXPECT_TRUE(io_.HasALineError(err));
    EXPECT_EQ(err, 4022);
}

TEST_F(IoDeviceTest, LineErrorEndsAReceive)
{
    // A line error ends the receive even though a good frame is waiting; code 3 maps to 1006,
    // UARTreceiverParityError.
    port_->lineError = 3;
    port_->Queue(AckFrame);
    TzCommError err = 0;
    EXPECT_FALSE(Receive(err));
    EXPECT_EQ(err, UARTreceiverParityError);
}

TEST_F(IoDeviceTest, SendStallEitherSideOfTheLimit)
{
    const uint32_t limit = ExpiryMs(StartMs, TzSSIoDevice::SendStallTimeOutTicks);
    for (const int32_t extra : {-1, +1}) {
        SCOPED_TRACE(extra);
        clock_.SetMs(StartMs);
        // With no room in the output queue the send stalls. Room appears 1 ms before or 1 ms after
        // the SendStallTimeOutTicks expiry.
        port_->outFree = 0;
        pump_.After(limit + extra, [this] { port_->outFree = 4096; });
        TzCommError err = -1;
        EXPECT_EQ(Send(AckFrame, err), extra < 0);
        EXPECT_EQ(err, extra < 0 ? NoCommError : SendPacketTimeOut);
        clock_.AdvanceMs(10'000);
        pump_.ProcessPendingEvents();
    }
}

TEST_F(IoDeviceTest, DrainWaitSucceedsWhileTheQueueMovesAndFailsWhenItSticks)
{
    // Each step is the queue length seen by one drain poll. The send succeeds while the length
    // keeps moving down to 0, even when one poll repeats 8.
    port_->drainSteps = {8, 8, 5, 2, 0};
    TzCommError err = -1;
    EXPECT_TRUE(Send(AckFrame, err));
    EXPECT_EQ(port_->written, AckFrame);

    // With the queue stuck at 3 the send must fail, and only after at least 5885 ms, 107 ticks of
    // 55 ms.
    port_->drainStuckAt = 3;
    const uint32_t before = clock_.NowMs();
    EXPECT_FALSE(Send(AckFrame, err));
    EXPECT_EQ(err, SendPacketTimeOut);
    EXPECT_GE(clock_.NowMs() - before, 108u * 55 - 55);
}

TEST_F(IoDeviceTest, MisuseRaises)
{
    EXPECT_THROW(
        {
            try {
                // SendPacket refuses a packet with no bytes, and the test checks its message
                // before rethrowing.
                TzSSPSendPacket empty;
                TzCommError err;
                io_.SendPacket(empty, err);
            } catch (const EzDTUIODeviceError& e) {
                EXPECT_STREQ(e.what(), "an empty packet was requested to be sent");
                throw;
            }
        },
        EzDTUIODeviceError);
    // Changing the number of an open port is refused. After Close, 201 is refused as invalid, and
    // the earlier 105 stays.
    try {
        io_.SetCommNo(7);
        FAIL();
    } catch (const EzDTUIODeviceError& e) {
        EXPECT_STREQ(e.what(), "Close Com Port before changing Comm Port Number");
    }
    io_.Close();
    try {
        io_.SetCommNo(201);
        FAIL();
    } catch (const EzDTUIODeviceError& e) {
        EXPECT_STREQ(e.what(), "Programming Error: Invalid Comm Port Number: 201");
    }
    EXPECT_EQ(io_.CommNo(), 105); // a refused number is not kept
    TzCommError err;
    // With the port closed, RecvPacket and Connected raise instead of returning an error code.
    EXPECT_THROW(io_.RecvPacket(packet_, err), EzDTUIODeviceError);
    EXPECT_THROW(io_.Connected(), EzDTUIODeviceError);

    // A device whose comm number was never set cannot open its port, even with a port factory in
    // place.
    TzSSIoDevice fresh{settings_};
    fresh.SetPortFactory([](TuDtuPortKindType) { return std::make_unique<ScriptedPort>(); });
    try {
        fresh.OpenCommPort();
        FAIL();
    } catch (const EzDTUIODeviceError& e) {
        EXPECT_STREQ(e.what(), "ComPort Number not Set");
    }
}

TEST_F(IoDeviceTest, SendFromAnEventDuringAReceiveIsRefused)
{
    // The event fires during the receive's wait, and its Send raises because the device is busy.
    // The exception leaves through Receive. Afterwards Communicating must be false again and
    // nothing may have reached the port.
    pump_.After(10, [this] {
        TzCommError err;
        Send(AckFrame, err);
    });
    TzCommError err;
    try {
        Receive(err);
        FAIL() << "no exception";
    } catch (const EzDTUIODeviceError& e) {
        EXPECT_STREQ(e.what(), "Operation : SendPacket not allowed reentrantly while sending or receiving");
    }
    EXPECT_FALSE(io_.Communicating());
    EXPECT_TRUE(port_->written.empty());
}

TEST_F(IoDeviceTest, CommandSpacingPausesAFullSpacingAfterRecentTraffic)
{
    TzCommError err = -1;
    // Nothing sent yet: no pause.
    EXPECT_TRUE(io_.InterCommandDelay(err));
    EXPECT_EQ(clock_.NowMs(), StartMs);
    // In the trace, pamt is cctr minus Lcrt, the milliseconds since the last traffic. With nothing
    // sent, Lcrt reads 999000, a full 1000 ms back, so no pause is made.
    EXPECT_TRUE(TraceHas("No Pausing before send  pamt : 1000 cctr : 1000000 Lcrt : 999000"));

    ASSERT_TRUE(Send(AckFrame, err));
    // Closing and reopening keeps the spacing.
    io_.Close();
    io_.OpenCommPort();
    clock_.AdvanceMs(900);
    EXPECT_TRUE(io_.InterCommandDelay(err));
    // The gap counts from the send at 1000000, so the reopen did not reset it.
    EXPECT_TRUE(TraceHas("Pausing before send  pamt : 900 cctr : 1000900 Lcrt : 1000000"));
    EXPECT_GT(clock_.NowMs(), StartMs + 900 + 1000); // a full second, not the 100 ms left

    // After 1000 more milliseconds the gap is no longer short, so there is no pause and the clock
    // does not move.
    clock_.AdvanceMs(1000);
    const uint32_t before = clock_.NowMs();
    EXPECT_TRUE(io_.InterCommandDelay(err));
    EXPECT_EQ(clock_.NowMs(), before);
}

TEST_F(IoDeviceTest, ShortenedSpacingAndAbortDuringThePause)
{
    // The shorter spacing is taken from the settings at once, and the pause after a send covers
    // the whole 50 ms.
    settings_.CommandSpacingMs = 50;
    TzCommError err = -1;
    ASSERT_TRUE(Send(AckFrame, err));
    EXPECT_TRUE(io_.InterCommandDelay(err));
    EXPECT_GT(clock_.NowMs(), StartMs + 50);

    ASSERT_TRUE(Send(AckFrame, err));
    // The abort comes 20 ms into the second pause and ends it with UserAbortError.
    pump_.After(20, [this] { abort_.SetAborted(true); });
    EXPECT_FALSE(io_.InterCommandDelay(err));
    EXPECT_EQ(err, UserAbortError);
}

TEST_F(IoDeviceTest, PauseSurvivesTheClockWrapping)
{
    // Starting 100 ms before the 32-bit millisecond clock wraps, a 500 ms pause must still
    // complete and leave the clock past the wrap, below 1000.
    clock_.SetMs(0xFFFFFFFFu - 100);
    TzCommError err = -1;
    EXPECT_TRUE(io_.PauseMilSec(500, err));
    EXPECT_EQ(err, NoCommError);
    EXPECT_LT(clock_.NowMs(), 1000u);
}

} // namespace
} // namespace krt
