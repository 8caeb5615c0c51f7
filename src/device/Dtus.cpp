/*
 * TzSSDTU owns the link objects for one connection and wires them together in its constructor:
 * display, trace, abort flag, serial I/O, protocol, wand and device information, modem device and
 * a lock. Each operation takes the FCritSec1 lock and runs protocol exchanges through Bracket.
 * Bracket resets the error and abort state, surrounds the exchange with display updates and copies
 * the protocol's CommError into FCommError. Results are parsed from the protocol's receive buffer
 * into FWandInfo or FSdevInfo. The link settings are held in FLinkSettings, and their setters take
 * the same lock so they never change during an exchange.
 */
#include "device/Dtus.h"

#include <algorithm>
#include <cstdio>

#include "link/DtuAbort.h"
#include "link/Dtudsply.h"
#include "link/Dtuio.h"
#include "link/Dtuprtcl.h"
#include "link/Dtutrace.h"
#include "link/EventPump.h"
#include "link/ZCritSec.h"

namespace krt {

namespace {

// The first-byte wait of a whole-memory read is MaxFirstCharRecvTimeOutTicks
// per this many records.
constexpr int64_t RecordsPerMaxFirstCharWait = 5000;

// Each value is zero-padded to two digits, so values 0..99 always give six digits, for example (3,
// 7, 24) gives "030724". Wider values give more digits.
std::string SixDigits(int a, int b, int c)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d", a, b, c);
    return text;
}

// The first-byte wait of GetWandData: the downloader gathers the whole
// memory before it answers. A custom or computed wait never shortens the
// configured one.
int32_t MemoryReadFirstCharTicks(const TzLinkSettings& Settings, int32_t NBtns, int32_t Custom)
{
    const int64_t records = std::max<int32_t>(NBtns, 1);
    const int64_t ticks =
        Custom != 0 ? Custom : records * Settings.MaxFirstCharRecvTimeOutTicks / RecordsPerMaxFirstCharWait;
    return static_cast<int32_t>(std::clamp<int64_t>(ticks, Settings.FirstCharRecvTimeOutTicks, INT32_MAX));
}

} // namespace

std::string WandDateDigits(const TzDateTime& moment)
{
    const TzCivilTime c = moment.Civil();
    // The extra + 100 keeps the result in 0..99 for negative years: -1 gives 99, and 123 gives 23.
    const int year = static_cast<int>(((c.Year % 100) + 100) % 100);
    // Month, day, year order.
    return SixDigits(c.Month, c.Day, year);
}

std::string WandTimeDigits(const TzDateTime& moment)
{
    const TzCivilTime c = moment.Civil();
    return SixDigits(c.Hour, c.Minute, c.Second);
}

// Trace and abort are created before the I/O device that receives them, and the I/O device before
// the protocol and modem device that hold it.
TzSSDTU::TzSSDTU(const TzLinkSettings& Settings) : FLinkSettings(Settings)
{
    FDTUDisplay = std::make_unique<TzDTUDisplay>();
    FDTUTrace = std::make_unique<TzDtuTrace>();
    FUserAbort = std::make_unique<TzUserAbort>();
    FUserAbort->SetDTUTrace(FDTUTrace.get());
    FSSIoDevice = std::make_unique<TzSSIoDevice>(FLinkSettings);
    FSSIoDevice->SetDTUTrace(FDTUTrace.get());
    FSSIoDevice->SetUserAbort(FUserAbort.get());
    FSSProtocol = std::make_unique<TzSSProtocol>(FLinkSettings);
    FSSProtocol->SetDTUTrace(FDTUTrace.get());
    FSSProtocol->SetIODevice(FSSIoDevice.get());
    FSSProtocol->SetUserAbort(FUserAbort.get());
    FSSProtocol->SetDTUDisplay(FDTUDisplay.get());
    // The wand info's own trace and abort references stay unset.
    FWandInfo = std::make_unique<TzWandInfo>();
    FSdevInfo = std::make_unique<TzSDevInfo>();
    FDtuTapiDevice = std::make_unique<TzDtuTapiDevice>();
    FDtuTapiDevice->SetDTUTrace(FDTUTrace.get());
    FDtuTapiDevice->SetIoDevice(FSSIoDevice.get());
    FDtuTapiDevice->SetUserAbort(FUserAbort.get());
    FCritSec1 = std::make_unique<TzCriticalSectionLock>();
}

TzSSDTU::~TzSSDTU()
{
    FDtuTapiDevice.reset(); // closes the modem line while its I/O device still exists
    FSSProtocol.reset();
    FSSIoDevice.reset(); // closes the port
    FDTUTrace.reset();
    FUserAbort.reset();
    FDTUDisplay.reset();
    FWandInfo.reset();
    FSdevInfo.reset();
    // The lock is released last, after every object that operations use.
    FCritSec1.reset();
}

// Clearing the abort flag first means an abort left over from an earlier operation cannot cancel
// this one. FCommError reflects only the latest exchange.
bool TzSSDTU::Bracket(const std::function<bool(TzSSProtocol&)>& exchange)
{
    FCommError = NoCommError;
    FUserAbort->Clear();
    FDTUDisplay->ShowReadyForInput();
    const bool ok = exchange(*FSSProtocol);
    FCommError = FSSProtocol->CommError();
    FDTUDisplay->ShowCommunicationsEnded();
    return ok;
}

void TzSSDTU::ProcessMessages()
{
    // Pumps pending events between exchanges so the interface keeps responding during long
    // operations.
    FSSIoDevice->EventPump().ProcessPendingEvents();
}

// ---------------------------------------------------------------- download path

bool TzSSDTU::ReadDeviceStatus()
{
    // Takes no lock itself; its callers, GetDeviceStatus and SendDeviceEndSession, already hold
    // FCritSec1. Clearing first leaves no stale status after a failed exchange.
    FSdevInfo->Clear();
    if (!Bracket([](TzSSProtocol& p) { return p.DoSingleWaitRecvCmd(WandCmdDeviceStatus); })) {
        return false;
    }
    return FSdevInfo->ReadInSDevStatus(FSSProtocol->RcvDataArray(), FCommError);
}

bool TzSSDTU::GetDeviceStatus()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return ReadDeviceStatus();
}

bool TzSSDTU::GetWandStatus()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FWandInfo->Clear();
    if (!Bracket([](TzSSProtocol& p) { return p.DoSingleWaitRecvCmd(WandCmdWandStatus); })) {
        return false;
    }
    const bool statusOk = FWandInfo->ReadInPenStatus(FSSProtocol->RcvDataArray(), FCommError);
    // Only wands above firmware 1.025 keep statistics.
    if (!statusOk || FWandInfo->VersionNumber() <= WandStatisticsFirmware)
        return statusOk;
    if (!Bracket([](TzSSProtocol& p) { return p.DoSingleWaitRecvCmd(WandCmdWandStatistics); })) {
        return false;
    }
    return FWandInfo->ReadInPenStatistics(FSSProtocol->RcvDataArray(), FCommError);
}

bool TzSSDTU::GetWandData(int32_t NBtns, int32_t CustomFirstCharRecvTimeOutTicks)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Computed from this object's FLinkSettings, so it uses timeouts set through the setters
    // below.
    const int32_t firstCharTicks = MemoryReadFirstCharTicks(FLinkSettings, NBtns, CustomFirstCharRecvTimeOutTicks);
    ProcessMessages();
    FWandInfo->Clear();
    ProcessMessages();
    if (!Bracket([firstCharTicks](TzSSProtocol& p) { return p.ReadPenData(WandCmdReadWandData, firstCharTicks); })) {
        return false;
    }
    return FWandInfo->ReadInMultiData(FSSProtocol->RcvDataArray(), FCommError);
}

bool TzSSDTU::ClearWandData()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    return Bracket([](TzSSProtocol& p) { return p.DoSingleWaitCmd(WandCmdClearWandData); });
}

bool TzSSDTU::SyncWandClockIfNeededAfterGetData(int32_t AWandComputerTimeDiffTolerance, bool ACanSyncWand)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    TzWandInfo& wand = *FWandInfo;
    ProcessMessages();
    wand.SetWandComputerTimeDiffStatus(ccsNotChecked);
    wand.SetWandComputerTimeDiffTolerance(AWandComputerTimeDiffTolerance);
    // A tolerance of 0 turns the check off; no exchange takes place.
    if (AWandComputerTimeDiffTolerance == 0) {
        wand.SetWandComputerTimeDiffStatus(ccsCheckOff);
        return true;
    }
    // Whole minutes of the difference; the seconds are dropped.
    const TzDateTime computer = wand.ComputerDateTime();
    // For example a difference of 150 seconds counts as 2 minutes, which is within a tolerance of
    // 2.
    const int64_t diffMinutes = AbsDiffSeconds(computer, wand.WandDateTime()) / 60;
    if (diffMinutes <= AWandComputerTimeDiffTolerance) {
        wand.SetWandComputerTimeDiffStatus(ccsWithinTolerance);
        return true;
    }
    // Only a failed exchange returns false. A difference that is not allowed to be synced still
    // returns true, leaving ccsBeyondNotAllowed as the status.
    wand.SetWandComputerTimeDiffStatus(ccsBeyondNotAllowed);
    if (!ACanSyncWand)
        return true;

    // The moment captured at download is sent, not the current time.
    wand.SetWandComputerTimeDiffStatus(ccsSetFailed);
    ProcessMessages();
    const std::string date = WandDateDigits(computer);
    if (!Bracket([&date](TzSSProtocol& p) { return p.DoSingleDataCmd(WandCmdSetWandDate, date, 0, 0); })) {
        return false;
    }
    ProcessMessages();
    const std::string time = WandTimeDigits(computer);
    const bool timeSet =
        Bracket([&time](TzSSProtocol& p) { return p.DoSingleDataCmd(WandCmdSetWandTime, time, 0, 0); });
    wand.SetWandComputerTimeDiffTolerance(AWandComputerTimeDiffTolerance);
    if (timeSet)
        wand.SetWandComputerTimeDiffStatus(ccsClockSet);
    return timeSet;
}

bool TzSSDTU::SendDeviceEndSession()
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Reads the device status first to learn the device type, refreshing FSdevInfo as a side
    // effect.
    if (!ReadDeviceStatus())
        return false;
    const QwbSdevTypes type = FSdevInfo->DeviceType();
    if (type != sdtFastSerial && type != sdtModem && type != sdtUsbWand) {
        // The error is set without any exchange, so Bracket does not overwrite it.
        FCommError = OnlyOnModemOrKrtDtu;
        return false;
    }
    return Bracket([](TzSSProtocol& p) { return p.DoSingleWaitCmd(WandCmdEndSession); });
}

void TzSSDTU::AbortOperation()
{
    // Takes no lock, so it can run while another operation holds FCritSec1. The flag lives in
    // FUserAbort, which the I/O device, protocol and modem device share, and the next Bracket
    // clears it.
    FUserAbort->SetAborted(true);
}

// ---------------------------------------------------------------- port

uint16_t TzSSDTU::CommNo() const
{
    // The getters here read without the lock.
    return FSSIoDevice->CommNo();
}

void TzSSDTU::SetCommNo(uint16_t Value)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FSSIoDevice->SetCommNo(Value);
}

bool TzSSDTU::Open() const
{
    return FSSIoDevice->Open();
}

void TzSSDTU::SetOpen(bool Value)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FSSIoDevice->SetOpen(Value);
}

void TzSSDTU::SetProgressLabel(TzProgressLabel* Label)
{
    FDTUDisplay->SetProgressLabel(Label);
}

// ---------------------------------------------------------------- link settings of this connection

int32_t TzSSDTU::FirstCharRecvTimeOutTicks() const
{
    return FLinkSettings.FirstCharRecvTimeOutTicks;
}

void TzSSDTU::SetFirstCharRecvTimeOutTicks(int32_t Value)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // Changes only this object's FLinkSettings; the lock keeps the change out of a running
    // operation.
    FLinkSettings.FirstCharRecvTimeOutTicks = Value;
}

int32_t TzSSDTU::InterCharRecvTimeOutTicks() const
{
    return FLinkSettings.InterCharRecvTimeOutTicks;
}

void TzSSDTU::SetInterCharRecvTimeOutTicks(int32_t Value)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FLinkSettings.InterCharRecvTimeOutTicks = Value;
}

int32_t TzSSDTU::MaxFirstCharRecvTimeOutTicks() const
{
    return FLinkSettings.MaxFirstCharRecvTimeOutTicks;
}

void TzSSDTU::SetMaxFirstCharRecvTimeOutTicks(int32_t Value)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FLinkSettings.MaxFirstCharRecvTimeOutTicks = Value;
}

int32_t TzSSDTU::MissingWandOrBtnRetires() const
{
    return FLinkSettings.MissingWandOrBtnRetires;
}

void TzSSDTU::SetMissingWandOrBtnRetires(int32_t Value)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    FLinkSettings.MissingWandOrBtnRetires = Value;
}

bool TzSSDTU::ParkingMeterMode() const
{
    return FLinkSettings.ParkingMeterMode;
}

void TzSSDTU::SetParkingMeterMode(bool Value)
{
    TzCriticalSectionGuard guard(*FCritSec1);
    // The decoding routines take this setting as an argument rather than reading it from the
    // connection.
    FLinkSettings.ParkingMeterMode = Value;
}

} // namespace krt
