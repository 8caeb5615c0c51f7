// The downloader simulator seen from a bare host: frames written and read
// directly on its pseudo-terminal, so that the simulator is checked on its
// own, independently of the link stack that is tested against it.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/HostileFiles.h"
#include "common/KrtSim.h"
#include "common/TempDir.h"
#include "link/Dtupackt.h"
#include "platform/ComPorts.h"
#include "platform/DurableFile.h"
#include "platform/UniqueFd.h"

namespace krt::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// Copies a packet's formatted bytes into a vector, so frames compare with EXPECT_EQ and gtest can
// print them when they differ.
Bytes PacketBytes(const TzPacket& p)
{
    auto b = p.Packet().Bytes();
    return Bytes(b.begin(), b.end());
}

// Upper-case hex with two digits per byte, high nibble first: {0x01, 0xAB} gives "01AB".
// Transcript "hex" fields are matched against this form.
std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A command frame laid out as the host's protocol engine lays it out.
Bytes CommandFrame(uint8_t dev, uint8_t seq, uint8_t wnd, const std::string& text = "")
{
    // Devices 3, 4 and 5 carry a wand dataset, and only device 4 adds a data dataset after it. So
    // device 5 gets one dataset, device 4 two, and device 1 none.
    const bool wandDataset = dev == 3 || dev == 4 || dev == 5;
    const bool dataDataset = dev == 4;
    // The data packet is filled before the frame because its DataCount goes into the wand dataset,
    // which comes first in the frame.
    TzUDPSendPacket data;
    if (dataDataset) {
        data.AddByteToSendData(wnd);
        data.AddStrToSendData(text);
    }
    // Zero whenever no data dataset follows, so the wand dataset never announces bytes that are
    // not sent.
    const uint8_t dataCount = dataDataset ? static_cast<uint8_t>(data.DataCount()) : 0;
    TzSSPSendPacket frame;
    // Nine header bytes: device, sequence, wand command, then fixed zeros with a 1 at the fifth
    // byte for device 1 only. The last byte is the dataset count, 0 to 2.
    for (uint8_t b : {dev, seq, wnd, uint8_t(0), uint8_t(dev == 1 ? 1 : 0), uint8_t(0), uint8_t(0), uint8_t(0),
                      uint8_t(wandDataset + dataDataset)})
        frame.AddByteToSendData(b);
    // Each dataset is formatted on its own and then appended whole. That keeps its own framing
    // inside the outer frame.
    if (wandDataset) {
        TzUDPSendPacket w;
        w.AddStrToSendData(std::string("QWB\xB3"
                                       "7"));
        for (uint8_t b : {wnd, dataCount, uint8_t(0), uint8_t(0)})
            w.AddByteToSendData(b);
        w.FormatToSend();
        frame.AddPacketBufferToSendData(w);
    }
    if (dataDataset) {
        data.FormatToSend();
        frame.AddPacketBufferToSendData(data);
    }
    // Formatted last, after every byte and dataset has been added to it.
    frame.FormatToSend();
    return PacketBytes(frame);
}

// The expected acknowledgement frame for one device and sequence. Tests compare received bytes
// with it for equality, so it has to match the simulator's frame byte for byte. StopMidFrame takes
// it to be eight bytes long.
Bytes AckNak(bool ack, uint8_t dev, uint8_t seq)
{
    TzSSPSendPacket p;
    ack ? p.MakeAck(dev, seq) : p.MakeNak(dev, seq);
    return PacketBytes(p);
}

// The host end of the line, with nothing of the link stack but the framing.
class RawHost {
public:
    // Non-blocking, so a read on an empty line returns at once and the waiting is left to poll.
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. Raw mode
    // stops echo and line editing from altering frame bytes.
    explicit RawHost(const std::string& device)
        : fd_(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (!fd_)
            throw std::runtime_error("cannot open " + device);
        termios tio{};
        tcgetattr(fd_.Get(), &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_.Get(), TCSANOW, &tio);
    }

    // The whole frame must go out in one write. A failed ASSERT here ends only Send, not the
    // calling test.
    void Send(const Bytes& bytes) { ASSERT_EQ(::write(fd_.Get(), bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // One frame, or nullopt after timeoutMs; `error` gets the receive
    // packet's error number (1002 for a bad CRC).
    std::optional<Bytes> ReadFrame(int timeoutMs, bool multi = false, int* error = nullptr)
    {
        // Bytes are taken one at a time so no byte of a following frame is consumed. The
        // multi-data setting is what lets device 1 replies, with bytes beyond their length header,
        // be read whole.
        TzSSPRecvPacket rx;
        rx.SetMultiDataPacket(multi);
        // One deadline covers the whole frame, not each byte. A frame that trickles in slower than
        // timeoutMs in total gives nullopt.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!rx.PacketComplete()) {
            uint8_t b;
            // With O_NONBLOCK an empty line makes read fail instead of block, and control falls
            // through to poll.
            if (::read(fd_.Get(), &b, 1) == 1) {
                rx.AddByteToRecvData(b);
                continue;
            }
            if (!WaitReadable(deadline))
                return std::nullopt;
        }
        // The error number is reported even for a frame with a bad CRC. The frame's bytes are
        // still returned, as the CRC fault test relies on.
        if (error)
            *error = rx.ErrorNo();
        return PacketBytes(rx);
    }

    // Everything that arrives within ms.
    Bytes ReadFor(int ms)
    {
        // Drains everything already buffered, then polls again until the deadline passes. The
        // result may hold several frames or a cut-off one.
        Bytes out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        do {
            uint8_t buf[512];
            ssize_t n;
            while ((n = ::read(fd_.Get(), buf, sizeof buf)) > 0)
                out.insert(out.end(), buf, buf + n);
        } while (WaitReadable(deadline));
        return out;
    }

    // Sends a command, expects the ACK, returns the reply and acknowledges it.
    Bytes Exchange(uint8_t dev, uint8_t seq, uint8_t wnd, const std::string& text = "")
    {
        // The ACK must carry the command's own device and sequence. Device 1 replies are read in
        // multi-data mode. The reply is acknowledged even when it never came, and a missing reply
        // returns an empty vector.
        Send(CommandFrame(dev, seq, wnd, text));
        auto ack = ReadFrame(2000);
        EXPECT_EQ(ack, AckNak(true, dev, seq)) << "command " << int(wnd);
        auto reply = ReadFrame(2000, dev == 1);
        EXPECT_TRUE(reply) << "no reply to command " << int(wnd);
        Send(AckNak(true, dev, seq));
        return reply.value_or(Bytes{});
    }

private:
    // Remaining time is recomputed on each call, so repeated waits never overrun the caller's
    // deadline. It returns false once the deadline has passed or poll reports nothing.
    bool WaitReadable(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd_.Get(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(left)) > 0;
    }

    UniqueFd fd_;
};

// Reply layout: 2 length bytes, device command, sequence, wand command,
// embedded error, flags, datasets.
constexpr size_t ReplyError = 5;
// Datasets start at offset 7. Each begins with a length byte that counts the bytes after it: the
// status dataset is 44 bytes with length byte 43.
constexpr size_t ReplyFlags = 6;
constexpr size_t ReplyDataset = 7;

// Little-endian. Bytes 01 02 03 04 give 0x04030201. The top byte is widened to uint32_t before the
// shift by 24 so it never shifts into int's sign bit.
uint32_t Le32(const Bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t Le16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// Raw bytes, padding included, so a short button text compares with its trailing spaces.
std::string Text(const Bytes& b, size_t at, size_t n)
{
    return std::string(b.begin() + at, b.begin() + at + n);
}

// 2024-03-15 10:00:00 as wand seconds.
constexpr uint32_t March15At10 = 1710496800;

// One host session in sequence order 1 to 11. Each step checks a reply field or a state change
// left by an earlier step.
TEST(KrtSimDownloadPath, AnswersEveryCommandAndKeepsTheWandsState)
{
    TempDir dir;
    // The last argument is the port number, the same number FindComPort looks up in the port test.
    KrtSim sim(R"({"downloader": {"type": 2, "hardwareId": "HW0042", "version": "2.040"},
                 "wand": {"name": "A", "clock": "2024-03-15 10:00:00", "version": "1.040", "memorySize": 500,
                          "records": [{"time": "2024-03-15 08:00:00", "button": "GATE"},
                                      {"time": "2024-03-15 08:05:00", "rom": "01112233445566"},
                                      {"time": "2024-03-15 08:10:00", "button": "DOOR"}]}})",
               dir.str(), 5);
    RawHost host(sim.DevicePath());

    // The downloader dataset's length byte 21 means 22 bytes, which is why offset +21, the
    // session-end byte, is still inside it.
    const Bytes dtu = host.Exchange(5, 1, 150);
    EXPECT_EQ(dtu[ReplyFlags], 1);
    EXPECT_EQ(dtu[ReplyDataset], 21) << "status length byte";
    EXPECT_EQ(dtu[ReplyDataset + 1], 2) << "type";
    EXPECT_EQ(Text(dtu, ReplyDataset + 2, 6), "HW0042");
    EXPECT_EQ(Text(dtu, ReplyDataset + 16, 5), "2.040");
    EXPECT_EQ(dtu[ReplyDataset + 21], 0) << "no session end yet";

    // 53 bytes: 7 header bytes, the 44-byte status dataset and 2 trailing bytes. Start pointer 0
    // and end pointer 3 span the three scenario records.
    const Bytes status = host.Exchange(5, 2, 255);
    ASSERT_EQ(status.size(), 7u + 44 + 2);
    EXPECT_EQ(status[ReplyDataset], 43);
    EXPECT_EQ(Le32(status, ReplyDataset + 15), March15At10);
    EXPECT_EQ(Le16(status, ReplyDataset + 35), 0) << "start pointer";
    EXPECT_EQ(Le16(status, ReplyDataset + 37), 3) << "end pointer";
    EXPECT_EQ(Text(status, ReplyDataset + 39, 5), "1.040");

    // The memory size read back is the scenario's memorySize of 500.
    const Bytes stats = host.Exchange(5, 3, 244);
    ASSERT_EQ(stats.size(), 7u + 25 + 2);
    EXPECT_EQ(Le16(stats, ReplyDataset + 22), 500) << "memory size";

    // The record read: status, statistics and records, and two bytes beyond
    // what the length header counts.
    const Bytes data = host.Exchange(1, 4, 11);
    // The record reply's length header leaves out 6 bytes of the frame, where other replies leave
    // out 4 (53 bytes against a 43-byte dataset plus 6 header bytes).
    ASSERT_GT(data.size(), 8u);
    EXPECT_EQ(data.size(), Le16(data, 0) + 6u);
    EXPECT_EQ(data[ReplyFlags], 7);
    // Records follow the 44-byte status and 25-byte statistics datasets: 7 + 44 + 25 = 76. A
    // 16-bit record count comes first, then records of 21 bytes each.
    const size_t records = ReplyDataset + 44 + 25;
    ASSERT_EQ(Le16(data, records), 3);
    // The first record's time field sits 7200 seconds, two hours, before the wand clock.
    EXPECT_EQ(Le32(data, records + 2), March15At10 - 7200);
    EXPECT_EQ(Text(data, records + 6, 12), "GATE        ");
    // The second record starts 21 bytes after the first. Its seven ROM bytes sit at +4 to +10, and
    // byte +16 carries the flag that marks it as a ROM identifier.
    EXPECT_EQ(data[records + 2 + 21 + 16], 4) << "ROM identifier flag";
    EXPECT_EQ(Hex(Bytes(data.begin() + records + 2 + 21 + 4, data.begin() + records + 2 + 21 + 11)), "01112233445566");

    // Device 3 command 247 is the one logged as wandCleared. After it the start pointer equals the
    // end pointer (3), so no unread records remain.
    EXPECT_EQ(host.Exchange(3, 5, 247)[ReplyFlags], 0);
    const Bytes afterClear = host.Exchange(5, 6, 255);
    EXPECT_EQ(Le16(afterClear, ReplyDataset + 35), 3) << "start pointer moved to the end";

    // Command 13's text 235958 supplies the 23:59:58 added to the day that command 14 set. The
    // two-second tolerance allows for the clock running during the exchanges.
    EXPECT_EQ(host.Exchange(4, 7, 14, "121525")[ReplyError], 0);
    EXPECT_EQ(host.Exchange(4, 8, 13, "235958")[ReplyError], 0);
    const Bytes clock = host.Exchange(5, 9, 255);
    const uint32_t december15 = 1765756800; // 2025-12-15 00:00:00
    EXPECT_NEAR(double(Le32(clock, ReplyDataset + 15)), double(december15 + 23 * 3600 + 59 * 60 + 58), 2.0);

    // After command 161 the downloader's session-end byte reads 2 instead of 0.
    host.Exchange(3, 10, 161);
    EXPECT_EQ(host.Exchange(5, 11, 150)[ReplyDataset + 21], 2) << "session end latched";

    // Only the four events that record a state change are kept, and clock settings carry their
    // text. The expected order is the order of the commands that caused them.
    std::vector<std::string> order;
    for (const json& e : sim.Transcript()) {
        const std::string name = e.value("event", "");
        if (name == "wandCleared" || name == "clockSet" || name == "endSession" || name == "download")
            order.push_back(name + (e.contains("text") ? ":" + e["text"].get<std::string>() : ""));
    }
    EXPECT_THAT(order,
                ::testing::ElementsAre("download", "wandCleared", "clockSet:121525", "clockSet:235958", "endSession"));
}

// A fault on one command occurrence and what the bare host sees of it.
struct FaultCase {
    // Used as the test name, so it must be unique and made of letters, digits or underscores.
    const char* name;
    // Spliced verbatim into the scenario's "faults" array.
    const char* fault; // one entry of "faults"
    uint8_t dev;
    uint8_t wnd;
    // Runs after the command with sequence 1 has been sent and reads whatever the fault leaves on
    // the line.
    std::function<void(RawHost&, KrtSim&)> check;
};

// Lets gtest print a parameter by its name; FaultCase holds a std::function that gtest could not
// print otherwise.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

void ExpectAck(RawHost& host, uint8_t dev, uint8_t seq)
{
    EXPECT_EQ(host.ReadFrame(1000), AckNak(true, dev, seq));
}

// Each check has a short time budget. A silent case passes only if nothing, or nothing beyond the
// ACK, arrives within 300 ms.
const FaultCase FaultCases[] = {
    {"NakTheCommand", R"({"command": 255, "action": "nak"})", 5, 255,
     [](RawHost& host, KrtSim&) { EXPECT_EQ(host.ReadFrame(1000), AckNak(false, 5, 1)); }},
    {"SilenceAtTheAck", R"({"command": 255, "action": "silence"})", 5, 255,
     [](RawHost& host, KrtSim&) { EXPECT_TRUE(host.ReadFor(300).empty()); }},
    {"SilenceAfterTheAck", R"({"command": 255, "action": "silence", "stage": "reply"})", 5, 255,
     [](RawHost& host, KrtSim&) { EXPECT_EQ(host.ReadFor(300), AckNak(true, 5, 1)); }},
    {"EmbeddedErrorLeavesTheWandAlone", R"({"command": 247, "action": "embeddedError", "value": 101})", 3, 247,
     [](RawHost& host, KrtSim& sim) {
         // Error 101 goes into the reply's embedded error byte, and the clear itself is skipped,
         // so no wandCleared event is logged.
         ExpectAck(host, 3, 1);
         auto reply = host.ReadFrame(1000);
         ASSERT_TRUE(reply);
         EXPECT_EQ((*reply)[ReplyError], 101);
         EXPECT_TRUE(sim.Events("wandCleared").empty());
     }},
    {"NoWand", R"({"command": 255, "action": "noWand"})", 5, 255,
     [](RawHost& host, KrtSim&) {
         ExpectAck(host, 5, 1);
         auto reply = host.ReadFrame(1000);
         ASSERT_TRUE(reply);
         // 200 is also what the timeline tests read while no wand is placed.
         EXPECT_EQ((*reply)[ReplyError], 200);
     }},
    {"WrongSequenceInTheReply", R"({"command": 255, "action": "wrongSequence"})", 5, 255,
     [](RawHost& host, KrtSim&) {
         ExpectAck(host, 5, 1);
         auto reply = host.ReadFrame(1000);
         ASSERT_TRUE(reply);
         // Byte 3 is the reply's sequence, here 2 where the command used 1.
         EXPECT_EQ((*reply)[3], 2);
     }},
    {"WrongSequenceInTheAck", R"({"command": 255, "action": "wrongSequence", "stage": "ack"})", 5, 255,
     [](RawHost& host, KrtSim&) { EXPECT_EQ(host.ReadFrame(1000), AckNak(true, 5, 2)); }},
    {"FlagsByteTwo", R"({"command": 150, "action": "flags"})", 5, 150,
     [](RawHost& host, KrtSim&) {
         ExpectAck(host, 5, 1);
         auto reply = host.ReadFrame(1000);
         ASSERT_TRUE(reply);
         EXPECT_EQ((*reply)[ReplyFlags], 2);
     }},
    {"StopMidFrame", R"({"command": 255, "action": "stopMidFrame", "bytes": 5})", 5, 255,
     [](RawHost& host, KrtSim&) {
         const Bytes got = host.ReadFor(400);
         // Exactly the 8-byte ACK and then 5 bytes of the reply. Nothing more arrives within 400
         // ms.
         ASSERT_EQ(got.size(), 8u + 5u);
         EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), AckNak(true, 5, 1));
     }},
    {"MultiDatasetReplyKeepsItsExtraBytesUnderFaults", R"({"command": 11, "action": "noWand"})", 1, 11,
     [](RawHost& host, KrtSim&) {
         ExpectAck(host, 1, 1);
         int error = 0;
         auto reply = host.ReadFrame(1000, true, &error);
         ASSERT_TRUE(reply);
         // A device 1 reply under a fault still parses without error in multi-data mode, so its
         // extra bytes are kept.
         EXPECT_EQ(error, 0);
         EXPECT_EQ((*reply)[ReplyError], 200);
     }},
};

class KrtSimFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(KrtSimFault, ShowsOnTheLine)
{
    const FaultCase& c = GetParam();
    TempDir dir;
    // A wand with two generated records, so commands that need a wand get one unless the fault
    // says otherwise.
    KrtSim sim(std::string(R"({"wand": {"records": {"count": 2}}, "faults": [)") + c.fault + "]}", dir.str(), 3);
    RawHost host(sim.DevicePath());
    host.Send(CommandFrame(c.dev, 1, c.wnd));
    c.check(host, sim);
}

INSTANTIATE_TEST_SUITE_P(Cases, KrtSimFault, ::testing::ValuesIn(FaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KrtSimFaults, CorruptReplyIsSentAgainOnNakUntilItsCountIsUsedUp)
{
    TempDir dir;
    // A reply counted as corrupt is resent after each NAK, and the count goes down with each send.
    KrtSim sim(R"({"wand": {}, "faults": [{"command": 255, "action": "corruptReplyCrc", "times": 2}]})", dir.str(), 3);
    RawHost host(sim.DevicePath());
    host.Send(CommandFrame(5, 1, 255));
    ExpectAck(host, 5, 1);
    // Two sends with CRC error 1002, each answered by a NAK with the same device and sequence,
    // then a clean third send. The clean reply is not acknowledged; the test ends there.
    for (int expectedError : {1002, 1002, 0}) {
        int error = -1;
        ASSERT_TRUE(host.ReadFrame(1000, false, &error));
        EXPECT_EQ(error, expectedError);
        if (expectedError != 0)
            host.Send(AckNak(false, 5, 1));
    }
}

TEST(KrtSimFaults, OccurrencesCountPerMatchingCommandFrame)
{
    TempDir dir;
    // "from": 2 with "count": 2 selects the second and third matching 255 frames. The command-150
    // exchanges in between do not count.
    KrtSim sim(R"({"wand": {}, "faults": [{"command": 255, "from": 2, "count": 2, "action": "nak"}]})", dir.str(), 3);
    RawHost host(sim.DevicePath());
    // Per pass, seq goes odd for command 150 and even for command 255. The NAKs fall on sequences
    // 4 and 6.
    const bool expectNak[] = {false, true, true, false};
    uint8_t seq = 0;
    for (bool nak : expectNak) {
        ++seq;
        host.Exchange(5, seq, 150); // never matches the fault
        ++seq;
        host.Send(CommandFrame(5, seq, 255));
        EXPECT_EQ(host.ReadFrame(1000), AckNak(!nak, 5, seq)) << "sequence " << int(seq);
        // After a NAK no reply follows, so the host moves straight on to the next command.
        if (!nak) {
            ASSERT_TRUE(host.ReadFrame(1000));
            host.Send(AckNak(true, 5, seq));
        }
    }
}

// Delays and mid-frame pauses, each measured on both sides of its length.
TEST(KrtSimFaults, DelayAndPauseHoldTheFrameForTheirTime)
{
    TempDir dir;
    KrtSim sim(R"({"wand": {}, "faults": [
                  {"command": 255, "action": "delay", "stage": "ack", "ms": 600},
                  {"command": 244, "action": "pauseMidFrame", "bytes": 3, "ms": 600}]})",
               dir.str(), 3);
    RawHost host(sim.DevicePath());
    host.Send(CommandFrame(5, 1, 255));
    // The 600 ms ACK delay shows as 400 ms of silence, then the ACK within the next 600 ms.
    EXPECT_TRUE(host.ReadFor(400).empty());
    EXPECT_EQ(host.ReadFrame(600), AckNak(true, 5, 1));
    ASSERT_TRUE(host.ReadFrame(1000));
    host.Send(AckNak(true, 5, 1));

    host.Send(CommandFrame(5, 2, 244));
    ExpectAck(host, 5, 2);
    // The statistics reply is 34 bytes (7 + 25 + 2). Its first 3 bytes come before the 600 ms
    // pause and the other 31 after it.
    EXPECT_EQ(host.ReadFor(400).size(), 3u);
    EXPECT_GT(host.ReadFor(600).size(), 20u);
}

TEST(KrtSimTimeline, WandArrivesByTimeAndLeavesAfterItsClear)
{
    TempDir dir;
    // No wand exists until 300 ms. The wand is removed after the first clear.
    KrtSim sim(R"({"timeline": [{"atMs": 300, "place": "late"}, {"afterClears": 1, "remove": true}],
                 "wands": {"late": {"records": {"count": 4}}}})",
               dir.str(), 4);
    RawHost host(sim.DevicePath());
    EXPECT_EQ(host.Exchange(5, 1, 255)[ReplyError], 200);
    // Waits for the timed placement itself instead of sleeping a fixed time.
    ASSERT_TRUE(sim.WaitFor(KrtSim::Event("wandPlaced"), 3000));
    EXPECT_EQ(host.Exchange(5, 2, 255)[ReplyError], 0);
    EXPECT_EQ(host.Exchange(3, 3, 247)[ReplyError], 0);
    // The removal has taken effect by the next command, which again finds no wand.
    EXPECT_EQ(host.Exchange(5, 4, 255)[ReplyError], 200);
    ASSERT_EQ(sim.Events("wandRemoved").size(), 1u);
    // The clear event records how many records the wand held when it was cleared: all 4 generated
    // ones.
    EXPECT_EQ(sim.Events("wandCleared")[0]["records"], 4);
}

// A repeated event fires once more each time its count grows: after every
// clear the wand goes and a fresh one comes, three times, and no more.
TEST(KrtSimTimeline, RepeatedEventsGiveAFreshWandAfterEveryClear)
{
    TempDir dir;
    KrtSim sim(R"({"wand": {"name": "W", "records": {"count": 2}},
                 "wands": {"W": {"records": {"count": 2}}},
                 "timeline": [{"afterClears": 1, "repeat": 3, "remove": true},
                              {"afterClears": 1, "repeat": 3, "place": "W"}]})",
               dir.str(), 4);
    RawHost host(sim.DevicePath());
    // Trace: clears 1 to 3 each empty a wand with 2 records, and after each one the wand is
    // removed and a fresh W placed. Clear 4 empties the third fresh wand and triggers nothing.
    // Clear 5 finds that same wand empty.
    for (uint8_t clear = 1; clear <= 5; ++clear) {
        EXPECT_EQ(host.Exchange(3, clear, 247)[ReplyError], 0) << int(clear);
    }
    const auto cleared = sim.Events("wandCleared");
    ASSERT_EQ(cleared.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cleared[i]["records"], i <= 3 ? 2 : 0) << i;
    EXPECT_EQ(sim.Events("wandRemoved").size(), 3u);
    // The initial wand counts as a placement, so 1 + 3 = 4 placements against 3 removals.
    EXPECT_EQ(sim.Events("wandPlaced").size(), 4u);
}

// The wand's content as placed and as left at the end, record by record.
TEST(KrtSimTimeline, WandContentIsWrittenWhenPlacedAndAtTheEnd)
{
    TempDir dir;
    KrtSim sim(R"({"wand": {"name": "A", "records": [{"time": "2024-03-15 08:00:00", "button": "MAIN GATE"},
                                                  {"time": "2024-03-15 08:05:12", "rom": "01112233445566"}]}})",
               dir.str(), 4);
    // Terminate returns the exit status, and 0 means a normal end. The wand content is logged once
    // at placement and once at exit, hence two entries.
    ASSERT_EQ(sim.Terminate(), 0);
    const auto content = sim.Events("wandContent");
    ASSERT_EQ(content.size(), 2u);
    for (const json& c : content) {
        EXPECT_EQ(c["wand"], "A");
        ASSERT_EQ(c["records"].size(), 2u);
        EXPECT_EQ(c["records"][0]["time"], "2024-03-15 08:00:00");
        EXPECT_EQ(c["records"][0]["text"], "MAIN GATE");
        // 42 hex digits are 21 bytes, the record size seen in the record-read reply.
        EXPECT_EQ(c["records"][0]["hex"].get<std::string>().size(), 42u);
        EXPECT_FALSE(c["records"][1].contains("text")) << "a ROM id is no text";
    }
    EXPECT_EQ(sim.Transcript().back()["event"], "exit");
}

// A pseudo-terminal has no baud rate; the simulator gives it one.
TEST(KrtSimPacing, ReplyTakesItsTimeOnTheLine)
{
    struct Row {
        bool pace;
        double lowRatio, highRatio; // measured time / (bytes / line rate)
    };
    // At 9600 baud a byte takes ten bit times, giving 960 bytes per second. A paced reply must
    // take 0.95 to 1.10 times its line time, and an unpaced one under a tenth of it.
    for (const Row row : {Row{true, 0.95, 1.10}, Row{false, 0.0, 0.10}}) {
        TempDir dir;
        KrtSim::Options options;
        options.pace = row.pace;
        options.baud = 9600;
        KrtSim sim(R"({"wand": {"records": {"count": 80}}})", dir.str(), 6, options);
        RawHost host(sim.DevicePath());
        // Timing starts before the command is sent, so it also covers the ACK and the simulator's
        // latency.
        const auto start = Clock::now();
        host.Send(CommandFrame(1, 1, 11));
        ASSERT_TRUE(host.ReadFrame(2000));
        auto reply = host.ReadFrame(10000, true);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ASSERT_TRUE(reply);
        // The line time counts the 8-byte ACK with the reply. For example a 1800-byte reply gives
        // (8 + 1800) / 960, about 1.88 s.
        const double lineSeconds = double(8 + reply->size()) / 960.0;
        EXPECT_GE(seconds / lineSeconds, row.lowRatio) << (row.pace ? "paced" : "unpaced");
        EXPECT_LE(seconds / lineSeconds, row.highRatio) << (row.pace ? "paced" : "unpaced");
    }
}

TEST(KrtSimPacing, NewCommandCutsOffAnUnfinishedReply)
{
    TempDir dir;
    KrtSim::Options options;
    options.pace = true;
    options.baud = 9600;
    KrtSim sim(R"({"wand": {"records": {"count": 80}}})", dir.str(), 6, options);
    RawHost host(sim.DevicePath());
    host.Send(CommandFrame(1, 1, 11)); // about two seconds of reply at 960 bytes per second
    // About 288 bytes of the old reply arrive in the first 300 ms. The reply is never acknowledged
    // before the next command cuts in.
    const Bytes started = host.ReadFor(300);
    host.Send(CommandFrame(5, 2, 150));
    const Bytes rest = host.ReadFor(500);
    const Bytes ack2 = AckNak(true, 5, 2);
    // The new ACK plus at least 30 more bytes shows the new command was served within 500 ms. A
    // total under 600 bytes shows the roughly 1900-byte old reply was not finished.
    ASSERT_GE(rest.size(), ack2.size() + 30);
    EXPECT_LT(started.size() + rest.size(), 600u) << "the old reply was not sent to the end";
    EXPECT_NE(std::search(rest.begin(), rest.end(), ack2.begin(), ack2.end()), rest.end());
    // The cut-off reply shows in the transcript as exactly one txDropped event.
    EXPECT_EQ(sim.Events("txDropped").size(), 1u);
}

TEST(KrtSimPort, EntersItsPortAndRecordsEveryFrameAcrossReopens)
{
    TempDir dir;
    KrtSim::Options options;
    options.usb = true;
    auto sim = std::make_unique<KrtSim>(R"({"wand": {}})", dir.str(), 7, options);
    // With the usb option the simulator enters its device in the port list under the home
    // directory, with the cp210x driver.
    auto entry = FindComPort(dir.str(), 7);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->device, sim->DevicePath());
    EXPECT_EQ(entry->driver, "cp210x");

    Bytes reply1;
    {
        // The inner scope closes the host's descriptor before reopening, so the second exchange
        // shows the simulator survives the close.
        RawHost host(sim->DevicePath());
        reply1 = host.Exchange(5, 1, 150);
    }
    RawHost again(sim->DevicePath()); // the port closed and opened again
    const Bytes reply2 = again.Exchange(5, 2, 150);
    // The host's final ACKs reach the transcript asynchronously. Waiting for both makes the
    // transcript complete before it is read.
    ASSERT_TRUE(sim->WaitFor([](const json& e) { return e["event"] == "rx" && e["kind"] == "ack"; }, 10000));
    ASSERT_TRUE(
        sim->WaitFor([&](const json& e) { return e["event"] == "rx" && e["hex"] == Hex(AckNak(true, 5, 2)); }, 10000));

    std::vector<std::string> frames;
    for (const json& e : sim->Transcript())
        if (e["event"] == "rx" || e["event"] == "tx")
            frames.push_back(e["event"].get<std::string>() + " " + e["hex"].get<std::string>());
    // Each frame is logged whole and in line order, for received and sent frames alike, across the
    // reopen.
    EXPECT_THAT(frames, ::testing::ElementsAre("rx " + Hex(CommandFrame(5, 1, 150)), "tx " + Hex(AckNak(true, 5, 1)),
                                               "tx " + Hex(reply1), "rx " + Hex(AckNak(true, 5, 1)),
                                               "rx " + Hex(CommandFrame(5, 2, 150)), "tx " + Hex(AckNak(true, 5, 2)),
                                               "tx " + Hex(reply2), "rx " + Hex(AckNak(true, 5, 2))));

    EXPECT_EQ(sim->Terminate(), 0);
    // The port entry is removed when the simulator exits.
    EXPECT_FALSE(FindComPort(dir.str(), 7)) << "entry removed on exit";
}

TEST(KrtSimScenario, EndsWhenTheTimelineSaysSo)
{
    TempDir dir;
    // A timeline end at 100 ms stops the simulator with exit status 0, without any host
    // connecting.
    KrtSim sim(R"({"timeline": [{"atMs": 100, "end": true}]})", dir.str(), 8);
    ASSERT_TRUE(sim.WaitFor(KrtSim::Event("exit"), 3000));
    EXPECT_EQ(sim.Terminate(), 0);
    EXPECT_FALSE(FindComPort(dir.str(), 8));
}

TEST(KrtSimScenario, RefusesABadScenarioWithItsReason)
{
    struct Row {
        const char* scenario;
        const char* reason;
    };
    // HasSubstr matches any part of the message, so each row gives only the distinctive part of
    // its reason.
    const Row rows[] = {
        {R"({"wand": {"verison": "1.040"}})", "wand.verison: unknown key"},
        {R"({"wand": {"version": "1.0400"}})", "wand.version: at most 5 characters"},
        {R"({"wand": {"clock": "2024-13-01 00:00:00"}})", "wand.clock: expected \"YYYY-MM-DD hh:mm:ss\""},
        {R"({"wand": {"records": [{"time": 0, "button": "A", "rom": "01112233445566"}]}})", "exactly one of"},
        {R"({"wand": {"records": {"count": 4000}}})", "do not fit one reply"},
        {R"({"wand": {"idOnly": true, "records": [{"time": 0, "rom": "01112233445566"}]}})", "12 hexadecimal digits"},
        {R"({"faults": [{"command": 255, "action": "explode"}]})", "faults[0].action: unknown fault"},
        {R"({"faults": [{"command": 256, "action": "nak"}]})", "faults[0].command: out of range"},
        {R"({"timeline": [{"atMs": 5, "place": "ghost"}]})", "no wand named \"ghost\""},
        {R"({"timeline": [{"atMs": 5, "afterClears": 1, "remove": true}]})", "exactly one of atMs"},
        {R"({"downloader": {"type": 2, "modemDialStr": "ATD"}})", "modem strings belong"},
        {R"({"wand": )", "is not valid JSON"},
        {R"({"button": {"rom": "0811"}})", "button.rom: expected 16 hexadecimal digits"},
        {R"({"button": {"rom": "0811223344556677", "ram": "A", "ramHex": "41"}})", "not both"},
        {R"({"timeline": [{"atMs": 5, "placeButton": "ghost"}]})", "no button named \"ghost\""},
        {R"({"timeline": [{"atMs": 5, "removeButton": true, "remove": true}]})", "exactly one of place"},
        {R"({"modem": {"dialResult": "HELLO"}})", "modem.dialResult: expected CONNECT"},
        {R"({"modem": {"ringAtMs": 5, "calls": [{"atMs": 9}]}})", "either calls or ringAtMs"},
        {R"({"modem": {"calls": [{"atMs": 900}, {"atMs": 100}]}})",
         "modem.calls[1].atMs: calls are listed in time order"},
        {R"({"modem": {"calls": [{"atMs": 9, "rings": 0}]}})",
         "modem.calls[0]: atMs must not be negative, rings at least 1"},
        {R"({"timeline": [{"atMs": 5, "repeat": 2, "end": true}]})", "timeline[0].repeat: belongs to afterDownloads"},
        {R"({"timeline": [{"afterClears": 1, "repeat": 0, "remove": true}]})",
         "timeline[0].repeat: must be at least 1"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        WriteFile(dir / "s.json", row.scenario);
        // Runs the simulator as a process with a 5 s limit. Exit status 2 marks a refused
        // scenario.
        const KrtSimRun run =
            RunKrtSimToCompletion({"--scenario", (dir / "s.json").string(), "--home", dir.str(), "--com", "9"}, 5000);
        EXPECT_EQ(run.exitStatus, 2) << row.scenario;
        EXPECT_THAT(run.errorOutput, HasSubstr(row.reason)) << row.scenario;
        // Refused before serving, so no port entry is ever left behind.
        EXPECT_FALSE(FindComPort(dir.str(), 9)) << "no entry for a simulator that never served";
    }
}

// A scenario path that leads to a FIFO (which once blocked the start for
// good), /dev/zero, a directory or a file over the cap: refused at once.
TEST(KrtSimScenario, ScenarioThatIsNoRegularFileIsRefusedAtOnce)
{
    // Numbers each hostile path so every message names a distinct file.
    int n = 0;
    for (const testing::HostileFile& hostile : testing::HostileFiles()) {
        TempDir dir;
        const std::string path = (dir / ("s" + std::to_string(n++) + ".json")).string();
        hostile.make(path);
        const KrtSimRun run = RunKrtSimToCompletion({"--scenario", path, "--home", dir.str(), "--com", "9"}, 5000);
        EXPECT_EQ(run.exitStatus, 2) << hostile.kind;
        // The reason text depends on the size cap, so it is taken from the hostile file helper
        // with kMaxScenarioFileBytes.
        EXPECT_THAT(run.errorOutput,
                    HasSubstr("scenario: cannot read " + path + ": " + hostile.reason(kMaxScenarioFileBytes)))
            << hostile.kind;
    }
}

TEST(KrtSimScenario, ExampleScenariosAreServed)
{
    // Found relative to the test source directory. Every file there must be a scenario that starts
    // and answers command 150 without an embedded error.
    const std::filesystem::path examples = std::filesystem::path(KRT_TEST_SOURCE_DIR) / "../../tools/krtsim/scenarios";
    int served = 0;
    for (const auto& file : std::filesystem::directory_iterator(examples)) {
        TempDir dir;
        KrtSim sim(ReadFile(file.path()), dir.str(), 5);
        RawHost host(sim.DevicePath());
        EXPECT_EQ(host.Exchange(5, 1, 150)[ReplyError], 0) << file.path();
        ++served;
    }
    // At least three files are required, so an empty or wrong directory cannot pass.
    EXPECT_GE(served, 3);
}

TEST(KrtSimScenario, RefusesBadOptionsInOneLine)
{
    TempDir dir;
    // The scenario x.json does not exist, yet each expected reason is about the options. This
    // shows the options are checked before the scenario is read.
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--home", dir.str(), "--com", "3"}, "--scenario, --home and --com are required"},
        {{"--scenario", "x.json", "--home", dir.str(), "--com", "100"}, "--com needs a number from 1 to 99"},
        {{"--scenario=x.json", "--home=" + dir.str(), "--com=0"}, "--com needs a number from 1 to 99"},
        {{"--scenario", "x.json", "--home", (dir / "missing").string(), "--com", "3"}, "no such application directory"},
        {{"--scenario", "x.json", "--home", dir.str(), "--com", "3", "--frobnicate"}, "unknown option --frobnicate"},
    };
    for (const auto& c : cases) {
        const KrtSimRun run = RunKrtSimToCompletion(c.args, 5000);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_THAT(run.errorOutput, HasSubstr(c.reason));
        EXPECT_THAT(run.errorOutput, HasSubstr("(krtsim --help shows the options)\n"));
        // Exactly one newline: the complaint and the help hint share a single line.
        EXPECT_EQ(std::count(run.errorOutput.begin(), run.errorOutput.end(), '\n'), 1) << run.errorOutput;
    }
}

TEST(KrtSimRunner, ReportsWhyTheSimulatorDidNotStart)
{
    TempDir dir;
    // A scenario the simulator refuses makes the KrtSim constructor throw std::runtime_error
    // carrying the simulator's reason.
    try {
        KrtSim sim(R"({"wand": {"bogus": 1}})", dir.str(), 2);
        FAIL() << "a bad scenario must not start";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("wand.bogus: unknown key"));
    }
}

} // namespace
} // namespace krt::testing

namespace krt::testing {
namespace {

// The simulator's modem from a bare host: echo, result codes, a data mode
// that passes frames (plus signs in them included) and the escape back.
TEST(KrtSimModem, CommandModeThenDataModeThenEscape)
{
    TempDir dir;
    // The modem connects at 2400 after a 50 ms delay. The port is 6.
    KrtSim sim(R"({"modem": {"speed": 2400, "connectDelayMs": 50}, "button": {"rom": "0811223344556677"}})", dir.str(),
               6);
    RawHost host(sim.DevicePath());
    // Sends raw text and returns everything echoed or answered within 300 ms.
    auto say = [&](const std::string& line) {
        host.Send(Bytes(line.begin(), line.end()));
        const Bytes got = host.ReadFor(300);
        return std::string(got.begin(), got.end());
    };
    EXPECT_EQ(say("AT\r"), "AT\r\r\nOK\r\n"); // echo, then the result
    // The line that turns echo off is still echoed, because echo stops only after it has been
    // processed. ATY below is therefore answered without echo.
    EXPECT_EQ(say("ATE0S12=5\r"), "ATE0S12=5\r\r\nOK\r\n");
    EXPECT_EQ(say("ATY\r"), "\r\nERROR\r\n");
    EXPECT_EQ(say("hello\r"), "");            // not a command line
    EXPECT_EQ(say("ATO\r"), "\r\nERROR\r\n"); // no call to return to
    // Dashes and spaces are dropped from the dialed number in the modemDial event.
    EXPECT_EQ(say("ATDT 555-01\r"), "\r\nCONNECT 2400\r\n");
    EXPECT_EQ(sim.Events("modemDial").at(0)["number"], "55501");

    // Online: a frame of device command 13 reaches the downloader; "++" inside
    // data, or "+++" without the guard time after it, does not escape.
    host.Send({'+', '+'});
    host.ReadFor(1300); // taken as the start of a frame, dropped after a second of silence
    // Device 13 is not one of 3, 4 or 5, so the frame carries no datasets.
    EXPECT_EQ(host.Exchange(13, 1, 0).at(ReplyError), 0);
    EXPECT_EQ(sim.Events("modemEscape").size(), 0u);
    EXPECT_EQ(say("+++"), ""); // right after data: no guard time before it
    // 200 ms of silence gives the next "+++" its guard time before it. say's 300 ms read gives the
    // guard time after it.
    host.ReadFor(200);
    EXPECT_EQ(say("+++"), "\r\nOK\r\n");
    // ATO now has a call to return to and answers CONNECT again.
    EXPECT_EQ(say("ATO\r"), "\r\nCONNECT 2400\r\n");
    EXPECT_EQ(host.Exchange(13, 2, 0).at(ReplyError), 0);
    host.ReadFor(200);
    EXPECT_EQ(say("+++"), "\r\nOK\r\n");
    EXPECT_EQ(say("ATH\r"), "\r\nOK\r\n");
    EXPECT_EQ(sim.Events("modemHangUp").size(), 1u);
    // Only the two frames sent in data mode reach the downloader as commands. The AT lines and the
    // dropped "++" do not.
    EXPECT_EQ(sim.Events("command").size(), 2u);
}

} // namespace
} // namespace krt::testing
