#pragma once
// TzSSProtocol: runs one downloader command from start to finish. It builds
// the command frame with its nested datasets, sends it and waits for the
// ACK (a NAK or a bad answer leads to one more try), receives the reply
// (a CRC error is asked for again with a NAK, up to twice), acknowledges an
// intact reply, checks that the reply answers this command, takes the
// downloader's embedded error number and the returned dataset, and repeats
// the whole command when the downloader says so (101, up to four tries) or,
// for commands that need a wand or button, while none is present (200).
//
// Communication failures never raise: an entry point returns false and
// leaves the link error code in CommError. Misuse raises EzSSProtocolError.
//
// The retries and the command spacing are the connection's settings, read
// through a reference to the owner's value, as the I/O device reads its
// time-outs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/DtuSettings.h"
#include "link/Dtuconst.h"
#include "link/Dtupackt.h"
#include "link/Ztlists.h"

namespace krt {

class TzDTUDisplay;
class TzDtuTrace;
class TzSSIoDevice;
class TzUserAbort;

class TzSSProtocol {
public:
    // Settings must outlive the engine.
    explicit TzSSProtocol(const TzLinkSettings& Settings) : FSettings(Settings) {}
    TzSSProtocol(const TzSSProtocol&) = delete;
    TzSSProtocol& operator=(const TzSSProtocol&) = delete;

    // Forgets the last command; the sequence number runs on.
    void Clear();
    // Clear, then requires an open I/O device; true.
    bool CommandInz();

    // Device command 3: one wand command; extra byte 0 is 0 (255 for wand command 12).
    bool DoSingleWaitCmd(uint8_t inWndCmd);
    // Device command 3 with the three parameter bytes given.
    bool DoSingleWaitCmdParmsDataCmd(uint8_t inWndCmd, uint8_t SndExtraDataByte0, uint8_t SndExtraDataByte1,
                                     uint8_t SndExtraDataByte2);
    // Device command 4: the wand command followed by a data dataset of the
    // wand command byte and inStr (one byte per character).
    bool DoSingleDataCmd(uint8_t inWndCmd, std::string_view inStr, uint8_t SndExtraDataByte1,
                         uint8_t SndExtraDataByte2);
    // Device command 5: a wand command whose reply carries a dataset.
    bool DoSingleWaitRecvCmd(uint8_t inWndCmd);
    // A downloader command without wand command whose reply carries a dataset.
    bool DoDeviceRecvWaitCmd(uint8_t inDevCmd);
    // A downloader command followed by a data dataset of inStr.
    bool DoDeviceDataCmd(uint8_t inDevCmd, std::string_view inStr);
    // Device command 1: the multi-dataset wand read; never repeated on 200.
    bool ReadPenData(uint8_t inWndCmd);
    // The same with a first-byte wait of its own for every receive of this
    // command (the downloader needs long to gather a full memory); the
    // configured wait applies again from the next command.
    bool ReadPenData(uint8_t inWndCmd, int32_t FirstCharRecvTimeOutTicks);

    // RcvDataArray as a length byte and that many bytes: OutStr gets the bytes.
    bool GetRecvDataStr(std::string& OutStr);
    bool GetRecvBtnRAMDataStr(std::string& OutStr, bool& FormattedRAM);

    // Device command 1: the whole reply data. Others: empty, or the dataset as
    // its length byte(s) followed by the data.
    const TzByteList& RcvDataArray() const { return FRcvDataArray; }
    TzCommError CommError() const { return FCommError; }
    // Sequence number of the last command frame sent.
    uint8_t Sequence() const { return FSequence; }
    bool ExecutingCmd() const { return FExecutingCmd; }
    // The last command frame, as sent.
    const TzSSPSendPacket& CommandFrame() const { return FSndDevCmdPacket; }
    const TzLinkSettings& Settings() const { return FSettings; }

    TzSSIoDevice* IODevice() const { return FSSIoDevice; }
    void SetIODevice(TzSSIoDevice* Device) { FSSIoDevice = Device; }
    TzDtuTrace* DTUTrace() const { return FDTUTrace; }
    void SetDTUTrace(TzDtuTrace* Trace) { FDTUTrace = Trace; }
    TzUserAbort* UserAbort() const { return FUserAbort; }
    void SetUserAbort(TzUserAbort* Abort) { FUserAbort = Abort; }
    TzDTUDisplay* DTUDisplay() const { return FDTUDisplay; }
    void SetDTUDisplay(TzDTUDisplay* Display) { FDTUDisplay = Display; }

private:
    bool CmdExecutor(uint8_t DevCmd, uint8_t WndCmd, bool WaitForWand);
    void PrepareCmd(uint8_t DevCmd, uint8_t WndCmd);
    void PrepareWandCmdDataset(uint8_t DevCmd, uint8_t WndCmd);
    bool CmdMain();
    bool SendCmd();
    enum class TryOutcome { Acked, NextTry, End };
    TryOutcome SendOneTry();
    bool RecvCmdReply();
    bool RepairCrcError();
    bool CheckRecvData();
    bool CheckReplyEcho();
    bool CheckSingleRecvData();
    bool CheckExtendedDataset();
    bool CheckMultipleRecvData();

    // Sets CommError to 2000 when the abort flag is up.
    bool Aborted();
    // Takes a failed I/O call's code into CommError; always false.
    bool Fail(TzCommError Code);
    TzSSIoDevice& IO() const { return *FSSIoDevice; }
    // A receive of the running command, with its first-byte wait.
    bool Recv(TzCommError& vCommError);
    void Log(const char* Routine, const std::string& Text) const;
    void LogPacket(const std::string& Title, const TzPacket& Pk) const;

    const TzLinkSettings& FSettings;
    // First-byte wait of the running command's receives when it has one of
    // its own; else the settings' applies.
    std::optional<int32_t> FFirstCharRecvTimeOutTicks;
    TzSSPRecvPacket FRcvPacket;
    TzUDPSendPacket FWandCmdUDPPacket;
    TzSSPSendPacket FSndDevCmdPacket;
    TzSSPSendPacket FSndAckNakPacket;
    TzUDPSendPacket FSndDataUDPPacket;
    bool FIsACmdParmsDataCmd = false;
    uint8_t FSndExtraDataByte0 = 0;
    uint8_t FSndExtraDataByte1 = 0;
    uint8_t FSndExtraDataByte2 = 0;
    TzByteList FRcvDataArray;
    TzByteList FDevCmdArray;
    uint8_t FCurrDevCmd = 0;
    uint8_t FCurrWndCmd = 0;
    uint8_t FSequence = 0;
    TzCommError FCommError = NoCommError;
    TzSSIoDevice* FSSIoDevice = nullptr;
    bool FExecutingCmd = false;
    TzDtuTrace* FDTUTrace = nullptr;
    TzUserAbort* FUserAbort = nullptr;
    TzDTUDisplay* FDTUDisplay = nullptr;
};

} // namespace krt
