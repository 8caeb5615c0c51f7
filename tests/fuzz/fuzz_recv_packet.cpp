// Random bytes into the receive packet, frame after frame; each completed
// frame goes through CheckAck and GetDataFromReply. Besides crashes and
// sanitizer reports, the invariants of a completed frame are checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/Dtupackt.h"
#include "link/Zcrcrtns.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

template <typename Action>
bool Raises(Action action)
{
    try {
        action();
    } catch (const krt::EzPacketError&) {
        return true;
    }
    return false;
}

void CheckCompletedFrame(const krt::TzSSPRecvPacket& pk, uint8_t devCmd, uint8_t sequence)
{
    krt::TzCommError err = 0;
    krt::TzByteList data;
    if (pk.PacketError()) {
        Require(pk.ErrorNo() == krt::RecvPacketCRCError || pk.ErrorNo() == krt::RecvPacketLenError);
        Require(Raises([&] { pk.CheckAck(devCmd, sequence, err); }));
        Require(Raises([&] { pk.GetDataFromReply(data, err); }));
        Require(err == 0);
        return;
    }
    Require(pk.Count() == pk.ExpectedPacketLen());
    Require(krt::UpdateCrc16(pk.Packet().Bytes()) == krt::Crc16GoodFrameResidue);
    const bool ack = pk.CheckAck(devCmd, sequence, err);
    Require(ack == (err == 0));
    Require(ack || err == krt::AckNakPacketLenError || err == krt::ReturnedAckParmsFormatError ||
            err == krt::SmartDeviceResendRequest);
    err = 0;
    const bool gotData = pk.GetDataFromReply(data, err);
    Require(gotData == (pk.DataCount() >= 4));
    Require(gotData ? data.Count() == pk.DataCount() : err == krt::ReplyPacketLenError);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 3)
        return 0;
    // The first three bytes choose the reply kind and the command it must answer.
    krt::TzSSPRecvPacket pk;
    pk.SetMultiDataPacket(bytes[0] & 1);
    const uint8_t devCmd = bytes[1];
    const uint8_t sequence = bytes[2];
    for (size_t i = 3; i < size; ++i) {
        pk.AddByteToRecvData(bytes[i]);
        if (!pk.PacketComplete())
            continue;
        CheckCompletedFrame(pk, devCmd, sequence);
        Require(Raises([&] { pk.AddByteToRecvData(0); }));
        pk.Clear();
    }
    return 0;
}
