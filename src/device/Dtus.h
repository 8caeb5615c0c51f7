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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/Sdevinfo.h"
#include "device/Wandinfo.h"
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
  TzSSDTU();
  ~TzSSDTU();
  TzSSDTU(const TzSSDTU&) = delete;
  TzSSDTU& operator=(const TzSSDTU&) = delete;

  // ---- Download path
  bool GetDeviceStatus();
  bool GetWandStatus();
  // Reads the wand's whole record memory in one multi-part exchange; the
  // first-byte wait grows with NBtns for this exchange only.
  bool GetWandData(int32_t NBtns, int32_t CustomFirstCharRecvTimeOutTicks);
  bool ClearWandData();
  // AWandComputerTimeDiffTolerance in minutes; 0 switches the check off.
  bool SyncWandClockIfNeededAfterGetData(int32_t AWandComputerTimeDiffTolerance, bool ACanSyncWand);
  // Only Fast Serial, Modem and Usb Wand downloaders end a session (else 1052).
  bool SendDeviceEndSession();
  // Ends the running exchange with 2000; takes no lock.
  void AbortOperation();

  // ---- Port
  uint16_t CommNo() const;
  void SetCommNo(uint16_t Value);
  bool Open() const;
  // Opening a port that cannot be opened raises the I/O device's exception.
  void SetOpen(bool Value);

  // ---- Process-wide link settings (shared by every instance)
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

  TzCommError FCommError = NoCommError;
  // (The modem line of the service operations is owned here too.)
  std::unique_ptr<TzSSIoDevice> FSSIoDevice;
  std::unique_ptr<TzDtuTrace> FDTUTrace;
  std::unique_ptr<TzSSProtocol> FSSProtocol;
  std::unique_ptr<TzUserAbort> FUserAbort;
  std::unique_ptr<TzDTUDisplay> FDTUDisplay;
  std::unique_ptr<TzWandInfo> FWandInfo;
  std::unique_ptr<TzSDevInfo> FSdevInfo;
  std::unique_ptr<TzCriticalSectionLock> FCritSec1;
};

// The six digits a wand takes its clock from: month, day, two-digit year
// ("031524") and hour, minute, second on the 24-hour clock ("140209").
std::string WandDateDigits(const TzDateTime& moment);
std::string WandTimeDigits(const TzDateTime& moment);

}  // namespace krt
