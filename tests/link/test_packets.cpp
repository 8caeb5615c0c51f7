// Frames: building and formatting send packets, the byte-fed receive packet,
// ACK checks and reply data.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/HexBytes.h"
#include "link/Dtupackt.h"
#include "link/Zcrcrtns.h"

namespace krt {
namespace {

using testing::HexBytes;
using testing::ToHex;

// Renders the whole frame as spaced hex, so that expectations can be written as text. The frame
// includes the length header and the CRC.
std::string FrameHex(const TzPacket& pk)
{
    return ToHex(pk.Packet().Bytes());
}

// Returns the message of the EzPacketError that action throws, or a fixed marker if action returns
// normally. Any other exception type leaves this helper and fails the test.
std::string PacketErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EzPacketError& e) {
        return e.what();
    }
    return "(nothing raised)";
}

void Feed(TzQWBRecvPacket& pk, const std::vector<uint8_t>& bytes)
{
    // Each byte goes in separately, as a port would deliver it, so the receive packet's
    // byte-by-byte length and CRC tracking is exercised at every step.
    for (uint8_t b : bytes)
        pk.AddByteToRecvData(b);
}

// A received frame carrying data, with a correct length and CRC.
std::vector<uint8_t> SSPFrame(const std::vector<uint8_t>& data, int extraBytes = 0)
{
    // n is the value written to the length field, and extraBytes makes that field undercount the
    // data. For example, 8 data bytes with extraBytes 2 give a length of 6, which is the
    // multi-dataset reply layout.
    const size_t n = data.size() - static_cast<size_t>(extraBytes);
    std::vector<uint8_t> frame;
    // The frame is two length bytes, then the data, then two CRC bytes.
    frame.reserve(data.size() + 4);
    // The length is stored low byte first.
    frame.push_back(static_cast<uint8_t>(n & 0xFF));
    frame.push_back(static_cast<uint8_t>(n >> 8));
    frame.insert(frame.end(), data.begin(), data.end());
    // The CRC covers the length bytes and the data, and it is appended low byte first like the
    // length.
    const uint16_t crc = FrameCrc16(frame);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// ------------------------------------------------------------ send frames

TEST(SendPacket, AckAndNakFrames)
{
    TzSSPSendPacket pk;
    // MakeAck produces an already formatted 8-byte frame: 2 length bytes, 4 data bytes and 2 CRC
    // bytes.
    pk.MakeAck(3, 1);
    EXPECT_EQ(FrameHex(pk), "04 00 7F 01 00 03 F6 6E");
    EXPECT_TRUE(pk.FormattedToSend());
    EXPECT_EQ(pk.DataCount(), 4);
    pk.MakeNak(3, 1); // MakeNak clears what was there
    // Count is still 8, so the NAK replaced the ACK instead of being appended to it.
    EXPECT_EQ(pk.Count(), 8);
    EXPECT_EQ(pk.GetData(0), NakPacketMarker);
    // Running the CRC over an intact frame, its own CRC bytes included, gives a fixed residue.
    // These tests use this as the validity check for every formatted frame.
    EXPECT_EQ(UpdateCrc16(pk.Packet().Bytes()), Crc16GoodFrameResidue);
}

// The command frame of DoSingleWaitCmd(255) with sequence 1, laid out by hand
// from the packet classes: 9 header bytes, then the wand-command dataset.
TEST(SendPacket, CommandFrameOfTheWorkedExample)
{
    // The UDP packet is built and formatted first, so that it can be embedded whole as the
    // wand-command dataset of the SSP frame.
    TzUDPSendPacket wandCmd;
    // The literal is split so that the 7 is not read as part of the preceding hex escape; C++ hex
    // escapes take as many hex digits as follow.
    wandCmd.AddStrToSendData(std::string("QWB\xB3"
                                         "7"));
    for (uint8_t b : {0xFF, 0x00, 0x00, 0x00})
        wandCmd.AddByteToSendData(b);
    wandCmd.FormatToSend();
    // A short UDP frame has a one-byte length (09 for 9 data bytes) and then its CRC.
    EXPECT_EQ(FrameHex(wandCmd), "09 51 57 42 B3 37 FF 00 00 00 27 4E");

    const std::string expected = "15 00 03 01 FF 00 00 00 00 00 01 09 51 57 42 B3 37 FF 00 00 00 27 4E E4 4F";
    // Two routes must give identical bytes. The first builds the frame with sequence 1 directly.
    // The second builds it with 0, then patches the sequence and recomputes the CRC.
    for (uint8_t firstSequence : {1, 0}) {
        TzSSPSendPacket command;
        // These are the 9 header data bytes, and the second one is the sequence. The int() keeps
        // every element an int, so the braced list deduces a single element type.
        for (uint8_t b : {3, int(firstSequence), 0xFF, 0, 0, 0, 0, 0, 1})
            command.AddByteToSendData(b);
        // The formatted UDP frame, its length and CRC included, becomes data of the outer frame.
        // That gives 9 + 12 = 21 data bytes, which is the leading 15 of the expected hex.
        command.AddPacketBufferToSendData(wandCmd);
        command.FormatToSend();
        if (firstSequence == 0) {
            // The protocol engine numbers a formatted frame in place.
            command.PutData(1, 1);
            // PutData changes a data byte after formatting. The expected CRC bytes E4 4F match
            // only once ReCalculateCrc has run over the patched frame.
            command.ReCalculateCrc();
        }
        EXPECT_EQ(FrameHex(command), expected) << "built with sequence " << int(firstSequence);
    }
}

TEST(SendPacket, UDPLengthHeaderForShortAndLongForms)
{
    struct Row {
        int dataCount;
        std::string header;
    };
    // Below 255 data bytes the length takes one byte. From 255 on, it is FF followed by the count
    // minus 255, so 256 gives FF 01 and 510, the largest count, gives FF FF.
    const Row rows[] = {{1, "01"}, {254, "FE"}, {255, "FF 00"}, {256, "FF 01"}, {510, "FF FF"}};
    for (const Row& row : rows) {
        TzUDPSendPacket pk;
        for (int i = 0; i < row.dataCount; ++i)
            pk.AddByteToSendData(static_cast<uint8_t>(i));
        pk.FormatToSend();
        // The total is header, data and 2 CRC bytes. For 256 data bytes that is 2 + 256 + 2 = 260.
        const int headerLen = row.dataCount < 255 ? 1 : 2;
        EXPECT_EQ(pk.Count(), row.dataCount + headerLen + 2) << row.dataCount;
        EXPECT_EQ(ToHex(pk.Packet().Bytes().first(headerLen)), row.header) << row.dataCount;
        EXPECT_EQ(pk.DataCount(), row.dataCount);
        // GetData indexes from the end of the header, so the last data byte is found whichever
        // header length is in use.
        EXPECT_EQ(pk.GetData(row.dataCount - 1), static_cast<uint8_t>(row.dataCount - 1));
        EXPECT_EQ(UpdateCrc16(pk.Packet().Bytes()), Crc16GoodFrameResidue) << row.dataCount;
    }
}

TEST(SendPacket, FormatRefusesWhatWouldMakeAWrongFrame)
{
    // Fills the packet with n copies of one byte. It takes the base send type, so it serves UDP,
    // SSP and plain packets alike.
    const auto filled = [](TzQWBSendPacket& pk, int n) {
        for (int i = 0; i < n; ++i)
            pk.AddByteToSendData(0x55);
    };
    struct Row {
        const char* what;
        std::function<void()> action;
        std::string message;
    };
    // Each row pairs one misuse with the exact message it must raise. Messages are compared
    // verbatim, including their spelling and the \r separator.
    const Row rows[] = {
        {"UDP with 511 data bytes",
         [&] {
             TzUDPSendPacket pk;
             filled(pk, 511);
             // 511 is one more than the 510 that the two-byte UDP header can express.
             pk.FormatToSend();
         },
         "Attempt to Format a UDP packet with data length Greater than 510 detected"},
        {"SSP with 65,536 data bytes",
         [&] {
             TzSSPSendPacket pk;
             // 65,536 is one more than the two-byte SSP length field can hold.
             filled(pk, 65536);
             pk.FormatToSend();
         },
         "Attempt to Format a packet with data length Greater than 65535 detected"},
        {"plain packet",
         [&] {
             TzQWBSendPacket pk;
             filled(pk, 1);
             pk.FormatToSend();
         },
         "Cannot Format a PLAIN packet type"},
        {"empty SSP",
         [] {
             TzSSPSendPacket pk;
             pk.FormatToSend();
         },
         "Attempt to Format an empty packet detected"},
        {"formatted twice",
         [] {
             TzSSPSendPacket pk;
             // MakeAck already formats the frame, so this FormatToSend is a second format.
             pk.MakeAck(1, 1);
             pk.FormatToSend();
         },
         "Attempt to Format a formatted packet detected"},
        {"data after formatting",
         [] {
             TzSSPSendPacket pk;
             pk.MakeAck(1, 1);
             pk.AddByteToSendData(1);
         },
         "Attempt to Add data to formatted packet detected"},
        {"data after raw bytes",
         [] {
             TzSSPSendPacket pk;
             // Add writes a raw byte into the frame. Starting data after raw bytes are present is
             // refused.
             pk.Add(9);
             pk.AddByteToSendData(1);
         },
         "Attempt to start Adding data to non empty packet detected"},
        {"CRC of an unformatted packet",
         [&] {
             TzSSPSendPacket pk;
             filled(pk, 3);
             // ReCalculateCrc is accepted only after formatting, once the frame has CRC bytes.
             pk.ReCalculateCrc();
         },
         "Attempt to Re calculate CRC on a unformatted packet"},
        {"type of a filled packet",
         [&] {
             TzSSPSendPacket pk;
             filled(pk, 1);
             // Packet type may change only on an empty packet.
             pk.SetPacketType(ptUDP);
         },
         "Packet must be cleared before setting packet type"},
        {"usage of a filled packet",
         [&] {
             TzSSPSendPacket pk;
             filled(pk, 1);
             // Usage type needs the packet to be both empty and unformatted.
             pk.SetUsageType(utForReceiving);
         },
         "Packet must be cleared and unformatted before setting usage type"},
        {"Get beyond the frame",
         [] {
             TzSSPSendPacket pk;
             pk.MakeAck(1, 1);
             // The ACK frame has indices 0 to 7, so 8 is one past its end.
             pk.Get(8);
         },
         "Index out of bounds\rin rtn: Get"},
        {"Put before the frame",
         [] {
             TzSSPSendPacket pk;
             pk.MakeAck(1, 1);
             pk.Put(-1, 0);
         },
         "Index out of bounds\rin rtn: Put"},
        {"GetData on the CRC",
         [] {
             TzSSPSendPacket pk;
             pk.MakeAck(1, 1);
             // The ACK's data indices run from 0 to 3, and index 4 would be the first CRC byte.
             pk.GetData(4);
         },
         "Data Index out of bounds\rin rtn: GetData"},
        {"PutData on the header",
         [] {
             TzSSPSendPacket pk;
             pk.MakeAck(1, 1);
             pk.PutData(-1, 0);
         },
         "Data Index out of bounds\rin rtn: PutData"},
    };
    // When a row throws nothing, its actual message is "(nothing raised)", so the failure names
    // the row without aborting the rest.
    for (const Row& row : rows)
        EXPECT_EQ(PacketErrorOf(row.action), row.message) << row.what;
}

TEST(SendPacket, AFailedFormatLeavesThePacketAsItWas)
{
    TzUDPSendPacket pk;
    for (int i = 0; i < 511; ++i)
        pk.AddByteToSendData(1);
    // 511 data bytes is over the UDP limit.
    EXPECT_THROW(pk.FormatToSend(), EzPacketError);
    // A failed format leaves the packet unformatted with all 511 data bytes kept.
    EXPECT_FALSE(pk.FormattedToSend());
    EXPECT_EQ(pk.DataCount(), 511);
    pk.Clear();
    EXPECT_EQ(pk.Count(), 0);
    pk.AddByteToSendData(7); // usable again after Clear
    pk.FormatToSend();
    // A one-byte UDP frame begins with the length 01 and then the data byte.
    EXPECT_EQ(FrameHex(pk).substr(0, 5), "01 07");
}

TEST(Packet, TypeAndUsageTexts)
{
    struct Row {
        PacketTypes type;
        UsageTypes usage;
        const char* typeStr;
        const char* usageStr;
    };
    const Row rows[] = {
        {ptPlain, utForSending, "Plain", "For Sending"},
        {ptUDP, utForReceiving, "Universal Data Packet", "For Receiving"},
        {ptSSP, utForSending, "QWB Smart Serial", "For Sending"},
        {static_cast<PacketTypes>(3), static_cast<UsageTypes>(2), "Unknown", "Unknown"},
    };
    for (const Row& row : rows) {
        // A fresh TzPacket is empty, so both setters are accepted.
        TzPacket pk;
        pk.SetPacketType(row.type);
        pk.SetUsageType(row.usage);
        EXPECT_EQ(pk.TypeStr(), row.typeStr);
        EXPECT_EQ(pk.UsageStr(), row.usageStr);
    }
}

// ---------------------------------------------------------- receive frames

TEST(RecvPacket, AckFrameCompletesOnItsEighthByte)
{
    TzSSPRecvPacket pk;
    const std::vector<uint8_t> ack = HexBytes("04 00 7F 01 00 03 F6 6E");
    for (size_t i = 0; i < ack.size(); ++i) {
        // The packet must not report completion before its final CRC byte has arrived.
        EXPECT_FALSE(pk.PacketComplete()) << "before byte " << i + 1;
        pk.AddByteToRecvData(ack[i]);
    }
    EXPECT_TRUE(pk.PacketComplete());
    EXPECT_FALSE(pk.PacketError());
    EXPECT_EQ(pk.ErrorNo(), 0);
    EXPECT_EQ(pk.DataCount(), 4);
    EXPECT_EQ(pk.GetData(0), 0x7F);
    // A completed packet throws on more bytes instead of starting a new frame.
    EXPECT_EQ(PacketErrorOf([&] { pk.AddByteToRecvData(0); }),
              "Attempt to Add recieved data to a completed packet detected");
}

TEST(RecvPacket, EveryChangedByteIsACRCError)
{
    const std::vector<uint8_t> ack = HexBytes("04 00 7F 01 00 03 F6 6E");
    // Every other value in every byte after the length field.
    for (size_t pos = 2; pos < ack.size(); ++pos) {
        // This covers 6 positions times 255 other values, 1530 corrupted frames in all, and each
        // must end as a CRC error.
        for (int value = 0; value < 256; ++value) {
            if (value == ack[pos])
                continue;
            std::vector<uint8_t> bad = ack;
            bad[pos] = static_cast<uint8_t>(value);
            TzSSPRecvPacket pk;
            Feed(pk, bad);
            // ASSERT stops at the first miss, so one defect does not produce a flood of failures.
            ASSERT_TRUE(pk.CRCError()) << "byte " << pos << " = " << value;
            ASSERT_EQ(pk.ErrorNo(), RecvPacketCRCError);
        }
    }
    // A changed length field: the frame ends where the length says, in error.
    TzSSPRecvPacket shorter;
    // A length of 3 means 2 + 3 + 2 = 7 bytes, so the frame ends after F6, and its CRC does not
    // match those bytes.
    Feed(shorter, HexBytes("03 00 7F 01 00 03 F6"));
    EXPECT_TRUE(shorter.CRCError());
    // The eighth byte then reaches a finished packet, which throws.
    EXPECT_THROW(shorter.AddByteToRecvData(0x6E), EzPacketError);
}

TEST(RecvPacket, LengthFieldLimits)
{
    struct Row {
        const char* bytes;
        bool multiData;
        bool lenError; // complete at once with 1003
        int expectedLen;
    };
    // The expected length is the field value plus 4 (two length and two CRC bytes), or plus 6 for
    // a multi-dataset reply. For example, FB FF is 65,531 + 4 = 65,535, which fits, while anything
    // larger is refused as soon as the second byte arrives.
    const Row rows[] = {
        {"FC FF", false, true, 0},                                // 65,532 + 4 > 65,535
        {"FB FF", false, false, 65535}, {"FA FF", true, true, 0}, // two more for a multi-dataset reply
        {"F9 FF", true, false, 65535},  {"00 00", false, false, 4}, {"00 00", true, false, 6},
    };
    for (const Row& row : rows) {
        TzSSPRecvPacket pk;
        pk.SetMultiDataPacket(row.multiData);
        Feed(pk, HexBytes(row.bytes));
        // A length error completes the packet at once, so completion and error agree in every row.
        EXPECT_EQ(pk.PacketComplete(), row.lenError) << row.bytes;
        EXPECT_EQ(pk.PacketError(), row.lenError) << row.bytes;
        EXPECT_EQ(pk.ErrorNo(), row.lenError ? RecvPacketLenError : 0) << row.bytes;
        EXPECT_FALSE(pk.CRCError());
        if (!row.lenError) {
            EXPECT_EQ(pk.ExpectedPacketLen(), row.expectedLen) << row.bytes;
        }
    }
}

TEST(RecvPacket, ShortestFrameAndMultiDatasetFrame)
{
    TzSSPRecvPacket empty;
    const std::vector<uint8_t> emptyFrame = SSPFrame({});
    // This feeds all but the last byte of the 4-byte frame that carries no data.
    Feed(empty, {emptyFrame.begin(), emptyFrame.end() - 1});
    EXPECT_FALSE(empty.PacketComplete());
    empty.AddByteToRecvData(emptyFrame.back());
    EXPECT_TRUE(empty.PacketComplete());
    EXPECT_FALSE(empty.PacketError());
    // A frame with length 0 is valid and carries no data bytes.
    EXPECT_EQ(empty.DataCount(), 0);

    // The length field of a multi-dataset reply leaves out two trailing bytes.
    const std::vector<uint8_t> data = HexBytes("01 05 0B 00 05 AA BB CC");
    TzSSPRecvPacket multi;
    multi.SetMultiDataPacket(true);
    // With extraBytes 2, the length field says 6 while 8 data bytes follow.
    Feed(multi, SSPFrame(data, 2));
    EXPECT_TRUE(multi.PacketComplete());
    EXPECT_FALSE(multi.PacketError());
    TzByteList reply;
    TzCommError err = 0;
    // The reply holds all 8 data bytes, including the two that the length field did not count.
    ASSERT_TRUE(multi.GetDataFromReply(reply, err));
    EXPECT_EQ(ToHex(reply.Bytes()), "01 05 0B 00 05 AA BB CC");

    // Clear starts a new frame but keeps the owner's multi-dataset choice.
    multi.Clear();
    // Because the flag survives Clear, the second frame below is again read with its two uncounted
    // bytes.
    EXPECT_TRUE(multi.MultiDataPacket());
    EXPECT_FALSE(multi.PacketComplete());
    EXPECT_EQ(multi.Count(), 0);
    Feed(multi, SSPFrame(data, 2));
    EXPECT_TRUE(multi.PacketComplete());
}

TEST(RecvPacket, MisuseRaises)
{
    TzQWBRecvPacket plain;
    // A plain receive packet has no framing, so it refuses bytes.
    EXPECT_EQ(PacketErrorOf([&] { plain.AddByteToRecvData(1); }), "Cannot Add recieved data to a PLAIN packet type");

    TzSSPRecvPacket lenError;
    // FF FF exceeds the limit, so this packet is complete with a length error after two bytes.
    Feed(lenError, HexBytes("FF FF"));
    EXPECT_EQ(PacketErrorOf([&] { lenError.AddByteToRecvData(1); }),
              "Attempt to Add recieved data to a completed packet detected");

    TzSSPRecvPacket partial;
    Feed(partial, HexBytes("04 00 7F"));
    TzCommError err = 0;
    TzByteList data;
    // Both checks throw on an incomplete packet or a packet with errors. They leave err untouched
    // in those cases, as the final expectation confirms.
    EXPECT_EQ(PacketErrorOf([&] { partial.CheckAck(3, 1, err); }), "Attempt to Ckeck Ack on an unComplete Packet");
    EXPECT_EQ(PacketErrorOf([&] { partial.GetDataFromReply(data, err); }),
              "Attempt to get reply data from an unComplete Packet");
    EXPECT_EQ(PacketErrorOf([&] { lenError.CheckAck(3, 1, err); }), "Attempt to Ckeck Ack on a Packet with errors");
    EXPECT_EQ(PacketErrorOf([&] { lenError.GetDataFromReply(data, err); }),
              "Attempt to get reply data from a Packet with errors");
    EXPECT_EQ(err, 0);
}

TEST(RecvPacket, CheckAck)
{
    struct Row {
        const char* what;
        std::vector<uint8_t> data;
        bool ok;
        TzCommError code;
    };
    // With device command 3 and sequence 1, the data must be exactly 4 bytes: marker, sequence, 0,
    // device command. A NAK whose fields match asks for a resend. A mismatched field gives a
    // format error, and any other length gives a length error.
    const Row rows[] = {
        {"matching ACK", HexBytes("7F 01 00 03"), true, 77},
        {"NAK of this command", HexBytes("FE 01 00 03"), false, SmartDeviceResendRequest},
        {"ACK of another sequence", HexBytes("7F 02 00 03"), false, ReturnedAckParmsFormatError},
        {"ACK of another device command", HexBytes("7F 01 00 05"), false, ReturnedAckParmsFormatError},
        {"NAK of another sequence", HexBytes("FE 09 00 03"), false, ReturnedAckParmsFormatError},
        {"five data bytes", HexBytes("7F 01 00 03 00"), false, AckNakPacketLenError},
        {"three data bytes", HexBytes("7F 01 00"), false, AckNakPacketLenError},
    };
    for (const Row& row : rows) {
        TzSSPRecvPacket pk;
        Feed(pk, SSPFrame(row.data));
        TzCommError err = 77; // left alone on success
        EXPECT_EQ(pk.CheckAck(3, 1, err), row.ok) << row.what;
        EXPECT_EQ(err, row.code) << row.what;
    }
}

TEST(RecvPacket, GetDataFromReplyNeedsFourDataBytes)
{
    // out starts with a stray byte, and the successful call leaves only the 4 reply bytes in it.
    TzByteList out;
    out.Add(0xEE);
    TzCommError err = 0;
    TzSSPRecvPacket shortReply;
    Feed(shortReply, SSPFrame(HexBytes("03 01 FF")));
    // Three data bytes are too few for a reply.
    EXPECT_FALSE(shortReply.GetDataFromReply(out, err));
    EXPECT_EQ(err, ReplyPacketLenError);

    err = 0;
    TzSSPRecvPacket reply;
    Feed(reply, SSPFrame(HexBytes("03 01 FF 00")));
    EXPECT_TRUE(reply.GetDataFromReply(out, err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(ToHex(out.Bytes()), "03 01 FF 00");
}

} // namespace
} // namespace krt
