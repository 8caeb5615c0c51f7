/*
 * Runs one command exchange with the downloader over the assigned I/O device. An entry point calls
 * CommandInz to clear state and check the device, may store extra bytes or outgoing data, and then
 * calls CmdExecutor. PrepareCmd builds a nine-byte header, adds an optional wand-command dataset
 * and an optional data dataset, and formats all of it as one SSP frame. CmdMain repeats three
 * steps: send until acknowledged, receive the reply (NAKing CRC errors), and check it. The check
 * acknowledges the reply, compares its echo and embedded error byte, and leaves its data in
 * FRcvDataArray. Each failure stores a code in FCommError through Fail and returns false. Aborted
 * is polled between steps.
 */
#include "link/Dtuprtcl.h"

#include "link/DtuAbort.h"
#include "link/Dtudsply.h"
#include "link/Dtuio.h"
#include "link/Dtutrace.h"
#include "support/FlagGuard.h"
#include "support/Language.h"

namespace krt {

namespace {

constexpr int CmdTries = 4;      // whole exchanges while the downloader answers 101
constexpr int AckTries = 2;      // command frames sent until one is acknowledged
constexpr int CrcNakRetries = 2; // NAKs sent for a reply with a CRC error
// Header bytes: 0 device command, 1 sequence number, 2 wand command, 4 read-pen-data adjustment, 8
// dataset count; the others stay 0.
constexpr int CmdHeaderSize = 9;
constexpr uint8_t ReadPenDataDevCmd = 1;

// datasets goes into header byte 8; wandCmd says whether a wand-command dataset is appended; data
// says whether the caller must have supplied data.
struct DatasetRow {
    int datasets;
    bool wandCmd;
    bool data;
};

// Datasets of the command frame by device command; false when the device
// command is unknown.
bool LookUpDatasets(uint8_t DevCmd, DatasetRow& row)
{
    switch (DevCmd) {
    case 1:
        row = {0, false, false};
        return true; // the reply carries several datasets
    case 2:
    case 3:
    case 5:
        row = {1, true, false};
        return true;
    case 4:
    case 6:
        row = {2, true, true};
        return true;
    case 7:
    case 9:
    case 11:
    case 12:
    case 13:
        row = {0, false, false};
        return true;
    case 8:
    case 10:
        row = {1, false, true};
        return true;
    default:
        return false;
    }
}

[[noreturn]] void RaiseProtocolError(const std::string& Text)
{
    throw EzSSProtocolError(Text);
}

// OfText(2, 4) gives "2 of 4", with " of " translated.
std::string OfText(int n, int total)
{
    return std::to_string(n) + Translate(" of ") + std::to_string(total);
}

} // namespace

// --- set-up and entry points --------------------------------------------------

void TzSSProtocol::Clear()
{
    // FSequence is not reset, so sequence numbers carry on from one command to the next.
    FCurrDevCmd = FCurrWndCmd = 0;
    FFirstCharRecvTimeOutTicks.reset();
    FCommError = NoCommError;
    FRcvDataArray.Clear();
    FDevCmdArray.Clear();
    FRcvPacket.Clear();
    FWandCmdUDPPacket.Clear();
    FSndDevCmdPacket.Clear();
    FSndAckNakPacket.Clear();
    FSndDataUDPPacket.Clear();
    FIsACmdParmsDataCmd = false;
    FSndExtraDataByte0 = FSndExtraDataByte1 = FSndExtraDataByte2 = 0;
}

bool TzSSProtocol::CommandInz()
{
    // Refused before anything is cleared: a command started from an event
    // handler must not wipe the frames of the command that is running.
    if (FExecutingCmd)
        RaiseProtocolError(Translate("Reentrant attempt"));
    Clear();
    if (!FSSIoDevice)
        RaiseProtocolError(Translate("A DTU I/O Device is not assigned to DTU"));
    if (!FSSIoDevice->Open())
        RaiseProtocolError(Translate("DTU I/O Device not Open"));
    return true;
}

bool TzSSProtocol::DoSingleWaitCmd(uint8_t inWndCmd)
{
    CommandInz();
    // Device command 3 sends a single wand-command dataset. If no wand or button is present, the
    // exchange is repeated while WaitForWand is true.
    return CmdExecutor(3, inWndCmd, true);
}

bool TzSSProtocol::DoSingleWaitCmdParmsDataCmd(uint8_t inWndCmd, uint8_t SndExtraDataByte0, uint8_t SndExtraDataByte1,
                                               uint8_t SndExtraDataByte2)
{
    CommandInz();
    // The flag makes PrepareWandCmdDataset keep the caller's byte 0 instead of computing its
    // default.
    FIsACmdParmsDataCmd = true;
    FSndExtraDataByte0 = SndExtraDataByte0;
    FSndExtraDataByte1 = SndExtraDataByte1;
    FSndExtraDataByte2 = SndExtraDataByte2;
    return CmdExecutor(3, inWndCmd, true);
}

bool TzSSProtocol::DoSingleDataCmd(uint8_t inWndCmd, std::string_view inStr, uint8_t SndExtraDataByte1,
                                   uint8_t SndExtraDataByte2)
{
    CommandInz();
    FSndExtraDataByte1 = SndExtraDataByte1;
    FSndExtraDataByte2 = SndExtraDataByte2;
    // The data dataset starts with the wand command byte, followed by the string; device command 4
    // expects both datasets.
    FSndDataUDPPacket.AddByteToSendData(inWndCmd);
    FSndDataUDPPacket.AddStrToSendData(inStr);
    return CmdExecutor(4, inWndCmd, true);
}

bool TzSSProtocol::DoSingleWaitRecvCmd(uint8_t inWndCmd)
{
    CommandInz();
    return CmdExecutor(5, inWndCmd, true);
}

bool TzSSProtocol::DoDeviceRecvWaitCmd(uint8_t inDevCmd)
{
    CommandInz();
    // With wand command 0, PrepareCmd raises unless this device command's row expects no data.
    return CmdExecutor(inDevCmd, 0, true);
}

bool TzSSProtocol::DoDeviceDataCmd(uint8_t inDevCmd, std::string_view inStr)
{
    CommandInz();
    FSndDataUDPPacket.AddStrToSendData(inStr);
    return CmdExecutor(inDevCmd, 0, true);
}

bool TzSSProtocol::ReadPenData(uint8_t inWndCmd)
{
    CommandInz();
    // WaitForWand is false, so a missing wand or button ends the command at once.
    return CmdExecutor(ReadPenDataDevCmd, inWndCmd, false);
}

bool TzSSProtocol::ReadPenData(uint8_t inWndCmd, int32_t FirstCharRecvTimeOutTicks)
{
    CommandInz();
    // The timeout stays in force for every receive of this command; the next CommandInz clears it.
    FFirstCharRecvTimeOutTicks = FirstCharRecvTimeOutTicks;
    return CmdExecutor(ReadPenDataDevCmd, inWndCmd, false);
}

bool TzSSProtocol::GetRecvDataStr(std::string& OutStr)
{
    FCommError = NoCommError;
    const int32_t n = FRcvDataArray.Count();
    // Expects a length byte and exactly that many bytes after it: [3, 'a', 'b', 'c'] has count 4 =
    // 3 + 1 and yields "abc".
    if (n < 2)
        return Fail(ReturnedDataLenInvalid);
    if (n != FRcvDataArray.Get(0) + 1)
        return Fail(ReturnedDataLenNotActualLen);
    OutStr = FRcvDataArray.ToStr().substr(1);
    return true;
}

bool TzSSProtocol::GetRecvBtnRAMDataStr(std::string& OutStr, bool& FormattedRAM)
{
    const int32_t n = FRcvDataArray.Count();
    // Never fails and leaves FCommError alone. When the length byte matches, it is stripped and
    // FormattedRAM is true; otherwise the whole array is returned.
    FormattedRAM = n >= 2 && n == FRcvDataArray.Get(0) + 1;
    OutStr = FRcvDataArray.ToStr().substr(FormattedRAM ? 1 : 0);
    return true;
}

// --- building the command ---------------------------------------------------

void TzSSProtocol::PrepareCmd(uint8_t DevCmd, uint8_t WndCmd)
{
    FCommError = NoCommError;
    FCurrDevCmd = DevCmd;
    FCurrWndCmd = WndCmd;
    FDevCmdArray.Clear();
    FDevCmdArray.Add(DevCmd);
    FDevCmdArray.Add(0);
    FDevCmdArray.Add(WndCmd);
    while (FDevCmdArray.Count() < CmdHeaderSize)
        FDevCmdArray.Add(0);

    DatasetRow row{};
    if (!LookUpDatasets(DevCmd, row))
        RaiseProtocolError(Translate("Programming Error: unaccounted for device command"));
    // Data can only come from the entry point, which fills FSndDataUDPPacket before CmdExecutor
    // runs.
    const bool haveData = FSndDataUDPPacket.Count() > 0;
    if (row.data && !haveData)
        RaiseProtocolError(Translate("Error: Expecting Data to Send"));
    if (!row.data && haveData)
        RaiseProtocolError(Translate("Error: Data to Send Not Expected"));

    FWandCmdUDPPacket.Clear();
    if (row.wandCmd)
        PrepareWandCmdDataset(DevCmd, WndCmd);

    // Byte 1 stays 0 here; SendOneTry writes the real sequence number before each send.
    FDevCmdArray.Put(8, static_cast<uint8_t>(row.datasets));
    FDevCmdArray.Put(1, 0);
    // Only these wand commands have a read-pen-data adjustment; any other one raises before
    // anything is sent.
    if (DevCmd == ReadPenDataDevCmd) {
        if (WndCmd == 10 || WndCmd == 11 || WndCmd == 253)
            FDevCmdArray.Put(4, 1);
        else if (WndCmd == 254)
            FDevCmdArray.Put(4, 3);
        else
            RaiseProtocolError(Translate("Programming Error: Unaccounted for Multiple Command Adjustment"));
    }

    FSndDevCmdPacket.Clear();
    // The header bytes become the first data bytes of the SSP frame, so data index 1 is the
    // sequence byte that SendOneTry patches.
    FSndDevCmdPacket.AddByteListToSendData(FDevCmdArray);
    if (row.wandCmd)
        FSndDevCmdPacket.AddPacketBufferToSendData(FWandCmdUDPPacket);
    if (row.data) {
        FSndDataUDPPacket.FormatToSend();
        FSndDevCmdPacket.AddPacketBufferToSendData(FSndDataUDPPacket);
    }
    // The outer frame is formatted last so its length and CRC cover the nested datasets.
    FSndDevCmdPacket.FormatToSend();
}

void TzSSProtocol::PrepareWandCmdDataset(uint8_t DevCmd, uint8_t WndCmd)
{
    // By default byte 0 is the data length modulo 256: 300 data bytes give 44, and no data gives
    // 0. Device command 3 with wand command 12 uses 255 instead.
    const uint8_t defaultByte0 =
        DevCmd == 3 && WndCmd == 12 ? 255 : static_cast<uint8_t>(FSndDataUDPPacket.DataCount() % 256);
    if (!FIsACmdParmsDataCmd)
        FSndExtraDataByte0 = defaultByte0;
    // The dataset holds nine data bytes, so it always uses the one-byte UDP length form.
    FWandCmdUDPPacket.AddStrToSendData(std::string_view("QWB"));
    FWandCmdUDPPacket.AddByteToSendData(0xB3);
    FWandCmdUDPPacket.AddByteToSendData('7');
    FWandCmdUDPPacket.AddByteToSendData(WndCmd);
    FWandCmdUDPPacket.AddByteToSendData(FSndExtraDataByte0);
    FWandCmdUDPPacket.AddByteToSendData(FSndExtraDataByte1);
    FWandCmdUDPPacket.AddByteToSendData(FSndExtraDataByte2);
    FWandCmdUDPPacket.FormatToSend();
}

// --- running the command ----------------------------------------------------

bool TzSSProtocol::CmdExecutor(uint8_t DevCmd, uint8_t WndCmd, bool WaitForWand)
{
    if (FExecutingCmd)
        RaiseProtocolError(Translate("Reentrant attempt"));
    // The frame is built once; each try only patches its sequence byte and CRC.
    PrepareCmd(DevCmd, WndCmd);
    LogPacket(Translate("Command send Data"), FSndDevCmdPacket);
    FlagGuard executing(FExecutingCmd);
    int32_t passes = 0;
    for (;;) {
        if (FDTUTrace)
            FDTUTrace->ProtocolLog("CmdExecutor");
        if (CmdMain())
            return true;
        // Only a missing wand or button, and only when WaitForWand is set, leads to another full
        // pass.
        if (FCommError != DevErrNoWandOrButton || !WaitForWand)
            return false;
        // A limit of 0 or less means no limit. With a limit of 3, the third failed pass ends with
        // WandOrButtonWaitTimeOut.
        const int32_t limit = FSettings.MissingWandOrBtnRetires;
        if (limit > 0 && ++passes >= limit)
            return Fail(WandOrButtonWaitTimeOut);
        FCommError = NoCommError;
    }
}

bool TzSSProtocol::CmdMain()
{
    if (Aborted())
        return false;
    if (FDTUDisplay)
        FDTUDisplay->ShowDeviceCmd(FCurrDevCmd, FCurrWndCmd);
    for (int n = 1; n <= CmdTries; ++n) {
        Log("CmdMain", Translate("Try No: ") + OfText(n, CmdTries));
        if (!SendCmd())
            return false;
        if (Aborted())
            return false;
        // The flag is set only for the reply and cleared whatever the result, so the ACK read in
        // SendCmd is sized by its length field alone.
        if (FCurrDevCmd == ReadPenDataDevCmd)
            FRcvPacket.SetMultiDataPacket(true);
        const bool received = RecvCmdReply();
        FRcvPacket.SetMultiDataPacket(false);
        if (!received)
            return false;
        if (Aborted())
            return false;
        if (CheckRecvData())
            return true;
        // Only an embedded DevErrRepeatCommand repeats the exchange. After CmdTries tries that
        // code is reported.
        if (FCommError != DevErrRepeatCommand)
            return false;
        if (Aborted())
            return false;
    }
    return Fail(DevErrRepeatCommand);
}

bool TzSSProtocol::SendCmd()
{
    // Cleared so that a failed send leaves no data from an earlier reply.
    FRcvDataArray.Clear();
    for (int n = 1; n <= AckTries; ++n) {
        Log("SendCmd", Translate("AckTry No: ") + OfText(n, AckTries));
        switch (SendOneTry()) {
        case TryOutcome::Acked:
            return true;
        case TryOutcome::End:
            return false;
        case TryOutcome::NextTry:
            break;
        }
    }
    return false; // with the code of the last try
}

// One command frame out and its ACK in.
TzSSProtocol::TryOutcome TzSSProtocol::SendOneTry()
{
    if (Aborted())
        return TryOutcome::End;
    FCommError = NoCommError;
    // The number wraps from 255 to 0, and every try takes a new one, retries included.
    FSequence = FSequence == 255 ? 0 : FSequence + 1;
    // The frame and FDevCmdArray get the same number so CheckReplyEcho compares against what was
    // sent. The CRC must be redone because the byte changed after formatting.
    FSndDevCmdPacket.PutData(1, FSequence);
    FDevCmdArray.Put(1, FSequence);
    FSndDevCmdPacket.ReCalculateCrc();
    if (Aborted())
        return TryOutcome::End;
    Log("SendCmd", Translate("Sending Packet"));
    TzCommError err = NoCommError;
    // A failed delay ends SendCmd at once, while a failed send or receive only uses up a try.
    if (!IO().InterCommandDelay(err))
        return Fail(err), TryOutcome::End;
    if (!IO().SendPacket(FSndDevCmdPacket, err))
        return Fail(err), TryOutcome::NextTry;
    if (Aborted())
        return TryOutcome::End;
    Log("SendCmd", Translate("Packet successfully sent"));
    Log("SendCmd", Translate("Waiting to Received Ack or Nak"));
    if (!Recv(err))
        return Fail(err), TryOutcome::NextTry;
    if (Aborted())
        return TryOutcome::End;
    Log("SendCmd", Translate("Received Packet"));
    if (FRcvPacket.CheckAck(FCurrDevCmd, FSequence, err)) {
        Log("SendCmd", Translate("is an ACK"));
        return TryOutcome::Acked;
    }
    FCommError = err;
    // A NAK is retried at once; any other wrong answer first waits CommandSpacingMs and flushes,
    // ignoring a pause error.
    if (err == SmartDeviceResendRequest) {
        Log("SendCmd", Translate("is a NACK"));
        return TryOutcome::NextTry;
    }
    Log("SendCmd", Translate("is not a NACK"));
    // Let the line settle, then start the next try from empty buffers.
    TzCommError pauseErr = NoCommError;
    IO().PauseMilSec(FSettings.CommandSpacingMs, pauseErr);
    if (Aborted())
        return TryOutcome::End;
    IO().FlushBuffers();
    return TryOutcome::NextTry;
}

bool TzSSProtocol::RecvCmdReply()
{
    FCommError = NoCommError;
    if (Aborted())
        return false;
    TzCommError err = NoCommError;
    if (Recv(err)) {
        Log("RecvCmdReply", Translate("Recieved good Packet"));
        return true;
    }
    FCommError = err;
    LogPacket(Translate("Recv Data - Bad"), FRcvPacket);
    // Only CRC errors are repaired; timeouts and length errors end the exchange with their code.
    if (!FRcvPacket.CRCError()) {
        Log("RecvCmdReply", Translate("Recieved Packet with a NON CRC Error"));
        return false;
    }
    Log("RecvCmdReply", Translate("Recieved Packet- CRC Error"));
    return RepairCrcError();
}

// Asks for a reply with a CRC error again, at most twice.
bool TzSSProtocol::RepairCrcError()
{
    if (Aborted())
        return false;
    // One NAK carrying the current sequence is built and sent up to CrcNakRetries times.
    FSndAckNakPacket.MakeNak(FCurrDevCmd, FSequence);
    Log("RecvCmdReply", Translate("Sent a NAK"));
    TzCommError err = NoCommError;
    for (int i = 1; i <= CrcNakRetries; ++i) {
        if (Aborted())
            return false;
        Log("RecvCmdReply", Translate("CRC Error Retry No: ") + OfText(i, CrcNakRetries));
        if (!IO().SendPacket(FSndAckNakPacket, err))
            return Fail(err);
        if (Aborted())
            return false;
        Log("RecvCmdReply", Translate("Sent a NAK Packet"));
        if (Recv(err)) {
            // Clears the CRC error code left by the first bad reply.
            FCommError = NoCommError;
            Log("RecvCmdReply", Translate("Recieved good Packet on NAK"));
            return true;
        }
        FCommError = err;
        if (!FRcvPacket.CRCError()) {
            Log("RecvCmdReply", Translate("Recieved Packet with a NON CRC Error on NAK"));
            return false;
        }
    }
    return Fail(RecvPacketCRCError);
}

// --- checking the reply -------------------------------------------------------

bool TzSSProtocol::CheckRecvData()
{
    FCommError = NoCommError;
    FRcvDataArray.Clear();
    if (Aborted())
        return false;
    TzCommError err = NoCommError;
    if (!FRcvPacket.GetDataFromReply(FRcvDataArray, err)) {
        Log("CheckRecvData", Translate("Data Error on Get Data"));
        return Fail(err);
    }
    Log("CheckRecvData", Translate("Data Check ok"));
    // Every intact reply is acknowledged before its content is examined.
    if (Aborted())
        return false;
    // The ACK goes out before the echo and error byte are checked, so the downloader is
    // acknowledged even for a reply rejected below.
    FSndAckNakPacket.MakeAck(FCurrDevCmd, FSequence);
    if (Aborted())
        return false;
    if (!IO().SendPacket(FSndAckNakPacket, err)) {
        Log("CheckRecvData", Translate("Error Sending ACK"));
        return Fail(err);
    }
    Log("CheckRecvData", Translate("Sent ACK"));
    if (!CheckReplyEcho())
        return false;
    LogPacket(Translate("Recv Data"), FRcvPacket);
    // Reply byte 3 is an error code sent by the downloader; any nonzero value ends the command
    // with that code, and DevErrRepeatCommand makes CmdMain try again.
    FCommError = FRcvDataArray.Get(3);
    if (FCommError != NoCommError) {
        Log("CheckRecvData", Translate("Embedded return Error :") + std::to_string(FCommError));
        return false;
    }
    Log("CheckRecvData", Translate("No embedded return Error"));
    const bool ok = FCurrDevCmd == ReadPenDataDevCmd ? CheckMultipleRecvData() : CheckSingleRecvData();
    return ok && FCommError == NoCommError;
}

// The reply must name this command: device command, sequence number, wand command.
bool TzSSProtocol::CheckReplyEcho()
{
    // Compares reply bytes 0 to 2 with the sent header: device command, patched sequence number,
    // wand command.
    for (int32_t k = 0; k < 3; ++k) {
        if (Aborted())
            return false;
        if (FRcvDataArray.Get(k) != FDevCmdArray.Get(k))
            return Fail(ReturnedDataParmsFormatError);
    }
    return true;
}

bool TzSSProtocol::CheckSingleRecvData()
{
    FCommError = NoCommError;
    const int32_t n = FRcvDataArray.Count();
    if (n < 4)
        return Fail(ReturnedDataLenError1);
    const uint8_t flags = n > 4 ? FRcvDataArray.Get(4) : 0; // no flags byte: as flags 0
    // Bit 0 of the flags byte means a dataset starts at index 5.
    if (flags & 0x01) {
        // A dataset follows: its length byte(s), then the data. No check reads
        // past the received bytes.
        if (n < 6)
            return Fail(ReturnedDataLenNotActualLen2);
        if (FRcvDataArray.Get(5) == 0xFF) {
            if (!CheckExtendedDataset())
                return false;
        } else {
            // Short form: length byte L at index 5 and L bytes after it, so L = 3 needs n = 9.
            const int32_t expected = FRcvDataArray.Get(5) + 1;
            if (n - 5 != expected)
                return Fail(ReturnedDataLenNotActualLen2);
        }
        // Dropping the five leading bytes leaves the length byte first, the layout GetRecvDataStr
        // checks.
        for (int k = 0; k < 5; ++k)
            FRcvDataArray.Delete(0);
    } else if (flags != 0) {
        return Fail(UnknownReturnedDataType);
    } else {
        // A reply with no dataset leaves no data behind.
        FRcvDataArray.Clear();
    }
    if (Aborted())
        return false;
    Log("CheckSingleRecvData", Translate("Single Data retrieved ok"));
    return true;
}

// The extended length form: 0xFF, b, and 255 + b bytes counted either after
// both length bytes (257 + b in all) or after the first one, b included
// (256 + b in all). Downloaders build it both ways; the downloader status
// parser reads either.
bool TzSSProtocol::CheckExtendedDataset()
{
    const int32_t n = FRcvDataArray.Count();
    if (n < 7)
        return Fail(ReturnedDataLenNotActualLen2);
    // Byte 6 = 10 gives counted 265, so held must be 267 or 266, that is, n must be 272 or 271.
    const int32_t counted = 255 + FRcvDataArray.Get(6);
    const int32_t held = n - 5;
    if (held != 2 + counted && held != 1 + counted)
        return Fail(ReturnedDataLenNotActualLen2);
    return true;
}

bool TzSSProtocol::CheckMultipleRecvData()
{
    FCommError = NoCommError;
    const int32_t n = FRcvDataArray.Count();
    // GetDataFromReply already guarantees at least four bytes, so only the missing flags byte gets
    // a separate code per length. Both flag bits must be set; the data is left unstripped.
    if (n == 4)
        return Fail(MultiReturnedDataLenError1);
    if (n == 5)
        return Fail(MultiReturnedDataLenError2);
    const uint8_t flags = FRcvDataArray.Get(4);
    if (!(flags & 0x01))
        return Fail(MultiReturnedDataNoStatus);
    if (!(flags & 0x04))
        return Fail(MultiReturnedDataNoData);
    if (Aborted())
        return false;
    Log("CheckMultipleRecvData", Translate("Muti Data retrieved ok"));
    return true;
}

// --- helpers -------------------------------------------------------------------

bool TzSSProtocol::Aborted()
{
    // Each poll that finds an abort sets UserAbortError, so callers that simply return false
    // report the abort.
    if (FUserAbort && FUserAbort->Aborted()) {
        FCommError = UserAbortError;
        return true;
    }
    return false;
}

bool TzSSProtocol::Recv(TzCommError& vCommError)
{
    // The ticks overload is used only when ReadPenData supplied a timeout.
    if (FFirstCharRecvTimeOutTicks)
        return IO().RecvPacket(FRcvPacket, vCommError, *FFirstCharRecvTimeOutTicks);
    return IO().RecvPacket(FRcvPacket, vCommError);
}

bool TzSSProtocol::Fail(TzCommError Code)
{
    // Returns false so callers can write return Fail(code).
    FCommError = Code;
    return false;
}

void TzSSProtocol::Log(const char* Routine, const std::string& Text) const
{
    if (FDTUTrace)
        FDTUTrace->ProtocolLog(std::string(Routine) + ": " + Text);
}

void TzSSProtocol::LogPacket(const std::string& Title, const TzPacket& Pk) const
{
    if (FDTUTrace)
        FDTUTrace->PacketLog(Title, Pk);
}

} // namespace krt
