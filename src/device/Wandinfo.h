#pragma once
// TzWandInfo: the wand's last status and statistics exactly as received,
// decoded on demand, the multi-part download parser, the record list and the
// download file writer.

#include <cstdint>
#include <string>
#include <vector>

#include "device/TzDateTime.h"
#include "device/Wanddata.h"
#include "device/ZWritDwl.h"
#include "link/Dtuconst.h"
#include "link/Ztlists.h"

namespace krt {

class TzUserAbort;
class TzDtuTrace;

// Firmware thresholds, compared with the 32-bit version number in the same
// precision: a wand of firmware 1.025 is "1.025 or lower".
inline constexpr float WandStatisticsFirmware = 1.025f;
inline constexpr float WandMemoryStatsFirmware = 1.035f;

// The most records one download reply can carry: a 16-bit frame length less
// the frame, reply and record-count overhead, 21 bytes a record.
inline constexpr int32_t MaxRecordsPerDownload = (65535 - 4 - 2 - 5 - 2) / 21;

// Wand status, 44 bytes with its length byte:
//   0 length  1..6 hardware id  7..14 software id  15..18 clock  19..22 interval
//   23 mode flags  24..27 schedule change  28 stations  29 patrols
//   30..31 wake-ups  32 command  33 read-button flag  34 print command
//   35..36 start pointer  37..38 end pointer  39..43 firmware version
// Statistics, at least 24 bytes with the length byte (counters big-endian):
//   1..4 awake  5..8 large wake-ups  9..12 valid ROM ids  13..16 QWB buttons
//   17..20 statistics moment  21 battery  22..23 memory size  24 pointer bits
class TzWandInfo {
public:
    static constexpr int32_t PenStatusLen = 44;
    static constexpr int32_t MinStatisticsLen = 24;

    void Clear();

    bool ReadInPenStatus(const TzByteList& Bl, TzCommError& vCommError);
    bool ReadInPenStatistics(const TzByteList& Bl, TzCommError& vCommError);
    bool ReadInWandData(const TzByteList& Bl, TzCommError& vCommError);
    bool ReadInMultiData(const TzByteList& Bl, TzCommError& vCommError);

    static std::string DateTimeToStr(const TzDateTime& xdt) { return krt::DateTimeToStr(xdt); }
    static std::string DateToStr(const TzDateTime& xdt) { return krt::DateToStr(xdt); }
    static std::string TimeToStr(const TzDateTime& xdt) { return krt::TimeToStr(xdt); }

    TzDateTime GetCurrentDateTime() const;
    TzDateTime WandDateTime() const { return GetCurrentDateTime(); }
    TzDateTime ComputerDateTime() const { return FWandData.DownLoadDateTime(); }

    int32_t PutDatainTStrings(std::vector<std::string>& ts) const;
    int32_t AppendDataInTStrings(std::vector<std::string>& ts) const;
    int32_t AppendBtnInTStrings(std::vector<std::string>& ts) const;
    int32_t AppendRawDataInTStrings(std::vector<std::string>& ts) const;
    int32_t PutRawDatainTStrings(std::vector<std::string>& ts) const;

    // Writes one download block; the returned count of detail lines is on disk
    // (the file is flushed and synced before this returns).
    int32_t WriteToDwlFile(const std::string& xFileName, bool xAppendToFile, int32_t xDwlVersion, bool xEncryptData);
    // The same block into a file the caller opened (and names and closes).
    int32_t WriteToDwlFile(DurableFile& xFile, int32_t xDwlVersion, bool xEncryptData);
    int32_t PutInDwlFile(const std::string& xFileName, int32_t xDwlVersion);
    int32_t AppendToDwlFile(const std::string& xFileName, int32_t xDwlVersion);

    static std::string WandErrStr(TzCommError xErr);

    // Status.
    bool StatusAvailable() const { return FStatusAvailable; }
    std::string DataLen() const;
    std::string HardWareId() const;
    std::string SoftwareID() const;
    std::string CurrentDate() const;
    std::string CurrentTime() const;
    std::string Interval() const;
    bool ScheduleAvailable() const { return ModeFlag(0x01); }
    bool SequentialMode() const { return ModeFlag(0x02); }
    bool SecurityState() const { return ModeFlag(0x04); }
    bool SecurityTimeExpired() const { return ModeFlag(0x08); }
    bool IdOnlyState() const { return ModeFlag(0x80); }
    std::string SchChangeDate() const;
    std::string SchChangeTime() const;
    std::string NoStations() const;
    std::string NoPatrols() const;
    std::string NoWakeUps() const;
    std::string CurrentCommand() const;
    std::string ReadBtnFlag() const;
    std::string CurrentPrintCmd() const;
    std::string StartPointer() const;
    std::string EndPointer() const;
    std::string Version() const;
    float VersionNumber() const { return FVersionNumber; }
    bool IsUsbRfIdWand() const;

    // Statistics ("N/A" when not available for this firmware).
    bool StatisticsAvailable() const { return FStatisticsAvailable; }
    std::string TimeAwake() const;
    std::string LargeWakeup() const;
    std::string ValidRomIdRead() const;
    std::string QWBBtnsRead() const;
    std::string StatsDate() const;
    std::string StatsTime() const;
    std::string BatteryStatusStr() const;
    std::string MaxButtons() const;
    std::string StartPointerPosition() const;
    std::string EndPointerPosition() const;

    // Records waiting in the wand, as decimal text. Where the status or the
    // statistics leave the count unknown it is MaxRecordsPerDownload, so that
    // the wand is still read (the download reply carries its own count); so
    // also for an ID-only wand with equal pointers and no pointer-position bits.
    std::string NumOfBtns() const;

    TzDateTime WandComputerTimeDiff() const { return FWandComputerTimeDiff; }
    void SetWandComputerTimeDiff(const TzDateTime& v) { FWandComputerTimeDiff = v; }
    int32_t WandComputerTimeDiffTolerance() const { return FWandComputerTimeDiffTolerance; }
    void SetWandComputerTimeDiffTolerance(int32_t v) { FWandComputerTimeDiffTolerance = v; }
    int32_t WandComputerTimeDiffStatus() const { return FWandComputerTimeDiffStatus; }
    void SetWandComputerTimeDiffStatus(int32_t v) { FWandComputerTimeDiffStatus = v; }

    TzUserAbort* UserAbort() const { return FUserAbort; }
    void SetUserAbort(TzUserAbort* v) { FUserAbort = v; }
    TzDtuTrace* DTUTrace() const { return FDTUTrace; }
    void SetDTUTrace(TzDtuTrace* v) { FDTUTrace = v; }

    const TzWandData& WandData() const { return FWandData; }
    TzWandData& WandData() { return FWandData; }
    const TzByteList& PenStatus() const { return FPenStat; }
    const TzByteList& Statistics() const { return FStatistics; }

private:
    bool ModeFlag(uint8_t mask) const;
    uint8_t StatusByte(int32_t Index) const { return FPenStat.Get(Index); }
    uint16_t StatusWord(int32_t Index) const;
    uint32_t StatusStamp(int32_t Index) const;
    std::string StatusNumber(int32_t Index, bool Word) const;
    uint32_t StatisticsCounter(int32_t Index) const;
    bool StatisticsFor(float aboveFirmware) const;
    // An ID-only wand's statistics carry the pointer-position byte.
    bool PointerBitsKnown() const;
    bool PointerPositionBit(uint8_t mask) const;
    // Count of waiting records when the status and statistics tell it.
    bool KnownRecordCount(int64_t& count) const;
    bool Aborted() const;
    void AddIdOnlyEntries(const std::string& raw);
    int32_t WriteDwlBlock(int32_t xDwlVersion, bool xEncryptData);

    TzUserAbort* FUserAbort = nullptr;
    TzDtuTrace* FDTUTrace = nullptr;
    TzByteList FPenStat;
    TzByteList FStatistics;
    TzWandData FWandData;
    TzWriteDwl FWriteDwl;
    bool FStatusAvailable = false;
    bool FStatisticsAvailable = false;
    float FVersionNumber = 0.0f;
    TzDateTime FWandComputerTimeDiff = TzDateTime::NoDate();
    int32_t FWandComputerTimeDiffTolerance = 0;
    int32_t FWandComputerTimeDiffStatus = 0;
};

} // namespace krt
