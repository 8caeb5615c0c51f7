#pragma once
// TzSSDTU: the device API. The one object through which the application
// talks to a downloader: it owns the device-link stack of one port (I/O
// device, protocol engine, trace, progress display, user-abort flag) and the
// two result holders (the wand info and the downloader info), and offers one
// operation per device function.
//
// Every operation that exchanges a command runs it inside the command
// bracket (Bracket below), copies the protocol's code into CommError, parses
// the reply into its result holder and returns true on success. Device-level
// failures never raise; misuse inside the link stack (a closed port,
// re-entrance) raises the link's exceptions, which pass through unchanged.
//
// The service, button and modem operations are members of this class as
// well; they live in a source file of their own and use the same bracket,
// lock and message pump as the download operations here.
//
// Each object owns the link settings of its connection (time-outs, retries,
// parking meter mode, command spacing); its I/O device and protocol engine
// read them from here. Two objects never see each other's settings.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "device/Dtumisc.h"
#include "device/Sdevinfo.h"
#include "device/UDtuTyps.h"
#include "device/Wandinfo.h"
#include "link/DtuSettings.h"
#include "link/DtuTapi.h"
#include "link/Dtuconst.h"

namespace krt {

class TzCriticalSectionLock;
class TzDTUDisplay;
class TzDtuTrace;
class TzProgressLabel;
class TzSSIoDevice;
class TzSSProtocol;
class TzUserAbort;

// Wand commands of the download path.
inline constexpr uint8_t WandCmdDeviceStatus = 150;
inline constexpr uint8_t WandCmdWandStatus = 255;
inline constexpr uint8_t WandCmdWandStatistics = 244;
inline constexpr uint8_t WandCmdReadWandData = 11;
inline constexpr uint8_t WandCmdClearWandData = 247;
inline constexpr uint8_t WandCmdSetWandDate = 14;
inline constexpr uint8_t WandCmdSetWandTime = 13;
inline constexpr uint8_t WandCmdEndSession = 161;

// Wand and downloader commands of the service operations.
inline constexpr uint8_t WandCmdReadSchedule = 10;
inline constexpr uint8_t WandCmdPrepareHistory = 12;
inline constexpr uint8_t WandCmdSetWandSwId = 15;
inline constexpr uint8_t WandCmdSetWandHwId = 16;
inline constexpr uint8_t WandCmdToggleSpeaker = 32;
inline constexpr uint8_t WandCmdGetDownloadMode = 148;
inline constexpr uint8_t WandCmdSetDownloadMode = 149;
inline constexpr uint8_t WandCmdSetModemDialStr = 151;
inline constexpr uint8_t WandCmdSetModemInitStr = 152;
inline constexpr uint8_t WandCmdSetDeviceSwId = 153;
inline constexpr uint8_t WandCmdSetDeviceHwId = 154;
inline constexpr uint8_t WandCmdDeviceBeep = 155;
inline constexpr uint8_t WandCmdDeviceErrorBeep = 156;
inline constexpr uint8_t WandCmdDeviceQuadBeep = 157;
inline constexpr uint8_t WandCmdDeviceBuzz = 158;
inline constexpr uint8_t WandCmdPcButtonText = 159;
inline constexpr uint8_t WandCmdPcMessage = 160;
inline constexpr uint8_t WandCmdAutoReadOff = 229;
inline constexpr uint8_t WandCmdAutoReadOn = 230;
inline constexpr uint8_t WandCmdWriteSchedule = 238;
inline constexpr uint8_t WandCmdSetAutoDialStr = 249;
inline constexpr uint8_t WandCmdGetAutoDialStr = 250;
inline constexpr uint8_t WandCmdQuadBeep = 251;
inline constexpr uint8_t WandCmdBeep = 252;
inline constexpr uint8_t WandCmdLastDownload = 253;
inline constexpr uint8_t WandCmdReadHistory = 254;
inline constexpr uint8_t DevCmdReadButtonRam = 7;
inline constexpr uint8_t DevCmdWriteButton = 8;
inline constexpr uint8_t DevCmdReadButtonRom = 13;

// Outcome of the clock check (WandComputerTimeDiffStatus).
enum TzClockCheckStatus : int32_t {
    ccsNotChecked = 0,
    ccsWithinTolerance = 1,
    ccsCheckOff = 2,
    ccsBeyondNotAllowed = 3,
    ccsSetFailed = 4,
    ccsClockSet = 5,
};

class TzSSDTU {
public:
    explicit TzSSDTU(const TzLinkSettings& Settings = {});
    ~TzSSDTU();
    TzSSDTU(const TzSSDTU&) = delete;
    TzSSDTU& operator=(const TzSSDTU&) = delete;

    // ---- Download path
    bool GetDeviceStatus();
    bool GetWandStatus();
    // Reads the wand's whole record memory in one multi-part exchange. Its
    // first-byte wait, for this exchange only: CustomFirstCharRecvTimeOutTicks
    // when not 0, else MaxFirstCharRecvTimeOutTicks per 5000 records (NBtns,
    // at least one); never shorter than FirstCharRecvTimeOutTicks.
    bool GetWandData(int32_t NBtns, int32_t CustomFirstCharRecvTimeOutTicks);
    bool ClearWandData();
    // AWandComputerTimeDiffTolerance in minutes; 0 switches the check off.
    bool SyncWandClockIfNeededAfterGetData(int32_t AWandComputerTimeDiffTolerance, bool ACanSyncWand);
    // Only Fast Serial, Modem and Usb Wand downloaders end a session (else 1052).
    bool SendDeviceEndSession();
    // Ends the running exchange with 2000; takes no lock.
    void AbortOperation();

    // ---- Service operations (DtusService.cpp)
    bool Beep();
    bool QuadBeep();
    // Wands of firmware 3.09 or lower have no speaker switch (1055, nothing sent).
    bool ToggleSpeaker();
    bool SetRfIdWandAutoReadOff();
    // A poll interval of 0 seconds is sent as 2.
    bool SetRfIdWandAutoReadOn(uint8_t AEveryNSecstoPoll);
    bool SetWandDate(const TzDateTime& idt);
    bool SetWandTime(const TzDateTime& idt);
    bool SetWandHwId(const std::string& HwId);
    bool SetWandSwId(const std::string& SwId);
    bool SetAutoDialStr(const std::string& AdStr);
    // An empty auto-dial string reads as an empty text.
    bool GetAutoDialStr(std::string& AdStr);
    // The three record reads fill WandInfo as GetWandData does.
    bool GetWandSchedule();
    bool GetLastDownLoadWandData();
    bool GetHistoryWandData();
    // 1 to 256 records of exactly 20 characters, sent in blocks of 12.
    bool WriteWandSchedule(const std::vector<std::string>& ischdRecs);
    bool DeviceBeep();
    bool DeviceErrorBeep();
    bool DeviceQuadBeep();
    bool DeviceBuzz();
    bool SetDeviceHwId(const std::string& HwId);
    bool SetDeviceSwId(const std::string& SwId);
    // Modem and Modem Printer downloaders only (else 1039).
    bool SetDeviceModemDialStr(const std::string& AdStr);
    bool SetDeviceModemInitStr(const std::string& AdStr);
    // Modem Printer downloaders only (else 1048).
    bool SendDevicePcBtnText(const std::string& AText);
    bool SendDevicePcMsg(const std::string& AMsg);
    bool GetDeviceDownloadMode(TuDtuDeviceDownloadModeType& ADwlMode);
    bool GetDeviceDownloadModeStr(std::string& ADwlModeStr, int32_t& ADwlModeIndex);
    bool SetDeviceDownloadMode(TuDtuDeviceDownloadModeType ADwlMode);

    // ---- Buttons on the downloader's reader (DtusService.cpp)
    // 1033 when the reply holds no identifier of 8 characters.
    bool ReadButtonROMId(std::string& RomId);
    bool ReadButtonRAMandROM(std::string& RomId, std::string& RamID, bool& isARamButton, bool& isAFormattedBtnRAM);
    bool ReadButtonId(std::string& BtnId);
    bool ReadButtonInfo(std::string& RomId, std::string& HexRomId, std::string& RAmId, std::string& RamIDDesc,
                        std::string& BtnId, bool& isARamButton, bool& isAFormattedBtnRAM);
    bool ReadButtonInfoList(std::string& RomId, std::string& HexRomId, std::string& RAmId,
                            std::vector<std::string>& RamIDDescList, std::vector<std::string>& RamIdValList,
                            std::string& BtnId, bool& isARamButton, bool& isAFormattedBtnRAM);
    bool WriteQWBDescButton(const std::string& DescStr);
    bool WriteQWBCommandButton(QwbCmdBtnTypes inCmdBtnType);
    bool WriteQWBCustomCommandButton(const std::string& UserString);
    // A type outside 1..3 raises EzDTUUtility before anything is sent.
    bool WriteQWBDeviceCommandButton(QwbDevCmdBtnTypes inDevCmdBtnType, const std::string& CmdStr);

    // ---- The modem line (DtusService.cpp)
    void TapiSetup(const std::string& SelectedDeviceStr, TzProgressLabel* InSelectedDeviceLb,
                   TzProgressLabel* InDialOrAnswerLb, TzProgressLabel* InStatusMsgLb,
                   TzDtuTapiDevice::TNotifyEvent InOnTapiConnectionMade,
                   TzDtuTapiDevice::TNotifyEvent InOnTapiConnectionFailed,
                   TzDtuTapiDevice::TNotifyEvent InOnTapiActivity, TzDtuTapiDevice::TNotifyEvent InOnTapiStartCall,
                   TzDtuTapiDevice::TNotifyEvent InOnTapiEndCall,
                   TzDtuTapiDevice::TNotifyEvent InOnTapiStartWaitingForCall);
    std::string TapiGetSelectedDevice();
    std::string TapiSelectDevice();
    bool TapiShowConfig();
    bool TapiEditConfig();
    bool TapiSetConfigFromRegistry(const std::string& RegConfigPath);
    void TapiSetAnswerVars(uint8_t InAnswerOnRing);
    void TapiSetDialVars(uint16_t InMaxAttempts, uint16_t InRetryWait);
    void TapiClose();
    void TapiAutoAnswer();
    void TapiDial(const std::string& ANumber);
    // These four take no lock.
    void TapiCancelCall();
    bool TapiConnected() const;
    uint32_t TapiConnectedBPSRate() const;
    bool TapiIdle() const;
    TzDtuTapiDevice& DtuTapiDevice() const { return *FDtuTapiDevice; }

    // ---- Port
    uint16_t CommNo() const;
    void SetCommNo(uint16_t Value);
    bool Open() const;
    // Opening a port that cannot be opened raises the I/O device's exception.
    void SetOpen(bool Value);

    // ---- Link settings of this object's connection. A setter takes the
    // lock; the change applies from the next wait on.
    const TzLinkSettings& Settings() const { return FLinkSettings; }
    int32_t FirstCharRecvTimeOutTicks() const;
    void SetFirstCharRecvTimeOutTicks(int32_t Value);
    int32_t InterCharRecvTimeOutTicks() const;
    void SetInterCharRecvTimeOutTicks(int32_t Value);
    int32_t MaxFirstCharRecvTimeOutTicks() const;
    void SetMaxFirstCharRecvTimeOutTicks(int32_t Value);
    int32_t MissingWandOrBtnRetires() const;
    void SetMissingWandOrBtnRetires(int32_t Value);
    bool ParkingMeterMode() const;
    void SetParkingMeterMode(bool Value);

    // ---- Results and parts
    TzCommError CommError() const { return FCommError; }
    TzDtuTrace& DTUTrace() const { return *FDTUTrace; }
    void SetProgressLabel(TzProgressLabel* Label);
    TzWandInfo& WandInfo() const { return *FWandInfo; }
    TzSDevInfo& SmartDeviceInfo() const { return *FSdevInfo; }
    TzSSIoDevice& IODevice() const { return *FSSIoDevice; }
    TzSSProtocol& Protocol() const { return *FSSProtocol; }

private:
    // The command bracket: CommError 0, abort flag lowered, "Ready to
    // Communicate"; the exchange; the protocol's code into CommError;
    // "Communications Ended". The result is the exchange's.
    bool Bracket(const std::function<bool(TzSSProtocol&)>& exchange);
    // Lets pending user-interface events run.
    void ProcessMessages();
    // The exchange of GetDeviceStatus without the lock.
    bool ReadDeviceStatus();

    // Helpers of the service operations (DtusService.cpp), all without the lock.
    void BracketStart();
    bool WandCommand(uint8_t WndCmd);
    bool WandDataCommand(uint8_t WndCmd, const std::string& Text);
    bool FailWith(TzCommError Code);
    // Reads the downloader status; false with its code, or with Code when the
    // downloader is not of one of the given types.
    bool RequireDeviceType(std::initializer_list<QwbSdevTypes> Types, TzCommError Code);
    bool ReadMultiRecords(uint8_t WndCmd, bool LetMessagesRun);
    bool ReadDownloadMode(TuDtuDeviceDownloadModeType& ADwlMode);
    bool ReadRomId(std::string& RomId);
    bool ReadRamAndRom(std::string& RomId, std::string& RamID, bool& isARamButton, bool& isAFormattedBtnRAM);
    bool WriteButton(const std::string& Encoded);

    TzCommError FCommError = NoCommError;
    // Declared before the parts that keep a reference to it.
    TzLinkSettings FLinkSettings;
    // (The modem line of the service operations is owned here too.)
    std::unique_ptr<TzSSIoDevice> FSSIoDevice;
    std::unique_ptr<TzDtuTrace> FDTUTrace;
    std::unique_ptr<TzSSProtocol> FSSProtocol;
    std::unique_ptr<TzUserAbort> FUserAbort;
    std::unique_ptr<TzDTUDisplay> FDTUDisplay;
    std::unique_ptr<TzWandInfo> FWandInfo;
    std::unique_ptr<TzSDevInfo> FSdevInfo;
    std::unique_ptr<TzDtuTapiDevice> FDtuTapiDevice;
    std::unique_ptr<TzCriticalSectionLock> FCritSec1;
};

// The six digits a wand takes its clock from: month, day, two-digit year
// ("031524") and hour, minute, second on the 24-hour clock ("140209").
std::string WandDateDigits(const TzDateTime& moment);
std::string WandTimeDigits(const TzDateTime& moment);

} // namespace krt
