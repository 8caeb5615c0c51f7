/*
 * Parses the replies of a wand into byte lists and a TzWandData, and derives the display texts
 * from them. A reply carries a status block, a statistics block or a record block, or several of
 * them packed into one multi-part reply. The status must be read before the records, because its
 * ID-only state decides whether each raw record is kept as it is or split into two entries. The
 * version parsed from the status gates which statistics fields are reported; the others read
 * "N/A". KnownRecordCount combines the status pointers with the memory size and position bits from
 * the statistics. The write functions feed everything into FWriteDwl and close it, or abandon it
 * when writing throws.
 */
#include "device/Wandinfo.h"

#include <cmath>

#include "device/TextRules.h"
#include "link/DtuAbort.h"
#include "support/Language.h"
#include "support/TextUtil.h"

namespace krt {

namespace {

// Status indices.
constexpr int32_t HardWareIdIndex = 1;
// Offsets into the status block; each field runs up to the next index, so the software id is bytes
// 7..14 and the clock bytes 15..18.
constexpr int32_t SoftwareIdIndex = 7;
constexpr int32_t ClockIndex = 15;
constexpr int32_t IntervalIndex = 19;
constexpr int32_t ModeFlagsIndex = 23;
constexpr int32_t SchChangeIndex = 24;
constexpr int32_t NoStationsIndex = 28;
constexpr int32_t NoPatrolsIndex = 29;
constexpr int32_t NoWakeUpsIndex = 30;
constexpr int32_t CurrentCommandIndex = 32;
constexpr int32_t ReadBtnFlagIndex = 33;
constexpr int32_t CurrentPrintCmdIndex = 34;
constexpr int32_t StartPointerIndex = 35;
constexpr int32_t EndPointerIndex = 37;
constexpr int32_t VersionIndex = 39;

// Statistics indices.
constexpr int32_t AwakeIndex = 1;
constexpr int32_t LargeWakeupIndex = 5;
constexpr int32_t ValidRomIdIndex = 9;
constexpr int32_t QwbButtonsIndex = 13;
constexpr int32_t StatsMomentIndex = 17;
constexpr int32_t BatteryIndex = 21;
constexpr int32_t MaxButtonsIndex = 22;
constexpr int32_t PointerBitsIndex = 24;

// Multi-part reply.
constexpr int32_t MultiFlagsIndex = 4;
constexpr int32_t MultiFirstDatasetIndex = 5;
// Bits of the flags byte at offset 4; each set bit means that dataset is present, and the datasets
// follow in the order status, statistics, records.
constexpr uint8_t MultiHasStatus = 0x01;
constexpr uint8_t MultiHasStatistics = 0x02;
constexpr uint8_t MultiHasRecords = 0x04;

// A battery byte above 4 reads as low.
constexpr uint8_t BatteryLowAbove = 4;
constexpr double LargeWakeupWeight = 0.006927;
constexpr int UsbRfIdWandMajorVersion = 7;

std::string NotAvailable()
{
    return Translate("N/A");
}

uint32_t LittleEndianStamp(const TzByteList& Bl, int32_t Index)
{
    // Low byte first: the bytes 10 27 00 00 (hex) give 0x2710, which is 10000 seconds.
    return static_cast<uint32_t>(Bl.Get(Index)) | (static_cast<uint32_t>(Bl.Get(Index + 1)) << 8) |
           (static_cast<uint32_t>(Bl.Get(Index + 2)) << 16) | (static_cast<uint32_t>(Bl.Get(Index + 3)) << 24);
}

// The dataset at position: a length byte n and n bytes, or (records) a
// 16-bit record count c and c records. False when the reply ends before it
// ends, its length bytes included.
bool DatasetAt(const TzByteList& Bl, int32_t position, bool countedRecords, TzByteList& dataset)
{
    // Kept in 64 bits so that a large record count times 21 cannot overflow.
    const int64_t available = Bl.Count() - static_cast<int64_t>(position);
    const int lengthBytes = countedRecords ? 2 : 1;
    if (available < lengthBytes)
        return false;
    // For records, the length includes the two count bytes: a count of 3 gives 2 + 63 = 65 bytes.
    const int64_t length = countedRecords ? lengthBytes + (Bl.Get(position) | (Bl.Get(position + 1) << 8)) *
                                                              static_cast<int64_t>(WandRecordLength)
                                          : lengthBytes + Bl.Get(position);
    if (available < length)
        return false;
    dataset.Clear();
    // The copy keeps the length bytes, so each parser sees the same framing as in a standalone
    // reply, and the position moves past them too.
    const std::span<const uint8_t> bytes =
        Bl.Bytes().subspan(static_cast<size_t>(position), static_cast<size_t>(length));
    for (const uint8_t b : bytes)
        dataset.Add(b);
    return true;
}

// One ID-only entry as a normal 21-character record.
std::string ExpandIdOnlyEntry(std::string_view stamp, std::string_view id, bool romSerial)
{
    // For a ROM serial, the family byte, the 6 id bytes and 5 zero bytes fill positions 5..16,
    // then come the flag 4 and 4 zero bytes: 4+1+6+5+1+4 = 21. GetButtonText then hex-prints the
    // family byte and the 6 id bytes.
    std::string record(stamp);
    if (romSerial) {
        record += '\x01'; // the family code
        record.append(id);
        record.append(5, '\0');
        record += static_cast<char>(WandRecordRomIdFlag);
        record.append(4, '\0');
    } else {
        // A text id: the 6 id characters padded with 6 blanks fill 5..16, then 5 zero bytes (a
        // flags byte of 0 and 4 more) complete the 21.
        record.append(id);
        record.append(6, ' ');
        record.append(5, '\0');
    }
    return record;
}

} // namespace

void TzWandInfo::Clear()
{
    FStatusAvailable = false;
    FStatisticsAvailable = false;
    FPenStat.Clear();
    FStatistics.Clear();
    FVersionNumber = 0.0f;
    // The time difference resets to NoDate, not to the default date-time.
    FWandComputerTimeDiff = TzDateTime::NoDate();
    FWandComputerTimeDiffTolerance = 0;
    FWandComputerTimeDiffStatus = 0;
}

bool TzWandInfo::Aborted() const
{
    // Without an abort object, nothing counts as aborted.
    return FUserAbort != nullptr && FUserAbort->Aborted();
}

// ---------------------------------------------------------------- parsers

bool TzWandInfo::ReadInPenStatus(const TzByteList& Bl, TzCommError& vCommError)
{
    // Never fails: always returns true with NoCommError.
    vCommError = NoCommError;
    // Reset first, so a status of the wrong length leaves the version at 0.
    FVersionNumber = 0.0f;
    FPenStat.CopyByteList(Bl);
    // A status of another length is no error: every status field stays empty.
    FStatusAvailable = FPenStat.Count() == PenStatusLen;
    if (FStatusAvailable)
        FVersionNumber = ParseVersionNumber(Version());
    return true;
}

bool TzWandInfo::ReadInPenStatistics(const TzByteList& Bl, TzCommError& vCommError)
{
    vCommError = NoCommError;
    FStatistics.CopyByteList(Bl);
    // Statistics may be longer than the minimum; extra bytes, such as the pointer-position byte,
    // are kept.
    FStatisticsAvailable = FStatistics.Count() >= MinStatisticsLen;
    return true;
}

bool TzWandInfo::ReadInWandData(const TzByteList& Bl, TzCommError& vCommError)
{
    // Taken from the current status before anything is cleared.
    const bool idOnly = IdOnlyState();
    vCommError = NoCommError;
    const int64_t available = Bl.Count();
    if (available < 2) {
        vCommError = WandDataLenMismatch;
        return false;
    }
    // The record count is a little-endian 16-bit value in the first two bytes.
    const int64_t recordCount = Bl.Get(0) | (Bl.Get(1) << 8);
    // Extra bytes after the records are accepted; only too few bytes fail, and then FWandData
    // stays as it was.
    if (available < 2 + recordCount * static_cast<int64_t>(WandRecordLength)) {
        vCommError = WandDataLenMismatch;
        return false;
    }
    FWandData.Clear();
    // The download moment is this computer's clock at parse time.
    FWandData.SetDownLoadDateTimeToNow();
    const std::span<const uint8_t> bytes = Bl.Bytes();
    for (int64_t i = 0; i < recordCount; ++i) {
        const auto* first = reinterpret_cast<const char*>(bytes.data()) + 2 + i * WandRecordLength;
        const std::string raw(first, WandRecordLength);
        if (idOnly) {
            // One raw ID-only record can add zero, one or two records, so FWandData.Count() may
            // differ from recordCount.
            AddIdOnlyEntries(raw);
        } else {
            FWandData.Add(raw);
        }
    }
    return true;
}

// Raw ID-only record: 1..4 stamp, 5..10 id, 11..14 stamp, 15..20 id, 21 flags.
// Flags bits 0-1: 2 both entries valid, 1 the second only, 0 or 3 the first
// only; bit value 4 / 8: the first / second id is a 6-byte ROM serial.
void TzWandInfo::AddIdOnlyEntries(const std::string& raw)
{
    const std::string_view r(raw);
    const auto flags = static_cast<uint8_t>(raw[20]);
    // Example: flags 0x06 give validity 2, so both entries are added, the first as a ROM serial;
    // flags 0x09 give validity 1, so only the second is added, also as a ROM serial.
    const uint8_t validity = flags & 0x03;
    const bool firstValid = validity != 1;
    const bool secondValid = validity == 1 || validity == 2;
    if (firstValid)
        FWandData.Add(ExpandIdOnlyEntry(r.substr(0, 4), r.substr(4, 6), flags & 0x04));
    if (secondValid)
        FWandData.Add(ExpandIdOnlyEntry(r.substr(10, 4), r.substr(14, 6), flags & 0x08));
}

bool TzWandInfo::ReadInMultiData(const TzByteList& Bl, TzCommError& vCommError)
{
    vCommError = NoCommError;
    // Five bytes are needed to reach the flags byte at index 4.
    if (Bl.Count() < MultiFirstDatasetIndex) {
        vCommError = MultiReturnedDataLenError0;
        return false;
    }
    const uint8_t flags = Bl.Get(MultiFlagsIndex);
    int32_t position = MultiFirstDatasetIndex;
    TzByteList dataset;
    // Each step runs only while no error has been found; the status comes
    // first, so the records are read with the ID-only flag of this reply.
    auto step = [&](uint8_t flag, TzCommError tooLong, bool countedRecords, auto parse) {
        // After a failure, the later steps do nothing, and so does any step whose flag is clear;
        // their parse is never called.
        if (vCommError != NoCommError || !(flags & flag))
            return;
        if (Aborted()) {
            vCommError = UserAbortError;
        } else if (!DatasetAt(Bl, position, countedRecords, dataset)) {
            vCommError = tooLong;
        } else {
            // Moves past the whole dataset, length bytes included, so the next dataset starts
            // right after it.
            position += dataset.Count();
            parse(dataset);
        }
    };
    step(MultiHasStatus, MultiReturnedDataLenError3, false,
         [&](const TzByteList& d) { ReadInPenStatus(d, vCommError); });
    step(MultiHasStatistics, MultiReturnedDataLenError4, false,
         [&](const TzByteList& d) { ReadInPenStatistics(d, vCommError); });
    // Records use the same length error as the statistics.
    step(MultiHasRecords, MultiReturnedDataLenError4, true,
         [&](const TzByteList& d) { ReadInWandData(d, vCommError); });
    // Datasets after a failing one are not parsed, but whatever the earlier steps stored stays.
    return vCommError == NoCommError;
}

// ---------------------------------------------------------------- status

bool TzWandInfo::ModeFlag(uint8_t mask) const
{
    // False without a status, whatever the mask.
    return FStatusAvailable && (StatusByte(ModeFlagsIndex) & mask) != 0;
}

uint16_t TzWandInfo::StatusWord(int32_t Index) const
{
    // Little-endian 16-bit value at Index and Index+1.
    return static_cast<uint16_t>(StatusByte(Index) | (StatusByte(Index + 1) << 8));
}

uint32_t TzWandInfo::StatusStamp(int32_t Index) const
{
    return LittleEndianStamp(FPenStat, Index);
}

std::string TzWandInfo::StatusNumber(int32_t Index, bool Word) const
{
    if (!FStatusAvailable)
        return {};
    // Empty text without a status, so the status fields show blank rather than "N/A".
    return std::to_string(Word ? StatusWord(Index) : StatusByte(Index));
}

std::string TzWandInfo::DataLen() const
{
    return StatusNumber(0, false);
}

std::string TzWandInfo::HardWareId() const
{
    if (!FStatusAvailable)
        return {};
    // ToStr gives the bytes as characters; the 6 after the length byte are the hardware id.
    return FPenStat.ToStr().substr(HardWareIdIndex, 6);
}

std::string TzWandInfo::SoftwareID() const
{
    if (!FStatusAvailable)
        return {};
    return FPenStat.ToStr().substr(SoftwareIdIndex, 8);
}

TzDateTime TzWandInfo::GetCurrentDateTime() const
{
    // Without a status, the default 1899-12-30 value is returned.
    if (!FStatusAvailable)
        return TzDateTime();
    return TzDateTime::FromWandStamp(StatusStamp(ClockIndex));
}

std::string TzWandInfo::CurrentDate() const
{
    return FStatusAvailable ? DateToStr(GetCurrentDateTime()) : std::string();
}

std::string TzWandInfo::CurrentTime() const
{
    return FStatusAvailable ? TimeToStr(GetCurrentDateTime()) : std::string();
}

std::string TzWandInfo::Interval() const
{
    if (!FStatusAvailable)
        return {};
    return DateTimeToStr(TzDateTime::FromWandStamp(StatusStamp(IntervalIndex)));
}

std::string TzWandInfo::SchChangeDate() const
{
    if (!FStatusAvailable)
        return {};
    return DateToStr(TzDateTime::FromWandStamp(StatusStamp(SchChangeIndex)));
}

std::string TzWandInfo::SchChangeTime() const
{
    if (!FStatusAvailable)
        return {};
    return TimeToStr(TzDateTime::FromWandStamp(StatusStamp(SchChangeIndex)));
}

std::string TzWandInfo::NoStations() const
{
    return StatusNumber(NoStationsIndex, false);
}
std::string TzWandInfo::NoPatrols() const
{
    return StatusNumber(NoPatrolsIndex, false);
}
std::string TzWandInfo::NoWakeUps() const
{
    return StatusNumber(NoWakeUpsIndex, true);
}
std::string TzWandInfo::CurrentCommand() const
{
    return StatusNumber(CurrentCommandIndex, false);
}
std::string TzWandInfo::ReadBtnFlag() const
{
    return StatusNumber(ReadBtnFlagIndex, false);
}
std::string TzWandInfo::CurrentPrintCmd() const
{
    return StatusNumber(CurrentPrintCmdIndex, false);
}
std::string TzWandInfo::StartPointer() const
{
    return StatusNumber(StartPointerIndex, true);
}
std::string TzWandInfo::EndPointer() const
{
    return StatusNumber(EndPointerIndex, true);
}

std::string TzWandInfo::Version() const
{
    if (!FStatusAvailable)
        return {};
    // The five characters at 39..43, with blanks and control bytes stripped from both ends.
    return TrimBlanksAndControls(FPenStat.ToStr().substr(VersionIndex, 5));
}

bool TzWandInfo::IsUsbRfIdWand() const
{
    // Only the integer part counts: every version from 7.0 up to below 8 qualifies.
    return FStatusAvailable && static_cast<int>(std::trunc(FVersionNumber)) == UsbRfIdWandMajorVersion;
}

// ---------------------------------------------------------------- statistics

bool TzWandInfo::StatisticsFor(float aboveFirmware) const
{
    // Strictly above: a wand whose version equals the threshold gets no statistics.
    return FStatisticsAvailable && FVersionNumber > aboveFirmware;
}

uint32_t TzWandInfo::StatisticsCounter(int32_t Index) const
{
    // Statistics counters are big-endian, unlike the stamps: the bytes 00 00 01 00 give 256.
    return (static_cast<uint32_t>(FStatistics.Get(Index)) << 24) |
           (static_cast<uint32_t>(FStatistics.Get(Index + 1)) << 16) |
           (static_cast<uint32_t>(FStatistics.Get(Index + 2)) << 8) | static_cast<uint32_t>(FStatistics.Get(Index + 3));
}

std::string TzWandInfo::TimeAwake() const
{
    if (!StatisticsFor(WandStatisticsFirmware))
        return NotAvailable();
    // The awake counter divided by 256 gives hours; for example, 512 with no large wake-ups gives
    // 2.
    const double hours =
        StatisticsCounter(AwakeIndex) / 256.0 + StatisticsCounter(LargeWakeupIndex) * LargeWakeupWeight;
    // nearbyint rounds halves to the even neighbour in the default mode.
    return std::to_string(static_cast<int64_t>(std::nearbyint(hours)));
}

std::string TzWandInfo::LargeWakeup() const
{
    if (!FStatisticsAvailable)
        return NotAvailable();
    // With statistics present but firmware at or below the threshold, the text is "0" rather than
    // "N/A".
    if (FVersionNumber <= WandStatisticsFirmware)
        return "0";
    return std::to_string(StatisticsCounter(LargeWakeupIndex));
}

std::string TzWandInfo::ValidRomIdRead() const
{
    if (!StatisticsFor(WandStatisticsFirmware))
        return NotAvailable();
    return std::to_string(StatisticsCounter(ValidRomIdIndex));
}

std::string TzWandInfo::QWBBtnsRead() const
{
    if (!StatisticsFor(WandStatisticsFirmware))
        return NotAvailable();
    return std::to_string(StatisticsCounter(QwbButtonsIndex));
}

std::string TzWandInfo::StatsDate() const
{
    if (!StatisticsFor(WandStatisticsFirmware))
        return NotAvailable();
    // The statistics moment is little-endian like the other stamps, although the counters are not.
    return DateToStr(TzDateTime::FromWandStamp(LittleEndianStamp(FStatistics, StatsMomentIndex)));
}

std::string TzWandInfo::StatsTime() const
{
    if (!StatisticsFor(WandStatisticsFirmware))
        return NotAvailable();
    return TimeToStr(TzDateTime::FromWandStamp(LittleEndianStamp(FStatistics, StatsMomentIndex)));
}

std::string TzWandInfo::BatteryStatusStr() const
{
    if (!StatisticsFor(WandMemoryStatsFirmware))
        return NotAvailable();
    // Only "Lo" goes through Translate; "Ok" stays as it is.
    return FStatistics.Get(BatteryIndex) > BatteryLowAbove ? Translate("Lo") : std::string("Ok");
}

std::string TzWandInfo::MaxButtons() const
{
    if (!StatisticsFor(WandMemoryStatsFirmware))
        return NotAvailable();
    // Little-endian, unlike the counters.
    return std::to_string(FStatistics.Get(MaxButtonsIndex) | (FStatistics.Get(MaxButtonsIndex + 1) << 8));
}

bool TzWandInfo::PointerBitsKnown() const
{
    // Statistics of exactly 24 bytes carry no pointer-position byte.
    return StatisticsFor(WandMemoryStatsFirmware) && IdOnlyState() && FStatistics.Count() > PointerBitsIndex;
}

bool TzWandInfo::PointerPositionBit(uint8_t mask) const
{
    // Bits nobody reported read as 0.
    if (!PointerBitsKnown())
        return false;
    return (FStatistics.Get(PointerBitsIndex) & mask) != 0;
}

std::string TzWandInfo::StartPointerPosition() const
{
    // Bit 0x01 belongs to the start pointer, 0x02 to the end pointer.
    return PointerPositionBit(0x01) ? "1" : "0";
}

std::string TzWandInfo::EndPointerPosition() const
{
    return PointerPositionBit(0x02) ? "1" : "0";
}

// ---------------------------------------------------------------- record count

bool TzWandInfo::KnownRecordCount(int64_t& count) const
{
    if (!FStatusAvailable)
        return false;
    const int64_t start = StatusWord(StartPointerIndex);
    const int64_t end = StatusWord(EndPointerIndex);
    // The pointers form a ring: start 90, end 10 and a size of 100 give 20 records.
    if (end >= start) {
        count = end - start;
    } else {
        // The record memory has wrapped: its size is needed.
        if (!StatisticsFor(WandMemoryStatsFirmware))
            return false;
        const int64_t size = FStatistics.Get(MaxButtonsIndex) | (FStatistics.Get(MaxButtonsIndex + 1) << 8);
        count = end + size - start;
    }
    if (IdOnlyState()) {
        // With equal pointers only the position bits tell whether a half record
        // waits; without them the number is unknown, not 0.
        if (count == 0 && !PointerBitsKnown())
            return false;
        // Each pointer step counts two ID-only entries; the start bit takes one off and the end
        // bit adds one, so 5 steps with only the start bit give 9.
        count = 2 * count - (PointerPositionBit(0x01) ? 1 : 0) + (PointerPositionBit(0x02) ? 1 : 0);
    }
    return true;
}

std::string TzWandInfo::NumOfBtns() const
{
    int64_t count = 0;
    if (!KnownRecordCount(count))
        count = MaxRecordsPerDownload;
    return std::to_string(count);
}

// ---------------------------------------------------------------- lists and files

int32_t TzWandInfo::PutDatainTStrings(std::vector<std::string>& ts) const
{
    ts.clear();
    // The Put variants clear the list and the Append variants add to it; all of them return
    // FWandData.Count(), not the size of the list.
    return AppendDataInTStrings(ts);
}

int32_t TzWandInfo::AppendDataInTStrings(std::vector<std::string>& ts) const
{
    for (int32_t i = 0; i < FWandData.Count(); ++i) {
        // One line per record: "yyyy.mm.dd hh:mm:ss" followed by the button text.
        ts.push_back(DateTimeToStr(FWandData.GetRecordDateTime(i)) + " " + FWandData.GetButtonText(i));
    }
    return FWandData.Count();
}

int32_t TzWandInfo::AppendBtnInTStrings(std::vector<std::string>& ts) const
{
    for (int32_t i = 0; i < FWandData.Count(); ++i)
        ts.push_back(FWandData.GetButtonText(i));
    return FWandData.Count();
}

int32_t TzWandInfo::AppendRawDataInTStrings(std::vector<std::string>& ts) const
{
    for (int32_t i = 0; i < FWandData.Count(); ++i)
        ts.push_back(FWandData.GetRecord(i));
    return FWandData.Count();
}

int32_t TzWandInfo::PutRawDatainTStrings(std::vector<std::string>& ts) const
{
    ts.clear();
    return AppendRawDataInTStrings(ts);
}

int32_t TzWandInfo::WriteToDwlFile(const std::string& xFileName, bool xAppendToFile, int32_t xDwlVersion,
                                   bool xEncryptData)
{
    // Resets the writer before opening the file for append or for overwrite.
    FWriteDwl.Clear();
    if (xAppendToFile) {
        FWriteDwl.OpenForAppend(xFileName);
    } else {
        FWriteDwl.OpenForOutput(xFileName);
    }
    return WriteDwlBlock(xDwlVersion, xEncryptData);
}

int32_t TzWandInfo::WriteToDwlFile(DurableFile& xFile, int32_t xDwlVersion, bool xEncryptData)
{
    // Uses the caller's open file; FWriteDwl.Clear is not called on this path.
    FWriteDwl.OpenOnFile(xFile);
    return WriteDwlBlock(xDwlVersion, xEncryptData);
}

// Fills the open writer from the wand and closes it, also after a failure.
int32_t TzWandInfo::WriteDwlBlock(int32_t xDwlVersion, bool xEncryptData)
{
    try {
        FWriteDwl.SetEncryptData(xEncryptData);
        FWriteDwl.SetDwlVersion(xDwlVersion);
        FWriteDwl.SetHardWareId(HardWareId());
        FWriteDwl.SetSoftwareID(SoftwareID());
        // Both the DWL date and the wand date take WandDateTime.
        FWriteDwl.SetDwlDateTime(WandDateTime());
        FWriteDwl.SetWandDateTime(WandDateTime());
        FWriteDwl.SetBatteryStatusStr(BatteryStatusStr());
        FWriteDwl.SetComputerDateTime(ComputerDateTime());
        FWriteDwl.SetWandComputerTimeDiff(FWandComputerTimeDiff);
        FWriteDwl.SetWandComputerTimeDiffTolerance(FWandComputerTimeDiffTolerance);
        FWriteDwl.SetWandComputerTimeDiffStatus(FWandComputerTimeDiffStatus);
        FWriteDwl.WriteDwlFileHeader();
        for (int32_t i = 0; i < FWandData.Count(); ++i) {
            FWriteDwl.WriteADetailLine(FWandData.GetRecordDateTime(i), FWandData.GetButtonText(i));
        }
    } catch (...) {
        // An exception from any setter, the header or a detail line abandons the file instead of
        // closing it, then is rethrown.
        FWriteDwl.AbandonDwlFile();
        throw;
    }
    // The count is read before the writer is closed.
    const int32_t written = FWriteDwl.DetailRecCount();
    FWriteDwl.CloseDwlFile(); // flushes and syncs: the count is on disk
    return written;
}

int32_t TzWandInfo::PutInDwlFile(const std::string& xFileName, int32_t xDwlVersion)
{
    return WriteToDwlFile(xFileName, false, xDwlVersion, false);
}

int32_t TzWandInfo::AppendToDwlFile(const std::string& xFileName, int32_t xDwlVersion)
{
    return WriteToDwlFile(xFileName, true, xDwlVersion, false);
}

std::string TzWandInfo::WandErrStr(TzCommError xErr)
{
    // Passes the error code to the shared error texts as a 16-bit number.
    return CommErrorText(static_cast<uint16_t>(xErr));
}

} // namespace krt
