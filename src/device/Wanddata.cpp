/*
 * Keeps the raw 21-byte records of one wand download together with the moment of the download, and
 * decodes single records on demand. The button text comes from positions 5..16 or, when the flags
 * byte marks a ROM id, as hex from 5..11. The event moment comes from the first four bytes.
 * Records enter only through Add, which rejects any other length.
 */
#include "device/Wanddata.h"

#include "device/Dtumisc.h"
#include "device/TextRules.h"
#include "link/Dtuconst.h"
#include "support/Language.h"

namespace krt {

void TzWandData::Clear()
{
    FWandData.clear();
    // Back to the default 1899-12-30 value, meaning no download moment.
    FDownLoadDateTime = TzDateTime();
}

void TzWandData::SetDownLoadDateTimeToNow()
{
    FDownLoadDateTime = TzDateTime::Now();
}

void TzWandData::Add(const std::string& Value)
{
    if (Value.size() != WandRecordLength) {
        throw EzWandDataError(Translate("Attempt to add Wand data record with length <> 21"));
    }
    FWandData.push_back(Value);
}

const std::string& TzWandData::GetRecord(int32_t Index) const
{
    if (Index < 0 || Index >= Count()) {
        throw EzWandDataError(Translate("Attempt to get Wand data record with out of bounds index :") +
                              std::to_string(Index));
    }
    return FWandData[static_cast<size_t>(Index)];
}

std::string TzWandData::GetButtonText(int32_t Index) const
{
    const std::string& record = GetRecord(Index);
    if (record.size() != WandRecordLength) {
        throw EzWandDataError(Translate("Bad data in Wand data class"));
    }
    // record[16] is position 17, the flags byte; the 7 ROM bytes give 14 hex digits.
    if (static_cast<unsigned char>(record[16]) & WandRecordRomIdFlag) {
        return BytesToHex(std::string_view(record).substr(4, 7));
    }
    return record.substr(4, 12);
}

TzDateTime TzWandData::GetRecordDateTime(int32_t Index) const
{
    const std::string& record = GetRecord(Index);
    if (record.size() < 4)
        throw EzWandDataError(Translate("Bad date in Wand data class"));
    return TzDateTime::FromWandStamp(WandTimeStampSeconds(std::string_view(record).substr(0, 4)));
}

} // namespace krt
