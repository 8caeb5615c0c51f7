#pragma once
// TzWriteDwl: writes download (DWL) blocks, one text line per entry ended by
// CR LF, lines 2 and following optionally scrambled (version 4 and higher).
//
// Block layout (present from the version in brackets):
//   1 [1] M Version = DWLVnnn <------- Download Start Here -------->
//   2 [1] I Hardware ID = <left 8>
//   3 [1] I Software ID = <left 8>
//   4 [1] I DownLoad Date and Time = <date>    <time>
//   5 [3] I Battery Status = <Lo|Ok|N/A>
//   6 [4] I Wand Time = <date time>, Computer Time = <date time>
//   7 [4] I Time Difference = <right 5> days <time>, Tolerance = <right 2> mins, Status = <right 1>
//   8.. [1] D <date time> <button text, left 14>
//
// A scrambled line is, without blanks: the line seed s (7 digits), then for
// each character of T = (line length, 2 digits) + line the two hex digits of
// its byte XOR Random(256) of a generator seeded with s, then k = Random(10)+5
// trailing values Random(256) in hex (256 is written 100).

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "device/TzDateTime.h"
#include "device/ZRdmRtns.h"
#include "platform/DurableFile.h"

namespace krt {

class EzDwlFileError : public std::runtime_error {
public:
    explicit EzDwlFileError(const std::string& Msg) : std::runtime_error(Msg) {}
};

// The longest line a scrambled line can carry: its length has two digits.
inline constexpr size_t MaxScrambledLineLength = 99;
inline constexpr int32_t MinDwlLineSeed = 1;
inline constexpr int32_t MaxDwlLineSeed = 9999998;

// The scrambled form of one plain line with the given line seed. A line
// longer than MaxScrambledLineLength is cut to it (the writer never makes one).
std::string ScrambleDwlLine(std::string_view plainLine, int32_t lineSeed);

// A uniformly random line seed from MinDwlLineSeed to MaxDwlLineSeed, from the
// process-wide random source (seeded from the clock on first use).
int32_t NextDwlLineSeed();

class TzWriteDwl {
public:
    using LineSeedSource = std::function<int32_t()>;

    TzWriteDwl();
    ~TzWriteDwl();
    TzWriteDwl(const TzWriteDwl&) = delete;
    TzWriteDwl& operator=(const TzWriteDwl&) = delete;

    // Back to the idle state; an open file is flushed, synced and closed.
    void Clear();
    // The block goes to a new file that takes the place of AFileName (an
    // existing file included) only when CloseDwlFile has it on disk: a crash
    // or a failed write leaves the earlier file, or none, never a fragment.
    void OpenForOutput(const std::string& AFileName);
    // An existing file is appended to. A missing one is written like
    // OpenForOutput's, and CloseDwlFile fails (EEXIST) rather than replace a
    // file of that name that appeared in the meantime.
    void OpenForAppend(const std::string& AFileName);
    // Writes into a file that its caller opened and keeps until the writer is
    // closed: CloseDwlFile flushes and syncs it, naming and closing it stay
    // with the caller.
    void OpenOnFile(DurableFile& AFile);
    // Flushes, syncs to disk and closes the open file (giving a new file its
    // name); the detail count returns to 0.
    void CloseDwlFile();
    // Closes without flushing what is still buffered (after a failed write);
    // a new file is dropped.
    void AbandonDwlFile();

    void WriteDwlFileHeader();
    void WriteADetailLine(const TzDateTime& ADateTime, const std::string& ADescription);

    static std::string DateTimeToStr(const TzDateTime& xdt) { return krt::DateTimeToStr(xdt); }
    static std::string DateToStr(const TzDateTime& xdt) { return krt::DateToStr(xdt); }
    static std::string TimeToStr(const TzDateTime& xdt) { return krt::TimeToStr(xdt); }

    int32_t DetailRecCount() const { return FNDetailRecs; }
    bool TxtFileOpen() const { return FTxtFile != nullptr; }
    const std::string& FileName() const { return FFileName; }
    bool EncryptData() const { return FEncryptData; }
    void SetEncryptData(bool v) { FEncryptData = v; }
    int32_t DwlVersion() const { return FDwlVersion; }
    // Raises EzDwlFileError for a version of 0 or below.
    void SetDwlVersion(int32_t v);
    const std::string& HardWareId() const { return FHardWareId; }
    void SetHardWareId(const std::string& v) { FHardWareId = v; }
    const std::string& SoftwareID() const { return FSoftwareID; }
    void SetSoftwareID(const std::string& v) { FSoftwareID = v; }
    TzDateTime DwlDate() const { return FDwlDate; }
    void SetDwlDate(const TzDateTime& v) { FDwlDate = v; }
    TzDateTime DwlTime() const { return FDwlTime; }
    void SetDwlTime(const TzDateTime& v) { FDwlTime = v; }
    // Setting stores the date part in DwlDate and the time of day in DwlTime.
    TzDateTime DwlDateTime() const;
    void SetDwlDateTime(const TzDateTime& v);
    const std::string& BatteryStatusStr() const { return FBatteryStatusStr; }
    void SetBatteryStatusStr(const std::string& v) { FBatteryStatusStr = v; }
    TzDateTime WandDateTime() const { return FWandDateTime; }
    void SetWandDateTime(const TzDateTime& v) { FWandDateTime = v; }
    TzDateTime ComputerDateTime() const { return FComputerDateTime; }
    void SetComputerDateTime(const TzDateTime& v) { FComputerDateTime = v; }
    TzDateTime WandComputerTimeDiff() const { return FWandComputerTimeDiff; }
    void SetWandComputerTimeDiff(const TzDateTime& v) { FWandComputerTimeDiff = v; }
    int32_t WandComputerTimeDiffTolerance() const { return FWandComputerTimeDiffTolerance; }
    void SetWandComputerTimeDiffTolerance(int32_t v) { FWandComputerTimeDiffTolerance = v; }
    int32_t WandComputerTimeDiffStatus() const { return FWandComputerTimeDiffStatus; }
    void SetWandComputerTimeDiffStatus(int32_t v) { FWandComputerTimeDiffStatus = v; }

    // Where line seeds come from; tests fix them to reach rare generator values.
    void SetLineSeedSource(LineSeedSource source);

private:
    void OpenOwnFile(DurableFile AFile, const std::string& AFileName);
    void ResetFields();
    void WriteLine(const std::string& plainLine);
    void WriteRawLine(const std::string& line);
    void FlushBuffer();
    std::string TimeDifferenceLine();

    int32_t FDwlVersion = 0;
    DurableFile FOwnFile;
    DurableFile* FTxtFile = nullptr; // FOwnFile or a caller's file while open
    std::string FFileName;
    std::string FBuffer;
    int32_t FNDetailRecs = 0;
    bool FEncryptData = false;
    std::string FHardWareId;
    std::string FSoftwareID;
    TzDateTime FDwlDate;
    TzDateTime FDwlTime;
    std::string FBatteryStatusStr;
    TzDateTime FWandDateTime;
    TzDateTime FComputerDateTime;
    TzDateTime FWandComputerTimeDiff;
    int32_t FWandComputerTimeDiffTolerance = 0;
    int32_t FWandComputerTimeDiffStatus = 0;
    TzRamdomGenerator FRamdomGenerator;
    LineSeedSource FLineSeedSource;
};

} // namespace krt
