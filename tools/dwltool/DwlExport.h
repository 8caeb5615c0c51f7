#pragma once
// The detail records of a download file as CSV or JSON, and text made fit
// for a terminal.

#include <ostream>
#include <string>
#include <string_view>

#include "device/DwlReader.h"

namespace krt::dwltool {

// The text as UTF-8: kept when it already is, otherwise each byte read as
// Latin-1 (download files hold the wand's bytes as they came).
std::string ToUtf8(std::string_view bytes);

// The text as a terminal may safely show it: control characters (C0, DEL
// and C1; a tab, a line end and a CR before it stay) and bytes that are not
// UTF-8 become \xNN, so that a file's bytes never drive the terminal.
std::string TerminalSafe(std::string_view utf8);

// One header row, then one row per detail record: hardware_id, software_id,
// wand_time, computer_time, record_time, button_text (RFC 4180 quoting).
void WriteCsv(const DwlContents& contents, std::ostream& out);

// An array of objects with the same six fields, one per detail record.
void WriteJson(const DwlContents& contents, std::ostream& out);

} // namespace krt::dwltool
