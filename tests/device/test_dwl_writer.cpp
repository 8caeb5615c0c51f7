// Download file blocks: the layout of every version, width rules, appending,
// the time difference line, and what a failed open or write leaves behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/ChildProcess.h"
#include "common/TempDir.h"
#include "device/DwlReader.h"
#include "device/Wandinfo.h"
#include "test_wand_fixtures.h"

namespace krt {
namespace {

using testing::ByteListOf;
using testing::ChildProcess;
using testing::EntryNames;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Names = std::vector<std::string>;

// Converts a civil time to seconds since 1970, cut to 32 bits as wand records carry it.
uint32_t Stamp(int y, int mo, int d, int h, int mi, int s)
{
    return static_cast<uint32_t>(TzDateTime::FromCivil(y, mo, d, h, mi, s).SecondsSince1970());
}

// The wand of the example block: hardware id 000123, software id W1234567,
// clock 2024.03.15 14:02:09, battery Ok, downloaded at 14:05:00.
class DwlWriterTest : public ::testing::Test {
protected:
    // The status keeps its default fields apart from the clock at 14:02:09. Against the download
    // time of 14:05:00, this gives the 00:02:51 in the example block.
    void SetUp() override
    {
        SetTimeSeparator(':');
        testing::WandStatusFields status;
        status.Clock = Stamp(2024, 3, 15, 14, 2, 9);
        TzCommError code = -1;
        info.ReadInPenStatus(ByteListOf(status.Bytes()), code);
        info.ReadInPenStatistics(ByteListOf(testing::WandStatisticsFields{}.Bytes()), code);
        SetRecords({testing::TextRecord(Stamp(2024, 3, 15, 1, 10, 44), "CHECKPOINT01")});
        info.WandData().SetDownLoadDateTime(TzDateTime::FromCivil(2024, 3, 15, 14, 5, 0));
    }
    void TearDown() override { SetTimeSeparator(0); }

    // The download time is set again after each read-in, so the Computer Time and time difference
    // lines stay as in kExampleBlock whatever records are loaded.
    void SetRecords(const std::vector<std::string>& records)
    {
        TzCommError code = -1;
        ASSERT_TRUE(info.ReadInWandData(ByteListOf(testing::RecordsBlock(records)), code));
        info.WandData().SetDownLoadDateTime(TzDateTime::FromCivil(2024, 3, 15, 14, 5, 0));
    }

    std::string File(const std::string& name = "A.DWL") const { return (dir / name).string(); }

    TempDir dir;
    TzWandInfo info;
};

// The hardware id is padded to eight characters. The DownLoad Date line carries the wand clock,
// with four blanks before the time. The detail line is 36 characters, with its text padded to 14.
const char* const kExampleBlock = "M Version = DWLV004 <------- Download Start Here -------->\r\n"
                                  "I Hardware ID = 000123  \r\n"
                                  "I Software ID = W1234567\r\n"
                                  "I DownLoad Date and Time = 2024.03.15    14:02:09\r\n"
                                  "I Battery Status = Ok\r\n"
                                  "I Wand Time = 2024.03.15 14:02:09, Computer Time = 2024.03.15 14:05:00\r\n"
                                  "I Time Difference =     0 days 00:02:51, Tolerance =  0 mins, Status = 0\r\n"
                                  "D 2024.03.15 01:10:44 CHECKPOINT01  \r\n";

TEST_F(DwlWriterTest, ExampleBlockByteForByte)
{
    // The return value is the number of records written: 1 here.
    EXPECT_EQ(info.WriteToDwlFile(File(), false, 4, false), 1);
    EXPECT_EQ(ReadFile(File()), kExampleBlock);
}

TEST_F(DwlWriterTest, LinesOfEveryVersion)
{
    struct Case {
        int32_t Version;
        bool Scramble;
        const char* FirstLine;
        std::vector<std::string> InfoPrefixes;
    };
    const std::vector<std::string> v2 = {"I Hardware ID", "I Software ID", "I DownLoad Date"};
    std::vector<std::string> v3 = v2;
    v3.push_back("I Battery Status");
    std::vector<std::string> v4 = v3;
    v4.push_back("I Wand Time");
    v4.push_back("I Time Difference");
    // Versions 1 and 2 have three info lines, version 3 adds the battery line, and 4 and above add
    // wand time and time difference. Version 1234 shows only its last three digits, DWLV234.
    const Case cases[] = {
        {1, false, "M Version = DWLV001 <------- Download Start Here -------->", v2},
        {2, false, "M Version = DWLV002 <------- Download Start Here -------->", v2},
        {3, true, "M Version = DWLV003 <------- Download Start Here -------->", v3},
        {4, false, "M Version = DWLV004 <------- Download Start Here -------->", v4},
        {12, false, "M Version = DWLV012 <------- Download Start Here -------->", v4},
        {1234, false, "M Version = DWLV234 <------- Download Start Here -------->", v4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Version);
        ASSERT_EQ(info.WriteToDwlFile(File(), false, c.Version, c.Scramble), 1);
        const DwlContents contents = ReadDwlText(ReadFile(File()));
        ASSERT_TRUE(contents.Ok());
        // The two extra lines are the M line and the single D line.
        ASSERT_EQ(contents.Lines.size(), c.InfoPrefixes.size() + 2);
        EXPECT_EQ(contents.Lines[0].Plain, c.FirstLine);
        for (size_t i = 0; i < c.InfoPrefixes.size(); ++i) {
            EXPECT_FALSE(contents.Lines[i + 1].Scrambled); // below version 4 never scrambled
            EXPECT_EQ(contents.Lines[i + 1].Plain.rfind(c.InfoPrefixes[i], 0), 0u) << contents.Lines[i + 1].Plain;
        }
        EXPECT_EQ(contents.Lines.back().Plain, "D 2024.03.15 01:10:44 CHECKPOINT01  ");
    }
}

TEST_F(DwlWriterTest, VersionZeroIsRefused)
{
    // Zero and negative versions both throw EzDwlFileError, and its message text is matched
    // exactly as it stands.
    for (const int32_t version : {0, -4}) {
        try {
            info.WriteToDwlFile(File(), false, version, false);
            FAIL() << "version " << version << " was written";
        } catch (const EzDwlFileError& e) {
            EXPECT_STREQ(e.what(), "Dwonload File Version must be greater then zero");
        }
    }
    // The writer is usable again at once.
    EXPECT_EQ(info.WriteToDwlFile(File(), false, 4, false), 1);
}

TEST_F(DwlWriterTest, EmptyRecordListWritesTheHeaderAlone)
{
    SetRecords({});
    // With no records the writer returns 0 and writes only the seven header lines, which are a
    // prefix of kExampleBlock.
    EXPECT_EQ(info.WriteToDwlFile(File(), false, 4, false), 0);
    const std::string text = ReadFile(File());
    EXPECT_EQ(text, std::string(kExampleBlock).substr(0, text.size()));
    EXPECT_EQ(ReadDwlText(text).Lines.size(), 7u);
}

TEST_F(DwlWriterTest, AppendKeepsEarlierBlocksAndCreateEmpties)
{
    // Asking to append to a file that does not exist creates it.
    ASSERT_EQ(info.WriteToDwlFile(File(), true, 4, false), 1); // a missing file is created
    SetRecords({testing::TextRecord(60, "SECOND-BLOCK"), testing::TextRecord(120, "SECOND-BLOCK")});
    ASSERT_EQ(info.AppendToDwlFile(File(), 4), 2);
    const std::string appended = ReadFile(File());
    EXPECT_EQ(appended.substr(0, std::string(kExampleBlock).size()), kExampleBlock);
    const DwlContents contents = ReadDwlText(appended);
    ASSERT_EQ(contents.Blocks.size(), 2u);
    EXPECT_EQ(contents.Blocks[1].FirstLine, 9);
    EXPECT_EQ(contents.Blocks[1].Records.size(), 2u);

    ASSERT_EQ(info.PutInDwlFile(File(), 4), 2);
    EXPECT_EQ(ReadDwlText(ReadFile(File())).Blocks.size(), 1u);
}

TEST_F(DwlWriterTest, WidthRules)
{
    struct Case {
        const char* Name;
        std::string HardwareId;
        std::string Button;
        bool RomId;
        std::string HardwareLine;
        std::string DetailTail;
    };
    // Seven ROM-id bytes become 14 hex digits, exactly filling the text field with no padding.
    const std::string romId("\x01\x11\x22\x33\x44\x55\x66", 7);
    const Case cases[] = {
        {"6-character id, 12-character text", "000123", "CHECKPOINT01", false, "I Hardware ID = 000123  ",
         " CHECKPOINT01  "},
        {"14-digit ROM id fills the field", "000123", romId, true, "I Hardware ID = 000123  ", " 01112233445566"},
        {"text with blanks kept", "AB    ", "GATE 1      ", false, "I Hardware ID = AB      ", " GATE 1        "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::WandStatusFields status;
        status.HardWareId = c.HardwareId;
        TzCommError code = -1;
        info.ReadInPenStatus(ByteListOf(status.Bytes()), code);
        // A ROM record puts the id bytes where a text record has its text, followed by five zero
        // bytes, 0x04 and four zero bytes.
        const std::string record =
            c.RomId ? testing::LittleEndian(0, 4) + c.Button + std::string(5, '\0') + "\x04" + std::string(4, '\0')
                    : testing::TextRecord(0, c.Button);
        SetRecords({record});
        ASSERT_EQ(info.WriteToDwlFile(File(), false, 4, false), 1);
        const DwlContents contents = ReadDwlText(ReadFile(File()));
        EXPECT_EQ(contents.Lines[1].Plain, c.HardwareLine);
        // A time stamp of 0 is the first second of 1970.
        EXPECT_EQ(contents.Lines.back().Plain, "D 1970.01.01 00:00:00" + c.DetailTail);
        // Every detail line is 36 characters, whatever the kind of record.
        EXPECT_EQ(contents.Lines.back().Plain.size(), 36u);
    }
}

TEST_F(DwlWriterTest, TimeDifferenceLine)
{
    struct Case {
        const char* Name;
        TzDateTime Wand;
        TzDateTime Computer;
        int32_t Tolerance;
        int32_t Status;
        std::string Line;
    };
    const TzDateTime noon = TzDateTime::FromCivil(2024, 3, 15, 12, 0, 0);
    // The difference is absolute: a wand 359 s ahead shows 00:05:59. Days take five columns and
    // the tolerance two, so 120 is printed as 12 and status is printed as given.
    const Case cases[] = {
        {"3 days 2 hours", noon, noon.PlusSeconds(3 * 86400 + 2 * 3600), 0, 0,
         "I Time Difference =     3 days 02:00:00, Tolerance =  0 mins, Status = 0"},
        {"wand ahead: absolute value", noon.PlusSeconds(359), noon, 5, 1,
         "I Time Difference =     0 days 00:05:59, Tolerance =  5 mins, Status = 1"},
        {"one second short of a day", noon, noon.PlusSeconds(86399), 10, 3,
         "I Time Difference =     0 days 23:59:59, Tolerance = 10 mins, Status = 3"},
        {"wand clock at 1970", TzDateTime::FromWandStamp(0), noon, 0, 0,
         "I Time Difference = 19797 days 12:00:00, Tolerance =  0 mins, Status = 0"},
        {"three-digit tolerance cut to its first two", noon, noon, 120, 5,
         "I Time Difference =     0 days 00:00:00, Tolerance = 12 mins, Status = 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        testing::WandStatusFields status;
        status.Clock = static_cast<uint32_t>(c.Wand.SecondsSince1970());
        TzCommError code = -1;
        info.ReadInPenStatus(ByteListOf(status.Bytes()), code);
        info.WandData().SetDownLoadDateTime(c.Computer);
        info.SetWandComputerTimeDiffTolerance(c.Tolerance);
        info.SetWandComputerTimeDiffStatus(c.Status);
        ASSERT_EQ(info.WriteToDwlFile(File(), false, 4, false), 1);
        const DwlContents contents = ReadDwlText(ReadFile(File()));
        EXPECT_EQ(contents.Lines[6].Plain, c.Line);
        // Each case also keeps the line within 72 characters.
        EXPECT_LE(c.Line.size(), 72u);
    }
}

TEST_F(DwlWriterTest, LocaleTimeSeparatorIsUsed)
{
    // The separator changes only the time parts. Dates keep their dots, and the reader still
    // parses the file.
    SetTimeSeparator('.');
    ASSERT_EQ(info.WriteToDwlFile(File(), false, 4, false), 1);
    const DwlContents contents = ReadDwlText(ReadFile(File()));
    EXPECT_EQ(contents.Lines[3].Plain, "I DownLoad Date and Time = 2024.03.15    14.02.09");
    EXPECT_EQ(contents.Lines.back().Plain, "D 2024.03.15 01.10.44 CHECKPOINT01  ");
    EXPECT_TRUE(contents.Ok());
}

TEST_F(DwlWriterTest, FailedOpenLeavesTheWriterUsable)
{
    // When the directory is missing, the open throws std::system_error. The next write to a valid
    // path must then succeed.
    EXPECT_THROW(info.WriteToDwlFile(File("missing-dir/A.DWL"), false, 4, false), std::system_error);
    EXPECT_EQ(info.WriteToDwlFile(File(), false, 4, true), 1);
}

TEST_F(DwlWriterTest, WriteErrorIsRaisedNotCountedAsWritten)
{
    // /dev/full accepts the open and fails every write with ENOSPC.
    struct stat st {};
    // The test is skipped where /dev/full does not exist.
    if (::stat("/dev/full", &st) != 0)
        GTEST_SKIP() << "no /dev/full here";
    TzWriteDwl writer;
    // The header is accepted, and the write failure comes out of CloseDwlFile. After that the
    // writer reports the file as closed, and the full write path throws as well.
    writer.OpenForAppend("/dev/full");
    writer.SetDwlVersion(4);
    writer.WriteDwlFileHeader();
    EXPECT_THROW(writer.CloseDwlFile(), std::system_error);
    EXPECT_FALSE(writer.TxtFileOpen());
    EXPECT_THROW(info.WriteToDwlFile("/dev/full", true, 4, false), std::system_error);
}

TEST_F(DwlWriterTest, OutputTakesThePlaceOfTheOldFileOnlyWhenClosed)
{
    WriteFile(File(), "old block\r\n");
    TzWriteDwl writer;
    // Output goes elsewhere until CloseDwlFile. Only then does A.DWL change, and no other
    // directory entry is left behind.
    writer.OpenForOutput(File());
    writer.SetDwlVersion(4);
    writer.WriteDwlFileHeader();
    EXPECT_EQ(ReadFile(File()), "old block\r\n");
    writer.CloseDwlFile();
    EXPECT_EQ(ReadDwlText(ReadFile(File())).Lines.size(), 7u);
    EXPECT_EQ(EntryNames(dir.path()), Names{"A.DWL"});
}

TEST_F(DwlWriterTest, AppendToAMissingFileNeverReplacesOneThatAppearedMeanwhile)
{
    TzWriteDwl writer;
    // Appending to a missing file must still find no file at close. When one has appeared,
    // CloseDwlFile throws EEXIST, leaves that file untouched and leaves no other entry.
    writer.OpenForAppend(File());
    writer.SetDwlVersion(4);
    writer.WriteDwlFileHeader();
    WriteFile(File(), "another writer\r\n");
    try {
        writer.CloseDwlFile();
        FAIL() << "the other writer's file was replaced";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_FALSE(writer.TxtFileOpen());
    EXPECT_EQ(ReadFile(File()), "another writer\r\n");
    EXPECT_EQ(EntryNames(dir.path()), Names{"A.DWL"});
}

TEST_F(DwlWriterTest, BlockGoesIntoACallersFileAndTheCallerNamesIt)
{
    // The unnamed file has no directory entry until PublishAs, so the block is written without any
    // name showing.
    DurableFile file = DurableFile::CreateUnnamed(dir.str());
    ASSERT_EQ(info.WriteToDwlFile(file, 4, false), 1);
    EXPECT_TRUE(EntryNames(dir.path()).empty());
    file.PublishAs(File());
    file.Close();
    EXPECT_EQ(ReadFile(File()), kExampleBlock);
}

// Whatever fails, the name shows the earlier file or nothing: never an empty
// or a partial new block.
TEST_F(DwlWriterTest, FailedWriteLeavesTheEarlierFileOrNone)
{
    // Each case runs in its own TempDir so that the directory listings can be compared before and
    // after.
    struct Case {
        const char* Name;
        bool Existing;
        bool Append;
    };
    const Case cases[] = {
        {"new file", false, false},
        {"new file, append asked", false, true},
        {"existing file to be replaced", true, false},
        {"existing file to be appended to", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir scratch;
        const std::string file = (scratch / "A.DWL").string();
        if (c.Existing)
            WriteFile(file, kExampleBlock);
        const Names before = EntryNames(scratch.path());

        // Refused after the open, before the first line.
        EXPECT_THROW(info.WriteToDwlFile(file, c.Append, 0, false), EzDwlFileError);
        // Version 0 is refused after the open but before any line is written, and the listing
        // stays as it was.
        EXPECT_EQ(EntryNames(scratch.path()), before);

        // The disk takes only part of a new block (appending goes on where the
        // file ends, so a limit below its size lets nothing through at all).
        ChildProcess child([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // The child process ignores SIGXFSZ, so a write beyond the 64-byte limit fails with
            // EFBIG instead of killing it. Its exit codes are 0 for EFBIG, 2 for another error, 1
            // for no error and 90 when the limit could not be set. Setting the limit in the child
            // keeps it out of the test process.
            const rlimit limit{64, 64};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 90;
            try {
                info.WriteToDwlFile(file, c.Append, 4, false);
            } catch (const std::system_error& error) {
                return error.code().value() == EFBIG ? 0 : 2;
            }
            return 1;
        });
        // After the failed write, an existing file must still hold kExampleBlock, and no new entry
        // may appear.
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_EQ(EntryNames(scratch.path()), before);
        if (c.Existing) {
            EXPECT_EQ(ReadFile(file), kExampleBlock);
        }
    }
}

// On a leap day close to midnight, the date part must be midnight of 29 February and the time part
// 86398 seconds. Joining them gives back the original moment.
TEST(DwlWriter, DwlDateTimeSplitsIntoDateAndTime)
{
    TzWriteDwl writer;
    const TzDateTime moment = TzDateTime::FromCivil(2024, 2, 29, 23, 59, 58);
    writer.SetDwlDateTime(moment);
    EXPECT_EQ(writer.DwlDate(), TzDateTime::FromCivil(2024, 2, 29));
    EXPECT_EQ(writer.DwlTime().SecondOfDay(), 23 * 3600 + 59 * 60 + 58);
    EXPECT_EQ(writer.DwlDateTime(), moment);
}

} // namespace
} // namespace krt
