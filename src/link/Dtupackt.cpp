/*
 * Builds and parses the byte frames of the downloader link. Send packets collect data behind a
 * two-byte placeholder. FormatToSend then writes the length header in the form the packet type
 * needs and appends a two-byte CRC. Receive packets take one byte at a time, read the length once
 * two bytes have arrived, and complete themselves when the expected count is reached, judging the
 * frame by a running CRC. TzPacket keeps the frame and two offsets that mark where the data part
 * starts and ends; GetData, PutData and DataCount all count from them.
 */
#include "link/Dtupackt.h"

#include "link/Zcrcrtns.h"
#include "support/Language.h"

namespace krt {

namespace {

[[noreturn]] void RaisePacketError(std::string_view text)
{
    throw EzPacketError(Translate(text));
}

// The routine name is added after a carriage return so the message says which accessor got the bad
// index.
[[noreturn]] void RaiseIndexError(std::string_view text, const char* routine)
{
    throw EzPacketError(Translate(text) + '\r' + Translate("in rtn: ") + routine);
}

} // namespace

// ---------------------------------------------------------------- TzPacket

void TzPacket::Clear()
{
    FPacket.Clear();
    FDataStartOffset = 0;
    FDataEndOffset = 0;
}

int32_t TzPacket::Add(uint8_t Item)
{
    return FPacket.Add(Item) + 1;
}

uint8_t TzPacket::Get(int32_t Index) const
{
    // Bounds are those of the whole frame, header and CRC included, unlike GetData.
    if (Index < 0 || Index >= Count())
        RaiseIndexError("Index out of bounds", "Get");
    return FPacket.Get(Index);
}

void TzPacket::Put(int32_t Index, uint8_t Item)
{
    if (Index < 0 || Index >= Count())
        RaiseIndexError("Index out of bounds", "Put");
    FPacket.Put(Index, Item);
}

uint8_t TzPacket::GetData(int32_t Index) const
{
    // Data index 0 is frame byte FDataStartOffset; in an SSP frame with start offset 2, GetData(1)
    // reads frame byte 3. Before formatting the end offset is 0, so DataCount covers every byte
    // after the header.
    if (Index < 0 || Index >= DataCount())
        RaiseIndexError("Data Index out of bounds", "GetData");
    return FPacket.Get(FDataStartOffset + Index);
}

void TzPacket::PutData(int32_t Index, uint8_t Item)
{
    if (Index < 0 || Index >= DataCount())
        RaiseIndexError("Data Index out of bounds", "PutData");
    FPacket.Put(FDataStartOffset + Index, Item);
}

void TzPacket::CopyDataToByteList(TzByteList& Bl) const
{
    Bl.Clear();
    const int32_t dataCount = DataCount();
    for (int32_t i = 0; i < dataCount; ++i)
        Bl.Add(FPacket.Get(FDataStartOffset + i));
}

void TzPacket::SetPacketType(PacketTypes Value)
{
    // The type decides the header layout, so it can only change while the frame is empty.
    if (Count() > 0)
        RaisePacketError("Packet must be cleared before setting packet type");
    FPacketType = Value;
}

void TzPacket::SetUsageType(UsageTypes Value)
{
    if (Count() > 0)
        RaisePacketError("Packet must be cleared and unformatted before setting usage type");
    FUsageType = Value;
}

std::string TzPacket::TypeStr() const
{
    switch (FPacketType) {
    case ptPlain:
        return Translate("Plain");
    case ptUDP:
        return Translate("Universal Data Packet");
    case ptSSP:
        return Translate("QWB Smart Serial");
    }
    return Translate("Unknown");
}

std::string TzPacket::UsageStr() const
{
    switch (FUsageType) {
    case utForSending:
        return Translate("For Sending");
    case utForReceiving:
        return Translate("For Receiving");
    }
    return Translate("Unknown");
}

// --------------------------------------------------------- TzQWBSendPacket

void TzQWBSendPacket::Clear()
{
    TzPacket::Clear();
    FFormattedToSend = false;
}

void TzQWBSendPacket::AddByteToSendData(uint8_t Item)
{
    if (FFormattedToSend)
        RaisePacketError("Attempt to Add data to formatted packet detected");
    // A start offset of 0 means no header has been laid out yet. The Count check refuses a frame
    // that already holds bytes put there with Add and no header.
    if (FDataStartOffset == 0) {
        if (Count() > 0)
            RaisePacketError("Attempt to start Adding data to non empty packet detected");
        // Room for the length header, written by FormatToSend.
        FPacket.Add(0);
        FPacket.Add(0);
        FDataStartOffset = 2;
        FDataEndOffset = 0;
    }
    FPacket.Add(Item);
}

void TzQWBSendPacket::AddStrToSendData(std::string_view S)
{
    for (char c : S)
        AddByteToSendData(static_cast<uint8_t>(c));
}

void TzQWBSendPacket::AddStrToSendData(std::u16string_view S)
{
    // A character above 0xFF loses its high byte, so 0x0141 is sent as 0x41.
    for (char16_t c : S)
        AddByteToSendData(static_cast<uint8_t>(c & 0xFF));
}

void TzQWBSendPacket::AddPacketBufferToSendData(const TzPacket& Pk)
{
    AddByteListToSendData(Pk.Packet());
}

void TzQWBSendPacket::AddByteListToSendData(const TzByteList& Bl)
{
    const int32_t count = Bl.Count(); // fixed first: Bl may be this packet's own frame
    for (int32_t i = 0; i < count; ++i)
        AddByteToSendData(Bl.Get(i));
}

void TzQWBSendPacket::FormatToSend()
{
    if (FPacketType == ptPlain)
        RaisePacketError("Cannot Format a PLAIN packet type");
    if (FFormattedToSend)
        RaisePacketError("Attempt to Format a formatted packet detected");
    // The checks run in this order, so a packet that is both Plain and empty reports the Plain
    // error.
    if (FDataStartOffset == 0 || Count() == 0)
        RaisePacketError("Attempt to Format an empty packet detected");
    if (FDataEndOffset > 0)
        RaisePacketError("Attempt to Format a packet with CRC added");
    // The length field holds 16 bits; a longer frame would go out with a
    // wrong length, so it is refused rather than truncated.
    if (DataCount() > 0xFFFF)
        RaisePacketError("Attempt to Format a packet with data length Greater than 65535 detected");
    // The header is written before the CRC is appended, so the CRC covers the final header bytes.
    WriteLengthHeader(static_cast<uint16_t>(DataCount()));
    AppendCrc();
    FFormattedToSend = true;
    // From here on DataCount leaves out the two CRC bytes.
    FDataEndOffset = 2;
}

void TzQWBSendPacket::WriteLengthHeader(uint16_t dataCount)
{
    switch (FPacketType) {
    case ptSSP:
        // The SSP length goes low byte first: 300 data bytes give 0x2C, 0x01.
        FPacket.Put(0, static_cast<uint8_t>(dataCount & 0xFF));
        FPacket.Put(1, static_cast<uint8_t>(dataCount >> 8));
        return;
    case ptUDP:
        // Short UDP form: one placeholder is deleted, leaving a one-byte header, so the data now
        // starts at offset 1; 10 data bytes give header 0x0A. Long form: 300 bytes give 255, 45.
        if (dataCount < 255) {
            FPacket.Delete(0);
            FDataStartOffset = 1;
            FPacket.Put(0, static_cast<uint8_t>(dataCount));
        } else if (dataCount <= MaxUDPDataCount) {
            FPacket.Put(0, 255);
            FPacket.Put(1, static_cast<uint8_t>(dataCount - 255));
        } else {
            RaisePacketError("Attempt to Format a UDP packet with data length Greater than 510 detected");
        }
        return;
    case ptPlain:
        break;
    }
    // ptPlain ends up here, though FormatToSend already refuses it.
    RaisePacketError("Formatting logic missing for this packet type");
}

void TzQWBSendPacket::AppendCrc()
{
    // The CRC covers every byte so far, header included, and is appended low byte first.
    const uint16_t crc = FrameCrc16(FPacket.Bytes());
    FPacket.Add(static_cast<uint8_t>(crc & 0xFF));
    FPacket.Add(static_cast<uint8_t>(crc >> 8));
}

void TzQWBSendPacket::ReCalculateCrc()
{
    if (!FFormattedToSend)
        RaisePacketError("Attempt to Re calculate CRC on a unformatted packet");
    // The CRC occupies the last two bytes. It is computed again over everything in front of them,
    // so a frame whose sequence byte was patched after formatting stays consistent.
    const int32_t crcIndex = Count() - 2;
    const uint16_t crc = FrameCrc16(FPacket.Bytes().first(static_cast<size_t>(crcIndex)));
    FPacket.Put(crcIndex, static_cast<uint8_t>(crc & 0xFF));
    FPacket.Put(crcIndex + 1, static_cast<uint8_t>(crc >> 8));
}

// --------------------------------------------------------- TzSSPSendPacket

void TzSSPSendPacket::MakeAck(uint8_t inDevCmd, uint8_t inSequence)
{
    MakeAckNak(AckPacketMarker, inDevCmd, inSequence);
}

void TzSSPSendPacket::MakeNak(uint8_t inDevCmd, uint8_t inSequence)
{
    MakeAckNak(NakPacketMarker, inDevCmd, inSequence);
}

void TzSSPSendPacket::MakeAckNak(uint8_t marker, uint8_t inDevCmd, uint8_t inSequence)
{
    // Clear comes first so the first AddByteToSendData lays out a fresh header. The four data
    // bytes (marker, sequence, 0, device command) are the layout CheckAck expects.
    Clear();
    AddByteToSendData(marker);
    AddByteToSendData(inSequence);
    AddByteToSendData(0x00);
    AddByteToSendData(inDevCmd);
    FormatToSend();
}

// --------------------------------------------------------- TzQWBRecvPacket

void TzQWBRecvPacket::Clear()
{
    TzPacket::Clear();
    FPacketComplete = false;
    FPacketError = false;
    FErrorNo = 0;
    FExpectedPacketLen = 0;
    FCRC16 = 0;
}

void TzQWBRecvPacket::CheckAcceptsRecvData() const
{
    if (FPacketType == ptPlain)
        RaisePacketError("Cannot Add recieved data to a PLAIN packet type");
    if (FPacketComplete)
        RaisePacketError("Attempt to Add recieved data to a completed packet detected");
    if (FPacketError)
        RaisePacketError("Attempt to Add recieved data to a packet with a error detected");
}

void TzQWBRecvPacket::AddByteToRecvData(uint8_t Item)
{
    CheckAcceptsRecvData();
    FPacket.Add(Item);
    // The CRC runs over every byte, the received CRC included. An intact frame leaves the register
    // at Crc16GoodFrameResidue once its last byte is in.
    FCRC16 = UpdateCrc16(Item, FCRC16);
    // The start offset stays 0 until ReadLengthHeader has run, so this branch is taken only after
    // the header has been read.
    if (FDataStartOffset != 0) {
        // Completion needs an exact match; any byte after that is refused by CheckAcceptsRecvData.
        if (Count() == FExpectedPacketLen) {
            FDataEndOffset = 2;
            FPacketComplete = true;
            if (FCRC16 != Crc16GoodFrameResidue) {
                FPacketError = true;
                FErrorNo = RecvPacketCRCError;
            }
        }
    } else if (Count() == 2) {
        ReadLengthHeader();
    }
}

void TzQWBRecvPacket::ReadLengthHeader()
{
    FDataStartOffset = 2;
    // Header and CRC add four bytes to the data; a multi-dataset reply two more.
    int32_t total = FPacket.Get(0) + 256 * FPacket.Get(1) + 4;
    if (FMultiDataPacket)
        total += 2;
    if (total > MaxSSPRecvFrameLen) {
        CompleteWithError(RecvPacketLenError);
        return;
    }
    FExpectedPacketLen = static_cast<uint16_t>(total);
}

void TzQWBRecvPacket::CompleteWithError(TzCommError errorNo)
{
    FPacketComplete = true;
    FPacketError = true;
    FErrorNo = errorNo;
}

void TzQWBRecvPacket::AddStrToRecvData(std::string_view S)
{
    for (char c : S)
        AddByteToRecvData(static_cast<uint8_t>(c));
}

void TzQWBRecvPacket::AddPacketBufferToRecvData(const TzPacket& Pk)
{
    AddByteListToRecvData(Pk.Packet());
}

void TzQWBRecvPacket::AddByteListToRecvData(const TzByteList& Bl)
{
    const int32_t count = Bl.Count();
    for (int32_t i = 0; i < count; ++i)
        AddByteToRecvData(Bl.Get(i));
}

bool TzQWBRecvPacket::CRCError() const
{
    // A length error gives false here, even though the packet is complete and in error.
    return FPacketComplete && FPacketError && FErrorNo == RecvPacketCRCError;
}

// --------------------------------------------------------- TzSSPRecvPacket

void TzSSPRecvPacket::RequireIntactPacket(const char* incompleteText, const char* errorText) const
{
    // Misuse throws, while faults in the reply itself come back as error codes.
    if (!FPacketComplete)
        RaisePacketError(incompleteText);
    if (FPacketError)
        RaisePacketError(errorText);
}

bool TzSSPRecvPacket::CheckAck(uint8_t inDevCmd, uint8_t inSequence, TzCommError& vCommError) const
{
    RequireIntactPacket("Attempt to Ckeck Ack on an unComplete Packet", "Attempt to Ckeck Ack on a Packet with errors");
    if (DataCount() != 4) {
        vCommError = AckNakPacketLenError;
        return false;
    }
    // Sequence and command are checked before the marker, so a NAK that names another command
    // reports ReturnedAckParmsFormatError rather than a resend request.
    if (GetData(1) != inSequence || GetData(3) != inDevCmd) {
        vCommError = ReturnedAckParmsFormatError;
        return false;
    }
    // Any first byte other than AckPacketMarker counts as a request to resend, a NAK or anything
    // else.
    if (GetData(0) != AckPacketMarker) {
        vCommError = SmartDeviceResendRequest;
        return false;
    }
    return true;
}

bool TzSSPRecvPacket::GetDataFromReply(TzByteList& inRcvDataArray, TzCommError& vCommError) const
{
    RequireIntactPacket("Attempt to get reply data from an unComplete Packet",
                        "Attempt to get reply data from a Packet with errors");
    // Four bytes is the least a reply can hold and still have the echo and error byte that
    // CheckRecvData reads at indexes 0 to 3.
    if (DataCount() < 4) {
        vCommError = ReplyPacketLenError;
        return false;
    }
    CopyDataToByteList(inRcvDataArray);
    return true;
}

} // namespace krt
