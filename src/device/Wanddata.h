#pragma once
// TzWandData: the checkpoint records of one wand download, in download order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/TzDateTime.h"

namespace krt {

// A wand record: 21 characters, one per byte.
//   1..4   moment of the event, wand time stamp
//   5..16  identification text of the button, when position 17 lacks bit 4
//   5..11  button ROM identifier as raw bytes, when position 17 has bit 4
//   17     record flags
//   18..21 further wand data, carried unchanged
inline constexpr size_t WandRecordLength = 21;
inline constexpr uint8_t WandRecordRomIdFlag = 4;

class TzWandData {
public:
    void Clear();
    void SetDownLoadDateTimeToNow();
    void SetDownLoadDateTime(const TzDateTime& moment) { FDownLoadDateTime = moment; }

    // Raises EzWandDataError when Value is not 21 characters.
    void Add(const std::string& Value);

    int32_t Count() const { return static_cast<int32_t>(FWandData.size()); }
    TzDateTime DownLoadDateTime() const { return FDownLoadDateTime; }

    // Every raw record, in download order.
    const std::vector<std::string>& Records() const { return FWandData; }
    // The raw record; an index outside 0..Count-1 raises EzWandDataError.
    const std::string& GetRecord(int32_t Index) const;
    // 14 upper-case hex digits of the ROM identifier (positions 5..11) when
    // position 17 has bit value 4, otherwise the 12 characters at 5..16.
    std::string GetButtonText(int32_t Index) const;
    TzDateTime GetRecordDateTime(int32_t Index) const;

private:
    std::vector<std::string> FWandData;
    TzDateTime FDownLoadDateTime;
};

} // namespace krt
