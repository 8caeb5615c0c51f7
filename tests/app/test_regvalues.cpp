// The single-value registry helpers over Registry.ini of the application
// directory.
#include "platform/AppPaths.h"
#include "platform/Registry.h"
#include "support/RegValues.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

namespace krt {
namespace {

using testing::TempDir;
using testing::WriteFile;

constexpr const char* kFormInfo = "Software\\QWB\\QzSys\\QzAutoRdr\\20051113\\FormInfo";

// Each test gets a fresh temporary application directory, so its Registry.ini starts absent;
// TearDown sets the directory back to empty afterwards.
class RegValuesTest : public ::testing::Test {
protected:
    void SetUp() override { SetApplicationDirectory(dir_.str()); }
    void TearDown() override { SetApplicationDirectory(""); }
    TempDir dir_;
};

TEST_F(RegValuesTest, StringRoundTripsUnderAValueNameWithBackslashes)
{
    EXPECT_TRUE(WriteRegString(kFormInfo, "\\KrtAutoRead\\LogFileName", "/var/log/KrtAr_0001.Log"));
    std::string text = "unchanged";
    EXPECT_TRUE(ReadRegString(kFormInfo, "\\KrtAutoRead\\LogFileName", text));
    EXPECT_EQ(text, "/var/log/KrtAr_0001.Log");
    // The two-argument form returns the text itself, and the lower-cased name still finds the
    // value, so value names match without regard to case.
    EXPECT_EQ(ReadRegString(kFormInfo, "\\krtautoread\\logfilename"), "/var/log/KrtAr_0001.Log");
    // The value name is one name: no key "KrtAutoRead" appears below FormInfo.
    EXPECT_FALSE(Registry::ForApplication().KeyExists(std::string(kFormInfo) + "\\KrtAutoRead"));
}

TEST_F(RegValuesTest, MissingValueOrOtherTypeLeavesTheCallersText)
{
    Registry::ForApplication().WriteInteger(kFormInfo, "Number", 5);
    std::string text = "unchanged";
    EXPECT_FALSE(ReadRegString(kFormInfo, "Absent", text));
    EXPECT_FALSE(ReadRegString("Software\\Nowhere", "Absent", text));
    // A value stored as an integer does not read as a string: the call fails and leaves text as
    // "unchanged", just as an absent value or key does.
    EXPECT_FALSE(ReadRegString(kFormInfo, "Number", text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(ReadRegString(kFormInfo, "Absent"), "");
}

TEST_F(RegValuesTest, WriteThatCannotBeStoredReturnsFalse)
{
    // A regular file takes the place of the application directory, so Registry.ini cannot be
    // created there; the write returns false rather than throwing.
    SetApplicationDirectory((dir_ / "plain").string());
    WriteFile(dir_ / "plain", "a file where the directory belongs");
    EXPECT_FALSE(WriteRegString(kFormInfo, "CommunicationTraceOn", "On"));
    std::string text;
    EXPECT_FALSE(ReadRegString(kFormInfo, "CommunicationTraceOn", text));
}

TEST_F(RegValuesTest, DeleteRegKeyRemovesEverythingBelowAndIgnoresMissingKeys)
{
    WriteRegString("Software\\QWB\\Old\\A\\B", "x", "1");
    WriteRegString("Software\\QWB\\Old", "y", "2");
    WriteRegString("Software\\QWB\\Kept", "z", "3");
    // Deleting the absent "Never" key is a no-op, and the sibling key "Kept" keeps its value.
    DeleteRegKey("Software\\QWB\\Old");
    DeleteRegKey("Software\\QWB\\Never");
    const Registry registry = Registry::ForApplication();
    EXPECT_FALSE(registry.KeyExists("Software\\QWB\\Old"));
    EXPECT_FALSE(registry.KeyExists("Software\\QWB\\Old\\A\\B"));
    EXPECT_EQ(ReadRegString("Software\\QWB\\Kept", "z"), "3");
}

} // namespace
} // namespace krt
