#pragma once
// The detail records of a download file as CSV or JSON.

#include <ostream>
#include <string>
#include <string_view>

#include "device/DwlReader.h"

namespace krt::dwltool {

// The text as UTF-8: kept when it already is, otherwise each byte read as
// Latin-1 (download files hold the wand's bytes as they came).
std::string ToUtf8(std::string_view bytes);

// One header row, then one row per detail record: hardware_id, software_id,
// wand_time, computer_time, record_time, button_text (RFC 4180 quoting).
void WriteCsv(const DwlContents& contents, std::ostream& out);

// An array of objects with the same six fields, one per detail record.
void WriteJson(const DwlContents& contents, std::ostream& out);

}  // namespace krt::dwltool
