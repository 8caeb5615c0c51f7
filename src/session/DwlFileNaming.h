#pragma once
// Names of new download files, and the counter rule they (and the log file
// names) share.
//
// A name is a fixed part plus a counter that is counted up until the name is
// free. Modes of DwlFileNameMode; the extension is always "DWL":
//   1            "yymmdd" + letter-digit pair, "A1" tested first   241209A1.DWL
//   3            "Qz" + three characters, counted before the test  QZ001.DWL
//   0, 2, other  "yyyymmddhhmmss" + three characters, counted first 20241209150405001.DWL
// Dates and times are local time of the moment passed in.
//
// The pure naming functions only look at what exists. A writer uses
// WriteNewDwlFile: the file is written without a name and takes the first
// free name only when it is complete, atomically, moving on to the next
// counter when another writer got there first.
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace krt {

class DurableFile;

inline constexpr std::string_view DwlFileExtension = "DWL";

// Counts the end of Text up by one, carrying to the left; digits run from
// "0" to "9", letters from "A" to "Z", and the result is upper case:
// A1 -> A2, A9 -> B0, Z9 -> AA0, 99 -> 000, "" -> A.
std::string IncrementCounterText(std::string_view Text);

// xDir without surrounding blanks and with "/" appended when missing, then
// xName, then xExt without surrounding blanks and with a "." in front when
// it has none.
std::string BuildFileName(std::string_view xDir, std::string_view xName, std::string_view xExt);

// Mode 0 pattern: the free name with its extension, without directory.
std::string NextTimeStampName(std::string_view xDir, std::string_view xExt, std::time_t now);
// Mode 1 pattern: the free name without extension and directory.
std::string NextDayLetterName(std::string_view xDir, std::string_view xExt, std::time_t now);
// Mode 3 pattern: the free full file name.
std::string NextPrefixCounterName(std::string_view xPrefix, std::string_view xDir, std::string_view xExt);

// The full name of a new download file in xDir for naming mode xMode.
std::string NewDwlFileName(std::string_view xDir, int xMode, std::time_t now = std::time(nullptr));

// Writes a new download file in xDir and returns its full name. write fills
// a file that has no name yet; once that is on disk, the file gets the name
// NewDwlFileName would give at moment now, or the next free one should
// another writer take that first. So a name never shows an empty or partial
// file: when write throws, or the process dies before the file is named,
// nothing is left under any download file name. Throws std::system_error
// when the file cannot be created, synced or named (missing directory, no
// rights, disk full, ...).
using TzDwlFileWrite = std::function<void(DurableFile&)>;
std::string WriteNewDwlFile(std::string_view xDir, int xMode, const TzDwlFileWrite& write,
                            std::time_t now = std::time(nullptr));

// The building blocks, shared with the log file names.

// One naming pattern: xDir / xPrefix + counter text + "." + xExt, where the
// counter text starts as startCounter and is counted up (before the first
// test when countFirst is set). The prefix never passes through the counter
// rule, so its letter case survives.
struct TzCounterNamePattern {
    std::string Dir;
    std::string Prefix;
    std::string StartCounter;
    bool CountFirst = true;
    std::string Ext;
};

// The first full name of the pattern that no file has (a directory of that
// name does not count as taken).
std::string NextFreeFileName(const TzCounterNamePattern& pattern);
// Gives the unnamed file the first full name of the pattern that no entry
// has at this moment (a directory or a dangling link counts as taken here),
// in one atomic step, and returns it.
std::string PublishUnderFreeName(DurableFile& file, const TzCounterNamePattern& pattern);

// Local date and time of now as "yyyymmddhhmmss" and date as "yymmdd".
std::string LocalTimeStampText(std::time_t now);
std::string LocalShortDateText(std::time_t now);

// True when a file (not a directory) of that full name exists.
bool FileNameTaken(const std::string& fullFileName);

} // namespace krt
