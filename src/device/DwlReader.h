#pragma once
// Reading download (DWL) files back: plain and scrambled lines of any
// version, several blocks per file, with every malformed line reported by its
// line number. The layout is the one TzWriteDwl writes (device/ZWritDwl.h).

#include <string>
#include <string_view>
#include <vector>

namespace krt {

struct DwlProblem {
    int LineNumber = 0; // 1-based
    std::string Message;
};

struct DwlDetailRecord {
    int LineNumber = 0;
    std::string RecordTime; // "yyyy.mm.dd hh:mm:ss" as written
    std::string ButtonText; // trailing blanks of the 14-character field removed
};

struct DwlBlock {
    int FirstLine = 0;
    int Version = 0; // the three digits after DWLV
    std::string HardwareId;
    std::string SoftwareId;
    std::string DownloadDateTime; // line 4, date and time separated by one blank
    std::string BatteryStatus;
    std::string WandTime;     // line 6 (version 4 on), else the clock of line 4
    std::string ComputerTime; // line 6 (version 4 on), else empty
    std::string TimeDifference;
    std::vector<DwlDetailRecord> Records;
};

struct DwlLine {
    int Number = 0;
    bool Scrambled = false;
    bool Readable = true; // false: a scrambled line that failed its checks
    std::string Plain;    // the plain text (the line itself when unreadable)
};

struct DwlContents {
    std::vector<DwlLine> Lines;
    std::vector<DwlBlock> Blocks;
    std::vector<DwlProblem> Problems;
    bool Ok() const { return Problems.empty(); }
};

// True when the line has the look of a scrambled line: seven seed digits and
// nothing but digits and upper-case A-F.
bool LooksScrambled(std::string_view line);

// Recovers the plain line. False, with the reason in vProblem, when the
// length digits, a hex pair or the trailing pairs do not check out.
bool UnscrambleDwlLine(std::string_view line, std::string& vPlain, std::string& vProblem);

// Reads a whole file's text (lines ended by CR LF; a lone LF is taken too).
// A detail line shorter than the writer writes it and a last line without
// its line end are reported as problems.
DwlContents ReadDwlText(std::string_view text);
// Reads a file of at most kMaxDwlFileBytes; raises std::system_error (its
// text names the file and the reason) when it is missing, not a regular
// file, too large or unreadable.
DwlContents ReadDwlFile(const std::string& fileName);

} // namespace krt
