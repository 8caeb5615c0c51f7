// The protocol engine's frame building and reply checks, against a scripted
// downloader behind a fake port (no time passes; every case is exact).
#include <gtest/gtest.h>

#include <memory>

#include "common/HexBytes.h"
#include "common/LinkFakes.h"
#include "link/DtuSettings.h"
#include "link/Dtuio.h"
#include "link/Dtuprtcl.h"

namespace krt {
namespace {

using testing::HexBytes;
using testing::ManualPump;
using testing::ScriptedPort;
using testing::SspFrame;
using testing::ToHex;

// Reply data after the echo (device command, sequence, wand command).
using ReplyTail = std::vector<uint8_t>;

// This fixture connects the I/O device to a manual clock, a pump and a scripted port. Each command
// written is answered immediately by Answer, so every exchange finishes inside the call.
class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        io_.SetClock(&clock_);
        io_.SetEventPump(&pump_);
        // The factory ignores the port kind. It keeps a raw pointer so tests can read the frames
        // written, while the returned unique_ptr hands ownership to the caller.
        io_.SetPortFactory([this](TuDtuPortKindType) {
            auto port = std::make_unique<ScriptedPort>();
            port_ = port.get();
            // peer receives each frame the host writes and queues the reply on that same port.
            port_->peer = [this](const std::vector<uint8_t>& frame, ScriptedPort& port) { Answer(frame, port); };
            return port;
        });
        io_.SetCommNo(3);
        // The port is opened only after the factory is set, so the open uses the scripted port.
        io_.OpenCommPort();
        protocol_.SetIODevice(&io_);
    }

    // ACK every command frame, then reply with echo + replyTail_.
    void Answer(const std::vector<uint8_t>& frame, ScriptedPort& port)
    {
        // Index 2 is the first data byte after the two length bytes.
        const uint8_t first = frame[2];
        // An 8-byte frame starting with the ACK or NAK marker is the host acknowledging a reply,
        // and it gets no answer.
        if (frame.size() == 8 && (first == 0x7F || first == 0xFE))
            return; // the host's ACK of a reply
        // The echo is taken from the command header: device command, sequence and wand command.
        const uint8_t dev = frame[2], seq = frame[3], wnd = frame[4];
        // The ACK has the layout CheckAck expects: marker, sequence, 0, device command.
        port.Queue(SspFrame({0x7F, seq, 0, dev}));
        std::vector<uint8_t> data{dev, seq, wnd};
        data.insert(data.end(), replyTail_.begin(), replyTail_.end());
        // Only device command 1 gets the multi-dataset layout.
        if (dev != 1)
            return port.Queue(SspFrame(data));
        // Multi-dataset reply: two bytes more than the header counts.
        data.insert(data.end(), {0xAA, 0xBB});
        // The frame is built with the full count and then rebuilt from its data bytes (the loop
        // skips length and CRC), so that the length can be lowered and the CRC recomputed.
        auto bytes = SspFrame(data);
        TzSSPSendPacket pk;
        for (size_t i = 2; i + 2 < bytes.size(); ++i)
            pk.AddByteToSendData(bytes[i]);
        pk.FormatToSend();
        // This overwrites the low length byte with the data count less 2. For example, 8 data
        // bytes are announced as 6.
        pk.Put(0, static_cast<uint8_t>(data.size() - 2));
        pk.ReCalculateCrc();
        port.Queue({pk.Packet().Bytes().begin(), pk.Packet().Bytes().end()});
    }

    std::string RcvHex() const { return ToHex(protocol_.RcvDataArray().Bytes()); }

    // Members initialise in declaration order, so the clock exists before the pump, and the
    // settings exist before the I/O device and the protocol that take them.
    TzManualClock clock_{5'000'000};
    ManualPump pump_{clock_};
    TzLinkSettings settings_;
    TzSSIoDevice io_{settings_};
    TzSSProtocol protocol_{settings_};
    ScriptedPort* port_ = nullptr;
    // By default the reply carries embedded error 0 and flags 0: a success with no dataset.
    ReplyTail replyTail_{0, 0};
};

TEST_F(ProtocolTest, CommandFramesMatchTheKnownBytes)
{
    ASSERT_TRUE(protocol_.DoSingleWaitCmd(255)) << protocol_.CommError();
    // The first frame written must match the hand-built frame in test_packets byte for byte,
    // sequence 1 included.
    EXPECT_EQ(ToHex(port_->frames[0]), "15 00 03 01 FF 00 00 00 00 00 01 09 51 57 42 B3 37 FF 00 00 00 27 4E E4 4F");
    EXPECT_EQ(ToHex(port_->frames[1]), "04 00 7F 01 00 03 F6 6E"); // the host's ACK of the reply

    const struct {
        const char* name;
        std::function<bool(TzSSProtocol&)> run;
        const char* header; // device command, wand command, selector, datasets
        int extra0;         // extra byte 0 of the wand-command dataset, -1 when absent
    } cases[] = {
        {"wand history 12", [](TzSSProtocol& p) { return p.DoSingleWaitCmd(12); }, "03 0C 00 01", 255},
        {"given parameters", [](TzSSProtocol& p) { return p.DoSingleWaitCmdParmsDataCmd(155, 7, 8, 9); }, "03 9B 00 01",
         7},
        {"data command", [](TzSSProtocol& p) { return p.DoSingleDataCmd(14, "031524", 1, 2); }, "04 0E 00 02", 7},
        {"receive command", [](TzSSProtocol& p) { return p.DoSingleWaitRecvCmd(150); }, "05 96 00 01", 0},
        {"device data", [](TzSSProtocol& p) { return p.DoDeviceDataCmd(8, "AB"); }, "08 00 00 01", -1},
        {"device receive", [](TzSSProtocol& p) { return p.DoDeviceRecvWaitCmd(7); }, "07 00 00 00", -1},
        {"wand read 11", [](TzSSProtocol& p) { return p.ReadPenData(11); }, "01 0B 01 00", -1},
        {"wand read 254", [](TzSSProtocol& p) { return p.ReadPenData(254); }, "01 FE 03 00", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wand reads are the cases whose device command is 1.
        const bool wandRead = std::string(c.header).rfind("01", 0) == 0;
        replyTail_ = {0, wandRead ? uint8_t{5} : uint8_t{0}}; // a wand read answers with status and data
        port_->frames.clear();
        ASSERT_TRUE(c.run(protocol_)) << protocol_.CommError();
        const auto& f = port_->frames.at(0);
        // Bytes 2, 4, 6 and 10 of the frame hold device command, wand command, selector and
        // dataset count, compared as one hex string.
        EXPECT_EQ(ToHex(std::vector<uint8_t>{f[2], f[4], f[6], f[10]}), c.header);
        // Byte 3 carries the sequence that the call used.
        EXPECT_EQ(f[3], protocol_.Sequence());
        if (c.extra0 >= 0) {
            // Bytes 11 to 16 open the embedded wand-command dataset, the same as in the worked
            // example, and byte 18 is its first extra byte.
            EXPECT_EQ(ToHex(std::vector<uint8_t>(f.begin() + 11, f.begin() + 17)), "09 51 57 42 B3 37");
            EXPECT_EQ(f[18], c.extra0);
        }
    }
    // The data dataset: the wand command byte, then the text.
    port_->frames.clear();
    // The text follows the wand command byte as its character codes.
    protocol_.DoSingleDataCmd(13, "120000", 0, 0);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(port_->frames[0].begin() + 23, port_->frames[0].begin() + 31)),
              "07 0D 31 32 30 30 30 30");
}

TEST_F(ProtocolTest, InconsistentCommandsRaise)
{
    const struct {
        std::function<void(TzSSProtocol&)> run;
        const char* text;
    } cases[] = {
        {[](TzSSProtocol& p) { p.DoDeviceDataCmd(8, ""); }, "Error: Expecting Data to Send"},
        {[](TzSSProtocol& p) { p.DoDeviceRecvWaitCmd(10); }, "Error: Expecting Data to Send"},
        {[](TzSSProtocol& p) { p.DoDeviceDataCmd(7, "x"); }, "Error: Data to Send Not Expected"},
        {[](TzSSProtocol& p) { p.DoDeviceRecvWaitCmd(14); }, "Programming Error: unaccounted for device command"},
        {[](TzSSProtocol& p) { p.DoDeviceRecvWaitCmd(0); }, "Programming Error: unaccounted for device command"},
        {[](TzSSProtocol& p) { p.ReadPenData(12); }, "Programming Error: Unaccounted for Multiple Command Adjustment"},
    };
    for (const auto& c : cases) {
        try {
            c.run(protocol_);
            // This is reached only if run returns without throwing.
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const EzSSProtocolError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // Every misuse was refused before anything was written to the port.
    EXPECT_TRUE(port_->written.empty());
    // After Close, even a valid command fails because the device is closed.
    io_.Close();
    try {
        protocol_.DoSingleWaitCmd(247);
        FAIL();
    } catch (const EzSSProtocolError& e) {
        EXPECT_STREQ(e.what(), "DTU I/O Device not Open");
    }
}

// Embedded error 0, flags 1, and an extended dataset: 0xFF, b, then the
// bytes after the length bytes, 0x5A.
ReplyTail ExtendedReply(uint8_t b, int bytesAfterLengthBytes)
{
    ReplyTail tail{0, 1, 0xFF, b};
    // The tail grows to 4 + n bytes, padded with 0x5A. For example, b 1 and n 256 give 260 bytes.
    tail.resize(4 + bytesAfterLengthBytes, 0x5A);
    return tail;
}

TEST_F(ProtocolTest, SingleDatasetReplyChecks)
{
    const struct {
        const char* name;
        ReplyTail tail;
        TzCommError expected;
        const char* data; // RcvDataArray on success
    } cases[] = {
        {"no flags byte", {0}, 0, ""},
        {"flags 0", {0, 0}, 0, ""},
        {"one dataset", {0, 1, 3, 0x41, 0x42, 0x43}, 0, "03 41 42 43"},
        {"dataset shorter than its length", {0, 1, 3, 0x41, 0x42}, ReturnedDataLenNotActualLen2, ""},
        {"dataset announced, no length byte", {0, 1}, ReturnedDataLenNotActualLen2, ""},
        {"unknown flags", {0, 2}, UnknownReturnedDataType, ""},
        {"extended length, short", {0, 1, 0xFF}, ReturnedDataLenNotActualLen2, ""},
        {"embedded error", {48, 0}, DevErrFunctionNotAvailable, ""},
    };
    // Only the reply tail changes between cases, so each error code comes from the reply checks
    // alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replyTail_ = c.tail;
        // The call returns true exactly when CommError is 0.
        EXPECT_EQ(protocol_.DoSingleWaitRecvCmd(150), c.expected == 0);
        EXPECT_EQ(protocol_.CommError(), c.expected);
        if (c.expected == 0) {
            // On success, RcvDataArray holds the dataset including its length byte, and it is
            // empty when flags is 0.
            EXPECT_EQ(RcvHex(), c.data);
        }
    }
}

// 255 + b bytes, counted after both length bytes or after the first one: both
// layouts are whole datasets; one byte fewer or more is not.
TEST_F(ProtocolTest, ExtendedDatasetInBothLayouts)
{
    const struct {
        const char* name;
        uint8_t b;
        int bytesAfterLengthBytes;
        bool ok;
    } cases[] = {
        {"257 + b in all", 1, 256, true},      {"256 + b in all", 1, 255, true},  {"257 + b in all, b 0", 0, 255, true},
        {"256 + b in all, b 0", 0, 254, true}, {"255 + b in all", 1, 254, false}, {"258 + b in all", 1, 257, false},
    };
    // For b 1, 256 bytes after both length bytes matches 255 + 1 counted after both of them. 255
    // bytes after them matches 255 + 1 counted after the first length byte. 254 and 257 match
    // neither count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replyTail_ = ExtendedReply(c.b, c.bytesAfterLengthBytes);
        EXPECT_EQ(protocol_.DoSingleWaitRecvCmd(150), c.ok);
        EXPECT_EQ(protocol_.CommError(), c.ok ? NoCommError : ReturnedDataLenNotActualLen2);
        if (c.ok) {
            // The whole dataset, length bytes first, for the downloader status parser.
            ASSERT_EQ(protocol_.RcvDataArray().Count(), 2 + c.bytesAfterLengthBytes);
            EXPECT_EQ(protocol_.RcvDataArray().Get(0), 0xFF);
            EXPECT_EQ(protocol_.RcvDataArray().Get(1), c.b);
        }
    }
}

TEST_F(ProtocolTest, MultiDatasetReplyChecksKeepTheWholeReply)
{
    const struct {
        const char* name;
        ReplyTail tail;
        TzCommError expected;
    } cases[] = {
        {"status and data", {0, 5, 9}, 0},
        {"no status", {0, 4, 9}, MultiReturnedDataNoStatus},
        {"no data", {0, 1, 9}, MultiReturnedDataNoData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replyTail_ = c.tail;
        // ReadPenData uses device command 1, so Answer sends the multi-dataset layout. Flags 5
        // pass, 4 lacks status and 1 lacks data.
        EXPECT_EQ(protocol_.ReadPenData(11), c.expected == 0);
        EXPECT_EQ(protocol_.CommError(), c.expected);
    }
    replyTail_ = {0, 5, 9};
    ASSERT_TRUE(protocol_.ReadPenData(11));
    // The stored reply keeps the echo and the two bytes AA BB that the length field did not count.
    EXPECT_EQ(RcvHex(), "01 " + ToHex(std::vector<uint8_t>{protocol_.Sequence()}) + " 0B 00 05 09 AA BB");
}

TEST_F(ProtocolTest, ReceivedStringsAndSequenceWrap)
{
    // Flags 1 announce one dataset of length 2.
    replyTail_ = {0, 1, 2, 'O', 'K'};
    ASSERT_TRUE(protocol_.DoSingleWaitRecvCmd(250));
    std::string text;
    EXPECT_TRUE(protocol_.GetRecvDataStr(text));
    EXPECT_EQ(text, "OK");
    bool formatted = false;
    // The same text is returned, and it is reported as formatted.
    EXPECT_TRUE(protocol_.GetRecvBtnRAMDataStr(text, formatted));
    EXPECT_TRUE(formatted);
    EXPECT_EQ(text, "OK");

    replyTail_ = {0, 0};
    // Commands run until the sequence reaches 255, and one more command wraps it to 0.
    for (int i = protocol_.Sequence(); i < 255; ++i)
        ASSERT_TRUE(protocol_.DoSingleWaitCmd(247));
    EXPECT_EQ(protocol_.Sequence(), 255);
    ASSERT_TRUE(protocol_.DoSingleWaitCmd(247));
    EXPECT_EQ(protocol_.Sequence(), 0);
    // The last reply carried no dataset, so reading a string fails with ReturnedDataLenInvalid.
    EXPECT_FALSE(protocol_.GetRecvDataStr(text));
    EXPECT_EQ(protocol_.CommError(), ReturnedDataLenInvalid);
}

} // namespace
} // namespace krt
