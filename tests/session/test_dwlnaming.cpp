/*
 * Tests the naming and writing of new DWL download files. IncrementCounterText counts a text of
 * digits and letters with carry, and BuildFileName joins a directory, name and extension.
 * NewDwlFileName picks the first free name for a mode: a timestamp plus a 3-digit counter, a
 * yymmdd date with a letter and a digit, or QZ with a 3-digit counter. WriteNewDwlFile fills a
 * file through a callback. A failed or killed write leaves the directory empty, and processes
 * writing at once never share a name.
 */
#include "session/DwlFileNaming.h"

#include "common/ChildProcess.h"
#include "common/LocalTime.h"
#include "common/TempDir.h"
#include "platform/DurableFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace krt {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::EntryNames;
using testing::KillChildAtPoint;
using testing::LocalMoment;
using testing::ReachedPoint;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Names = std::vector<std::string>;

// 9 December 2024 15:04:05 local time.
const std::time_t kMoment = LocalMoment(2024, 12, 9, 15, 4, 5);

TEST(IncrementCounterText, CountsDigitsAndLettersWithCarry)
{
    // Carry moves left; when the leftmost character wraps, a new one is put in front: "Z9" wraps
    // both to "A0" and prepends "A". "99" wraps to "00" and prepends "0". Lower case comes back
    // upper case.
    const struct {
        const char* text;
        const char* next;
    } cases[] = {
        {"A1", "A2"},
        {"A9", "B0"},
        {"Z9", "AA0"},
        {"a1", "A2"},
        {"99", "000"},
        {"", "A"},
        {"Z", "AA"},
        {"Qz000", "QZ001"},
        {"241209A9", "241209B0"},
        {"241209Z9", "241210A0"},
        {"20241209150405999", "20241209150406000"},
        {"@", "A"}, // codes between "9" and "A" go up by one
        {"9:", "9;"},
        {"_", "AA"},  // above "Z": taken as "Z"
        {"a-", "A1"}, // below "0": taken as "0"
    };
    for (const auto& c : cases)
        EXPECT_EQ(IncrementCounterText(c.text), c.next) << c.text;
}

// Blanks around the directory and extension are trimmed, a trailing "/" is not doubled, and a
// leading "." of the extension is dropped. An empty extension keeps the dot.
TEST(BuildFileName, TrimsAndAddsSeparators)
{
    const struct {
        const char* dir;
        const char* name;
        const char* ext;
        const char* full;
    } cases[] = {
        {"/data/dwl", "A", "DWL", "/data/dwl/A.DWL"},
        {"/data/dwl/", "A", "DWL", "/data/dwl/A.DWL"},
        {"  /data/dwl/  ", "A", "  .DWL ", "/data/dwl/A.DWL"},
        {"/data/dwl", "A", "", "/data/dwl/A."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildFileName(c.dir, c.name, c.ext), c.full) << c.dir << "|" << c.ext;
}

class DwlNamingTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string Dir() const { return dir.str() + "/"; }
    // An empty file is enough to occupy a name.
    void Touch(const std::string& name) { WriteFile(dir / name, ""); }
    // A new download file holding content, named as mode says.
    std::string WriteNew(int mode, const std::string& content)
    {
        // Fixed to kMoment, so the time-based names are known in advance.
        return WriteNewDwlFile(
            Dir(), mode, [&](DurableFile& file) { file.WriteAll(content); }, kMoment);
    }
};

TEST_F(DwlNamingTest, TimeStampModeCountsWithinTheSecond)
{
    EXPECT_EQ(NewDwlFileName(Dir(), 0, kMoment), Dir() + "20241209150405001.DWL");
    Touch("20241209150405001.DWL");
    EXPECT_EQ(NewDwlFileName(Dir(), 0, kMoment), Dir() + "20241209150405002.DWL");
    // Any mode other than 1 and 3 names the same way.
    for (int mode : {2, 7, -1})
        EXPECT_EQ(NewDwlFileName(Dir(), mode, kMoment), Dir() + "20241209150405002.DWL") << mode;
    // Unlike NewDwlFileName, NextTimeStampName gives the bare file name without the directory.
    EXPECT_EQ(NextTimeStampName(Dir(), "DWL", kMoment), "20241209150405002.DWL");
    // The directory with or without "/" and with blanks gives the same name.
    EXPECT_EQ(NewDwlFileName(dir.str(), 0, kMoment), Dir() + "20241209150405002.DWL");
    EXPECT_EQ(NewDwlFileName("  " + Dir() + " ", 0, kMoment), Dir() + "20241209150405002.DWL");
}

TEST_F(DwlNamingTest, DayLetterModeTestsA1FirstAndCarriesToB0)
{
    EXPECT_EQ(NewDwlFileName(Dir(), 1, kMoment), Dir() + "241209A1.DWL");
    for (char digit = '1'; digit <= '9'; ++digit)
        Touch(std::string("241209A") + digit + ".DWL");
    // A1 to A9 are taken, so the digit wraps and the letter carries: B0.
    EXPECT_EQ(NewDwlFileName(Dir(), 1, kMoment), Dir() + "241209B0.DWL");
    // This form takes the directory without "/" and returns the name without extension.
    EXPECT_EQ(NextDayLetterName(dir.str(), "DWL", kMoment), "241209B0");
}

TEST_F(DwlNamingTest, PrefixModeIsUpperCase)
{
    EXPECT_EQ(NewDwlFileName(Dir(), 3, kMoment), Dir() + "QZ001.DWL");
    Touch("QZ001.DWL");
    EXPECT_EQ(NewDwlFileName(Dir(), 3, kMoment), Dir() + "QZ002.DWL");
    // The prefix "Qz" is upper-cased, and the result is a full path.
    EXPECT_EQ(NextPrefixCounterName("Qz", dir.str(), "DWL"), Dir() + "QZ002.DWL");
}

TEST_F(DwlNamingTest, ADirectoryOfThatNameIsNoFileButCannotBeTaken)
{
    fs::create_directory(dir / "QZ001.DWL");
    // A directory is no file, so the name is offered; writing cannot claim it and moves on to
    // QZ002.
    EXPECT_EQ(NewDwlFileName(Dir(), 3, kMoment), Dir() + "QZ001.DWL");
    EXPECT_EQ(WriteNew(3, "block"), Dir() + "QZ002.DWL");
}

TEST_F(DwlNamingTest, WriteNamesTheCompleteFileAndMovesOnPastTakenNames)
{
    Touch("20241209150405001.DWL");
    const std::string first = WriteNew(0, "first block\r\n");
    EXPECT_EQ(first, Dir() + "20241209150405002.DWL");
    EXPECT_EQ(ReadFile(first), "first block\r\n");
    EXPECT_EQ(WriteNew(0, "second"), Dir() + "20241209150405003.DWL");
    EXPECT_EQ(WriteNew(1, "x"), Dir() + "241209A1.DWL");
    EXPECT_EQ(WriteNew(1, "x"), Dir() + "241209A2.DWL");
    // A dangling link still holds its name.
    fs::create_symlink(dir / "nowhere", dir / "QZ001.DWL");
    // A dangling link holds its name even though its target does not exist.
    EXPECT_EQ(WriteNew(3, "x"), Dir() + "QZ002.DWL");
    // The directory as given in the settings: blanks around it, no "/".
    EXPECT_EQ(WriteNewDwlFile(
                  "  " + dir.str() + " ", 3, [](DurableFile&) {}, kMoment),
              Dir() + "QZ003.DWL");
    EXPECT_EQ(EntryNames(dir.path()), (Names{"20241209150405001.DWL", "20241209150405002.DWL", "20241209150405003.DWL",
                                             "241209A1.DWL", "241209A2.DWL", "QZ001.DWL", "QZ002.DWL", "QZ003.DWL"}));
}

// Two programs writing at once: every file gets a name of its own, so no
// block is lost under another.
TEST_F(DwlNamingTest, ConcurrentWritersNeverShareAName)
{
    constexpr int writers = 2;
    constexpr int filesEach = 80;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int w = 0; w < writers; ++w)
        children.push_back(std::make_unique<ChildProcess>([&, w] {
            for (int i = 0; i < filesEach; ++i)
                WriteNew(0, "writer " + std::to_string(w) + " file " + std::to_string(i));
            return 0;
        }));
    for (auto& child : children)
        ASSERT_EQ(child->Wait(), 0);
    const Names names = EntryNames(dir.path());
    // Both writers name 80 files each in the same second of kMoment. The counter therefore runs
    // from 001 to 160 with no gap. Distinct contents show no file was written over another.
    ASSERT_EQ(names.size(), static_cast<std::size_t>(writers * filesEach));
    EXPECT_EQ(names.front(), "20241209150405001.DWL");
    EXPECT_EQ(names.back(), "20241209150405160.DWL");
    std::set<std::string> contents;
    for (const std::string& name : names)
        contents.insert(ReadFile(dir / name));
    EXPECT_EQ(contents.size(), names.size());
}

TEST_F(DwlNamingTest, WriteInAMissingDirectoryFailsWithThePathAndWritesNothing)
{
    bool written = false;
    try {
        WriteNewDwlFile(
            Dir() + "missing/", 0, [&](DurableFile&) { written = true; }, kMoment);
        FAIL() << "a file was written";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        // The error carries ENOENT and names the missing directory. The callback never runs, so
        // nothing is written before the directory fails.
        EXPECT_NE(std::string(error.what()).find(Dir() + "missing"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(written);
}

TEST_F(DwlNamingTest, FailedWriteLeavesNoFile)
{
    EXPECT_THROW(WriteNewDwlFile(
                     Dir(), 0,
                     [](DurableFile& file) {
                         file.WriteAll("M Version = DWLV004");
                         throw std::runtime_error("the disk is full");
                     },
                     kMoment),
                 std::runtime_error);
    EXPECT_TRUE(EntryNames(dir.path()).empty());
    // The failed write frees its name: 001 is offered again.
    EXPECT_EQ(NewDwlFileName(Dir(), 0, kMoment), Dir() + "20241209150405001.DWL");
}

// SIGKILL at the moment the file exists but is not (fully) written: no
// clean-up runs, and still no download file name shows up.
TEST_F(DwlNamingTest, WriterKilledBeforeItsFileIsCompleteLeavesNoFile)
{
    // Killed after writing nothing and after writing part of the content; in both cases the
    // directory stays empty, with no entry under any name.
    for (const char* written : {"", "M Version = DWLV004 <---"}) {
        SCOPED_TRACE(written);
        ASSERT_TRUE(KillChildAtPoint([&](const ReachedPoint& reached) {
            WriteNewDwlFile(
                Dir(), 0,
                [&](DurableFile& file) {
                    file.WriteAll(written);
                    reached();
                },
                kMoment);
        }));
        EXPECT_TRUE(EntryNames(dir.path()).empty());
    }
}

} // namespace
} // namespace krt
