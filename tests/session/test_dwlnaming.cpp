#include "session/DwlFileNaming.h"

#include "common/LocalTime.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace krt {
namespace {

namespace fs = std::filesystem;
using testing::LocalMoment;
using testing::TempDir;
using testing::WriteFile;

// 9 December 2024 15:04:05 local time.
const std::time_t kMoment = LocalMoment(2024, 12, 9, 15, 4, 5);

TEST(IncrementCounterText, CountsDigitsAndLettersWithCarry)
{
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
        {"@", "A"},             // codes between "9" and "A" go up by one
        {"9:", "9;"},
        {"_", "AA"},            // above "Z": taken as "Z"
        {"a-", "A1"},           // below "0": taken as "0"
    };
    for (const auto& c : cases)
        EXPECT_EQ(IncrementCounterText(c.text), c.next) << c.text;
}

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
    void Touch(const std::string& name) { WriteFile(dir / name, ""); }
};

TEST_F(DwlNamingTest, TimeStampModeCountsWithinTheSecond)
{
    EXPECT_EQ(NewDwlFileName(Dir(), 0, kMoment), Dir() + "20241209150405001.DWL");
    Touch("20241209150405001.DWL");
    EXPECT_EQ(NewDwlFileName(Dir(), 0, kMoment), Dir() + "20241209150405002.DWL");
    // Any mode other than 1 and 3 names the same way.
    for (int mode : {2, 7, -1})
        EXPECT_EQ(NewDwlFileName(Dir(), mode, kMoment), Dir() + "20241209150405002.DWL") << mode;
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
    EXPECT_EQ(NewDwlFileName(Dir(), 1, kMoment), Dir() + "241209B0.DWL");
    EXPECT_EQ(NextDayLetterName(dir.str(), "DWL", kMoment), "241209B0");
}

TEST_F(DwlNamingTest, PrefixModeIsUpperCase)
{
    EXPECT_EQ(NewDwlFileName(Dir(), 3, kMoment), Dir() + "QZ001.DWL");
    Touch("QZ001.DWL");
    EXPECT_EQ(NewDwlFileName(Dir(), 3, kMoment), Dir() + "QZ002.DWL");
    EXPECT_EQ(NextPrefixCounterName("Qz", dir.str(), "DWL"), Dir() + "QZ002.DWL");
}

TEST_F(DwlNamingTest, ADirectoryOfThatNameIsNoFileButCannotBeCreated)
{
    fs::create_directory(dir / "QZ001.DWL");
    EXPECT_EQ(NewDwlFileName(Dir(), 3, kMoment), Dir() + "QZ001.DWL");
    EXPECT_EQ(CreateNewDwlFile(Dir(), 3, kMoment), Dir() + "QZ002.DWL");
}

TEST_F(DwlNamingTest, CreateMakesTheFileAndMovesOnPastTakenNames)
{
    Touch("20241209150405001.DWL");
    const std::string first = CreateNewDwlFile(Dir(), 0, kMoment);
    EXPECT_EQ(first, Dir() + "20241209150405002.DWL");
    ASSERT_TRUE(fs::is_regular_file(first));
    EXPECT_EQ(fs::file_size(first), 0u);
    EXPECT_EQ(CreateNewDwlFile(Dir(), 0, kMoment), Dir() + "20241209150405003.DWL");
    EXPECT_EQ(CreateNewDwlFile(Dir(), 1, kMoment), Dir() + "241209A1.DWL");
    EXPECT_EQ(CreateNewDwlFile(Dir(), 1, kMoment), Dir() + "241209A2.DWL");
    // A dangling link still holds its name.
    fs::create_symlink(dir / "nowhere", dir / "QZ001.DWL");
    EXPECT_EQ(CreateNewDwlFile(Dir(), 3, kMoment), Dir() + "QZ002.DWL");
}

TEST_F(DwlNamingTest, ConcurrentWritersNeverShareAName)
{
    constexpr int writers = 4;
    constexpr int filesEach = 40;
    std::vector<std::vector<std::string>> names(writers);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < filesEach; ++i)
                names[w].push_back(CreateNewDwlFile(Dir(), 0, kMoment));
        });
    for (auto& t : threads)
        t.join();
    std::set<std::string> distinct;
    for (const auto& list : names)
        distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(writers * filesEach));
    EXPECT_TRUE(distinct.count(Dir() + "20241209150405001.DWL"));
    EXPECT_TRUE(distinct.count(Dir() + "20241209150405160.DWL"));
}

TEST_F(DwlNamingTest, CreateInAMissingDirectoryFails)
{
    EXPECT_THROW(CreateNewDwlFile(Dir() + "missing/", 0, kMoment), std::system_error);
}

} // namespace
} // namespace krt
