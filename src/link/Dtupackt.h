#pragma once
// The frames of the downloader protocol: send packets that are filled with
// data and then formatted (length header and CRC added), and a receive packet
// that is fed one byte at a time and decides by itself when a frame is
// complete and whether it is intact. No I/O and no waiting here.
//
// Smart-serial frame (ptSSP), every frame on the line:
//   N (2 bytes, low first) | N data bytes | CRC (2 bytes, low first)
// Universal data packet (ptUDP), the datasets nested in a command frame:
//   N (1 byte, N < 255) or 255, N-255 (N 255..510) | data | CRC
// The CRC is the complement of the CRC-16 over every preceding byte.

#include <cstdint>
#include <string>
#include <string_view>

#include "link/Dtuconst.h"
#include "link/Ztlists.h"

namespace krt {

enum PacketTypes { ptPlain = 0, ptUDP = 1, ptSSP = 2 };
enum UsageTypes { utForSending = 0, utForReceiving = 1 };

// Data bytes of an ACK / NAK frame start with one of these.
inline constexpr uint8_t AckPacketMarker = 0x7F;
inline constexpr uint8_t NakPacketMarker = 0xFE;

// The longest data part of a universal data packet.
inline constexpr int32_t MaxUDPDataCount = 510;
// The longest smart-serial frame that is accepted on reception.
inline constexpr int32_t MaxSSPRecvFrameLen = 65535;

class TzPacket {
public:
    TzPacket() = default;
    virtual ~TzPacket() = default;

    // Empties the frame and forgets the header layout.
    virtual void Clear();

    // Appends to the whole frame; returns the new count.
    int32_t Add(uint8_t Item);
    // Whole-frame access.
    uint8_t Get(int32_t Index) const;
    void Put(int32_t Index, uint8_t Item);
    // Access relative to the first data byte.
    uint8_t GetData(int32_t Index) const;
    void PutData(int32_t Index, uint8_t Item);
    // Bl receives exactly the data bytes.
    void CopyDataToByteList(TzByteList& Bl) const;

    int32_t Count() const { return FPacket.Count(); }
    int32_t DataCount() const { return FPacket.Count() - FDataStartOffset - FDataEndOffset; }
    const TzByteList& Packet() const { return FPacket; }

    PacketTypes PacketType() const { return FPacketType; }
    void SetPacketType(PacketTypes Value);
    UsageTypes UsageType() const { return FUsageType; }
    void SetUsageType(UsageTypes Value);
    std::string TypeStr() const;
    std::string UsageStr() const;

protected:
    TzByteList FPacket;
    PacketTypes FPacketType = ptPlain;
    UsageTypes FUsageType = utForSending;
    int32_t FDataStartOffset = 0; // 0 while no header has been laid out
    int32_t FDataEndOffset = 0;   // 2 once the CRC is present
};

class TzQWBSendPacket : public TzPacket {
public:
    TzQWBSendPacket() { FUsageType = utForSending; }

    void Clear() override;

    // The only way data enters a send packet; the first byte lays out two
    // placeholder bytes for the length header.
    void AddByteToSendData(uint8_t Item);
    // The bytes of S as they are.
    void AddStrToSendData(std::string_view S);
    // The low 8 bits of each character.
    void AddStrToSendData(std::u16string_view S);
    // Every byte of Pk's whole frame, header and CRC included.
    void AddPacketBufferToSendData(const TzPacket& Pk);
    void AddByteListToSendData(const TzByteList& Bl);

    // Writes the length header and appends the CRC.
    void FormatToSend();
    // Rewrites the CRC after a byte of a formatted frame was changed.
    void ReCalculateCrc();

    bool FormattedToSend() const { return FFormattedToSend; }

protected:
    bool FFormattedToSend = false;

private:
    void WriteLengthHeader(uint16_t dataCount);
    void AppendCrc();
};

class TzSSPSendPacket : public TzQWBSendPacket {
public:
    TzSSPSendPacket() { FPacketType = ptSSP; }

    void MakeAck(uint8_t inDevCmd, uint8_t inSequence);
    void MakeNak(uint8_t inDevCmd, uint8_t inSequence);

private:
    void MakeAckNak(uint8_t marker, uint8_t inDevCmd, uint8_t inSequence);
};

class TzUDPSendPacket : public TzQWBSendPacket {
public:
    TzUDPSendPacket() { FPacketType = ptUDP; }
};

class TzQWBRecvPacket : public TzPacket {
public:
    TzQWBRecvPacket() { FUsageType = utForReceiving; }

    // Keeps MultiDataPacket: only its owner sets and resets it.
    void Clear() override;

    // Feeds one received byte; the packet completes by itself.
    void AddByteToRecvData(uint8_t Item);
    void AddStrToRecvData(std::string_view S);
    void AddPacketBufferToRecvData(const TzPacket& Pk);
    void AddByteListToRecvData(const TzByteList& Bl);

    // Complete, in error, and the error is a CRC mismatch.
    bool CRCError() const;

    bool PacketComplete() const { return FPacketComplete; }
    bool PacketError() const { return FPacketError; }
    TzCommError ErrorNo() const { return FErrorNo; }
    uint16_t ExpectedPacketLen() const { return FExpectedPacketLen; }
    // A multi-dataset reply carries two bytes more than its length field says.
    bool MultiDataPacket() const { return FMultiDataPacket; }
    void SetMultiDataPacket(bool Value) { FMultiDataPacket = Value; }

protected:
    bool FPacketComplete = false;
    bool FPacketError = false;
    TzCommError FErrorNo = 0;
    uint16_t FExpectedPacketLen = 0;
    uint16_t FCRC16 = 0;
    bool FMultiDataPacket = false;

private:
    void CheckAcceptsRecvData() const;
    void ReadLengthHeader();
    void CompleteWithError(TzCommError errorNo);
};

class TzSSPRecvPacket : public TzQWBRecvPacket {
public:
    TzSSPRecvPacket() { FPacketType = ptSSP; }

    // True only for an ACK of this device command and sequence number;
    // otherwise vCommError = 1017 (length), 1016 (other command) or 1014 (NAK).
    bool CheckAck(uint8_t inDevCmd, uint8_t inSequence, TzCommError& vCommError) const;
    // Copies the data bytes of a reply (at least 4) into inRcvDataArray;
    // otherwise vCommError = 1018.
    bool GetDataFromReply(TzByteList& inRcvDataArray, TzCommError& vCommError) const;

private:
    void RequireIntactPacket(const char* incompleteText, const char* errorText) const;
};

} // namespace krt
