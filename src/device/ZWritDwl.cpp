/*
 * Writes download blocks through a buffered text sink. An Open call picks the target file,
 * WriteDwlFileHeader and WriteADetailLine format the lines, WriteLine scrambles each one with a
 * new seed when encryption is on, and WriteRawLine adds CR LF and buffers the result. CloseDwlFile
 * then flushes and either commits the writer's own file or syncs the caller's. Any write before an
 * Open raises EBADF; after a failed write, AbandonDwlFile drops whatever is still buffered.
 */
#include "device/ZWritDwl.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <system_error>

#include "device/TextRules.h"
#include "support/Language.h"

namespace krt {

namespace {

// Output is handed to the file in 64 KiB pieces, so a block needs few write calls; what is left
// over goes out in CloseDwlFile.
constexpr size_t FlushThresholdBytes = 64 * 1024;

// Appends value (0..256) as upper-case hex of at least two digits, as
// "%02X" writes it (256 reads "100"), without a formatting call per pair.
void AppendHex(std::string& text, int32_t value)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    const auto v = static_cast<unsigned>(value);
    if (v > 0xFFu)
        text += Digits[(v >> 8) & 0x0Fu];
    text += Digits[(v >> 4) & 0x0Fu];
    text += Digits[v & 0x0Fu];
}

} // namespace

std::string ScrambleDwlLine(std::string_view plainLine, int32_t lineSeed)
{
    // The cut keeps the length within the two digits of the prefix.
    const std::string_view line = plainLine.substr(0, MaxScrambledLineLength);
    std::string text = ZerosLastDigits(static_cast<int64_t>(line.size()), 2);
    text.append(line);

    // The seed comes first in plain digits so that a reader can seed its own generator before
    // decoding the rest.
    std::string scrambled = ZerosLastDigits(lineSeed, 7);
    scrambled.reserve(7 + 2 * text.size() + 2 * 15 + 1);
    // Each line gets a fresh generator, so a line decodes on its own without the lines before it.
    TzRamdomGenerator generator;
    generator.Seed(lineSeed);
    for (const char c : text) {
        const int32_t r = generator.Random(256) & 0xFF; // 256 XORs as its low byte, 0
        AppendHex(scrambled, static_cast<unsigned char>(c) ^ r);
    }
    // Random(10) is 0 to 10, so 5 to 15 pairs are added; the reserve above allows for the 15.
    const int32_t trailingPairs = generator.Random(10) + 5;
    for (int32_t i = 0; i < trailingPairs; ++i)
        AppendHex(scrambled, generator.Random(256));
    return scrambled;
}

int32_t NextDwlLineSeed()
{
    // The engine and its lock are shared by the whole process; the engine is seeded from the clock
    // once, on the first call.
    static std::mutex mutex;
    static std::mt19937 source(
        static_cast<std::mt19937::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
    // The distribution is local and only the draw is locked.
    std::uniform_int_distribution<int32_t> seeds(MinDwlLineSeed, MaxDwlLineSeed);
    const std::lock_guard<std::mutex> lock(mutex);
    return seeds(source);
}

// By default the seeds come from the process-wide source; SetLineSeedSource can replace it.
TzWriteDwl::TzWriteDwl() : FLineSeedSource(NextDwlLineSeed)
{
    ResetFields();
}

TzWriteDwl::~TzWriteDwl()
{
    // A destructor must not throw: a failed close is swallowed, and the writer is left abandoned.
    try {
        CloseDwlFile();
    } catch (...) {
        AbandonDwlFile();
    }
}

// Only header fields are reset here, not the file, buffer or count, so Clear closes the file
// first.
void TzWriteDwl::ResetFields()
{
    FDwlVersion = 0;
    FFileName.clear();
    FEncryptData = false;
    FHardWareId.clear();
    FSoftwareID.clear();
    FBatteryStatusStr.clear();
    FDwlDate = FDwlTime = FWandDateTime = FComputerDateTime = FWandComputerTimeDiff = TzDateTime::NoDate();
    FWandComputerTimeDiffTolerance = 0;
    FWandComputerTimeDiffStatus = 0;
}

void TzWriteDwl::Clear()
{
    CloseDwlFile();
    ResetFields();
}

void TzWriteDwl::OpenForOutput(const std::string& AFileName)
{
    Clear();
    // If CreateReplacement throws, Clear has already left the writer closed.
    OpenOwnFile(DurableFile::CreateReplacement(AFileName), AFileName);
}

void TzWriteDwl::OpenForAppend(const std::string& AFileName)
{
    Clear();
    DurableFile file;
    try {
        file = DurableFile::OpenForAppend(AFileName, DurableFile::IfMissing::Fail);
    } catch (const std::system_error& error) {
        // Only a missing file falls back to exclusive creation; any other open error is passed on.
        if (error.code() != std::errc::no_such_file_or_directory)
            throw;
        file = DurableFile::CreateExclusive(AFileName);
    }
    OpenOwnFile(std::move(file), AFileName);
}

void TzWriteDwl::OpenOnFile(DurableFile& AFile)
{
    Clear();
    // The caller's file is borrowed and must stay alive until the writer is closed or abandoned.
    FTxtFile = &AFile;
    FFileName = AFile.Path();
    FNDetailRecs = 0;
}

void TzWriteDwl::OpenOwnFile(DurableFile AFile, const std::string& AFileName)
{
    // Marked open only now: a failed open leaves the writer closed and usable.
    FOwnFile = std::move(AFile);
    FTxtFile = &FOwnFile;
    FFileName = AFileName;
    FNDetailRecs = 0;
}

void TzWriteDwl::FlushBuffer()
{
    FTxtFile->WriteAll(FBuffer);
    // The buffer is cleared only after WriteAll succeeds, so a failed write keeps it for
    // AbandonDwlFile to drop.
    FBuffer.clear();
}

void TzWriteDwl::CloseDwlFile()
{
    if (FTxtFile) {
        // Ownership is checked before the flush, because AbandonDwlFile clears FTxtFile.
        const bool ownFile = FTxtFile == &FOwnFile;
        try {
            FlushBuffer();
            // A caller's file is named by the caller; ours gets its name here.
            if (ownFile) {
                FOwnFile.Commit();
            } else {
                FTxtFile->Sync();
            }
        } catch (...) {
            // Whatever fails, the writer ends up closed before the error is rethrown.
            AbandonDwlFile();
            throw;
        }
        FTxtFile = nullptr;
        if (ownFile)
            FOwnFile.Close();
    }
    FNDetailRecs = 0;
}

void TzWriteDwl::AbandonDwlFile()
{
    // Assigning an empty DurableFile drops our uncommitted file; a caller's file is left to the
    // caller.
    if (FTxtFile == &FOwnFile)
        FOwnFile = DurableFile();
    FTxtFile = nullptr;
    FBuffer.clear();
    FNDetailRecs = 0;
}

void TzWriteDwl::SetDwlVersion(int32_t v)
{
    if (v <= 0)
        throw EzDwlFileError(Translate("Dwonload File Version must be greater then zero"));
    FDwlVersion = v;
}

TzDateTime TzWriteDwl::DwlDateTime() const
{
    // The date comes from FDwlDate and the time of day from FDwlTime: 3600 seconds of day gives
    // that date at one o'clock.
    return FDwlDate.DatePart().PlusSeconds(FDwlTime.SecondOfDay());
}

void TzWriteDwl::SetDwlDateTime(const TzDateTime& v)
{
    FDwlDate = v.DatePart();
    FDwlTime = TzDateTime().PlusSeconds(v.SecondOfDay());
}

void TzWriteDwl::SetLineSeedSource(LineSeedSource source)
{
    // An empty function falls back to the process-wide source, so WriteLine never calls an empty
    // std::function.
    FLineSeedSource = source ? std::move(source) : LineSeedSource(NextDwlLineSeed);
}

void TzWriteDwl::WriteRawLine(const std::string& line)
{
    if (!FTxtFile) {
        throw std::system_error(EBADF, std::generic_category(), "Download file is not open: " + FFileName);
    }
    FBuffer += line;
    FBuffer += "\r\n";
    if (FBuffer.size() >= FlushThresholdBytes)
        FlushBuffer();
}

void TzWriteDwl::WriteLine(const std::string& plainLine)
{
    // Every scrambled line draws its own seed, so identical plain lines scramble differently.
    WriteRawLine(FEncryptData ? ScrambleDwlLine(plainLine, FLineSeedSource()) : plainLine);
}

std::string TzWriteDwl::TimeDifferenceLine()
{
    // The difference is absolute, so it does not show whether the wand is ahead or behind; the
    // same call also stores it in FWandComputerTimeDiff.
    const int64_t diffSeconds = AbsDiffSeconds(FComputerDateTime, FWandDateTime);
    FWandComputerTimeDiff = TzDateTime().PlusSeconds(diffSeconds);
    // For 90061 seconds the days field shows 90061 / 86400 = 1, and the time shows the remaining
    // 3661 seconds.
    return "I Time Difference = " + RightAlignOrCut(diffSeconds / TzDateTime::SecondsPerDay, 5) + " days " +
           TimeToStr(FWandComputerTimeDiff) + ", Tolerance = " + RightAlignOrCut(FWandComputerTimeDiffTolerance, 2) +
           " mins, Status = " + RightAlignOrCut(FWandComputerTimeDiffStatus, 1);
}

void TzWriteDwl::WriteDwlFileHeader()
{
    // Versions below 4 are never scrambled, whatever was set, and the flag stays off for the
    // detail lines as well.
    if (FDwlVersion < 4)
        FEncryptData = false;
    // The version line is always plain, so a reader learns the version before any unscrambling.
    WriteRawLine("M Version = DWLV" + ZerosLastDigits(FDwlVersion, 3) + " <------- Download Start Here -------->");
    WriteLine("I Hardware ID = " + PadRightOrCut(FHardWareId, 8));
    WriteLine("I Software ID = " + PadRightOrCut(FSoftwareID, 8));
    WriteLine("I DownLoad Date and Time = " + DateToStr(FDwlDate) + "    " + TimeToStr(FDwlTime));
    if (FDwlVersion > 2)
        WriteLine("I Battery Status = " + FBatteryStatusStr);
    if (FDwlVersion > 3) {
        WriteLine("I Wand Time = " + DateToStr(FWandDateTime) + " " + TimeToStr(FWandDateTime) +
                  ", Computer Time = " + DateToStr(FComputerDateTime) + " " + TimeToStr(FComputerDateTime));
        WriteLine(TimeDifferenceLine());
    }
}

void TzWriteDwl::WriteADetailLine(const TzDateTime& ADateTime, const std::string& ADescription)
{
    WriteLine("D " + DateTimeToStr(ADateTime) + " " + PadRightOrCut(ADescription, 14));
    // Only detail lines are counted, never header lines.
    ++FNDetailRecs;
}

} // namespace krt
