// Coded enumerations: lookups by value and by text, and the bounds check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TempDir.h"
#include "device/UDtuTyps.h"
#include "device/uIntBase.h"
#include "support/Language.h"

namespace krt {
namespace {

// The three wand download-mode texts are reused in the expected values below, so every table here
// compares against the same spelling.
const char* const kTwoHeads = "Can Download Wands With Two Heads Only";
const char* const kOneHead = "Can Download Wands With One Head Only";
const char* const kOneOrTwo = "Can Download Wands With One Or Two Heads";

TEST(DownloadModes, EntriesMatchTheModeValues)
{
    const TuDtuDeviceDownloadMode modes;
    EXPECT_EQ(modes.ChildModuleClassName(), "TuDtuDeviceDownloadMode");
    // The list starts with an entry, which shows that GetTypeStrings appends its four texts after
    // what is already there instead of replacing the list.
    std::vector<std::string> texts = {"kept"};
    modes.GetTypeStrings(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"kept", "Not Supported", kTwoHeads, kOneHead, kOneOrTwo}));
    // Count is the number of coded entries, values 0 to 3, not the size of the list filled above.
    EXPECT_EQ(modes.Count(), 4);
}

TEST(DownloadModes, LookupsByValue)
{
    const TuDtuDeviceDownloadMode modes;
    struct Row {
        int value;
        std::string typeText;
        std::string text;
        std::string textWithValue;
        bool valid;
    };
    // Columns are value, GetTypeText, GetText, GetTextWithValue and IsValid. Value 0 has a text
    // yet is not valid. An unknown value gets "Unknown : n" from GetTypeText but "n-not found"
    // from the other two, so -1 reads "-1-not found".
    const std::vector<Row> rows = {
        {dtddmNotSupported, "Not Supported", "Not Supported", "0 - Not Supported", false},
        {dtddmWandsWithTwoHeadsOnly, kTwoHeads, kTwoHeads, std::string("1 - ") + kTwoHeads, true},
        {dtddmWandsWithOneHeadOnly, kOneHead, kOneHead, std::string("2 - ") + kOneHead, true},
        {dtddmWandsWithOneOrTwoHeads, kOneOrTwo, kOneOrTwo, std::string("3 - ") + kOneOrTwo, true},
        {4, "Unknown : 4", "4-not found", "4-not found", false},
        {9, "Unknown : 9", "9-not found", "9-not found", false},
        {-1, "Unknown : -1", "-1-not found", "-1-not found", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(modes.GetTypeText(row.value), row.typeText);
        EXPECT_EQ(modes.GetText(row.value), row.text);
        EXPECT_EQ(modes.GetTextWithValue(row.value), row.textWithValue);
        EXPECT_EQ(modes.IsValid(row.value), row.valid);
        // Bounds and validity differ: value 0 is inside 0..3 and so not out of bounds, although
        // IsValid refuses it.
        EXPECT_EQ(modes.OutOfBounds(row.value), row.value < 0 || row.value > 3);
    }
}

TEST(DownloadModes, IndexOfIgnoresBlanksControlsAndCase)
{
    const TuDtuDeviceDownloadMode modes;
    // IndexOf strips leading and trailing blanks and control characters (tab, CR, LF) and ignores
    // case. Inner spacing must match exactly, so a doubled blank or a missing last word gives -1,
    // as does the empty string.
    const std::vector<std::pair<std::string, int>> rows = {
        {"  can download wands with two heads only  ", 1},
        {"\tCAN DOWNLOAD WANDS WITH ONE OR TWO HEADS\r\n", 3},
        {kOneHead, 2},
        {"not supported", 0},
        {"Can Download Wands With Two Heads", -1},
        {"Can Download Wands With Two  Heads Only", -1},
        {"", -1},
    };
    for (const auto& [text, value] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(modes.IndexOf(text), value);
    }
}

TEST(DownloadModes, EntriesAreTranslatedWhenTheObjectIsMade)
{
    testing::TempDir dir;
    // Each table line is "English~|~translation". The second line translates only the "-not found"
    // suffix that GetTextWithValue appends to an unknown value.
    testing::WriteFile(dir / "Table.txt", "Not Supported~|~Nicht unterst\xC3\xBCtzt\n"
                                          "-not found~|~-fehlt\n");
    LoadLanguageTable((dir / "Table.txt").string());
    const TuDtuDeviceDownloadMode modes;
    // Both lookups run while the table is loaded. The all-capitals spelling of the translation,
    // non-ASCII letter included, still finds index 0.
    const std::string missing = modes.GetTextWithValue(7);
    const int index = modes.IndexOf("NICHT UNTERST\xC3\x9CTZT");
    // Loading a file that does not exist drops the table, yet the texts checked next were taken
    // when modes was constructed.
    LoadLanguageTable((dir / "missing.txt").string());

    EXPECT_EQ(modes.GetTypeText(0), "Nicht unterst\xC3\xBCtzt");
    // An entry with no row in the table keeps its English text.
    EXPECT_EQ(modes.GetTypeText(1), kTwoHeads);
    EXPECT_EQ(missing, "7-fehlt");
    EXPECT_EQ(index, 0);
    // Made after the table was dropped: English again.
    EXPECT_EQ(TuDtuDeviceDownloadMode().GetTypeText(0), "Not Supported");
}

TEST(IntegerBaseType, EmptyBaseObject)
{
    // With no entries at all, every value is invalid and out of bounds, and an empty search text
    // finds nothing.
    const TuIntegerBaseType base;
    EXPECT_EQ(base.Count(), 0);
    EXPECT_EQ(base.ChildModuleClassName(), "TuIntegerBaseType");
    EXPECT_FALSE(base.IsValid(0));
    EXPECT_TRUE(base.OutOfBounds(0));
    EXPECT_EQ(base.GetTypeText(0), "Unknown : 0");
    EXPECT_EQ(base.IndexOf(""), -1);
}

TEST(IntegerBaseType, ValueZeroIsNeverValid)
{
    TuIntegerBaseType base;
    // Value 0 is refused even when the list has an entry for it. Value 1 is valid, and 2 lies past
    // the two entries.
    base.TypesStringList() = {"None", "One"};
    EXPECT_FALSE(base.IsValid(0));
    EXPECT_TRUE(base.IsValid(1));
    EXPECT_FALSE(base.IsValid(2));
}

TEST(IntegerBaseType, BoundsCheckRaisesWithClassIndexAndRoutine)
{
    const TuDtuDeviceDownloadMode modes;
    // CheckRecsBounds accepts 0 and 3, the ends of the range. Outside it, the message joins class
    // name, the index and the routine name with CR separators.
    EXPECT_NO_THROW(modes.CheckRecsBounds(0, "GetMode"));
    EXPECT_NO_THROW(modes.CheckRecsBounds(3, "GetMode"));
    for (int index : {4, -1}) {
        SCOPED_TRACE(index);
        try {
            modes.CheckRecsBounds(index, "GetMode");
            ADD_FAILURE() << "no exception";
        } catch (const TuIntegerBaseTypeError& e) {
            EXPECT_EQ(std::string(e.what()), "in Class: TuDtuDeviceDownloadMode Error:\rIndex out of bounds :" +
                                                 std::to_string(index) + "\rin rtn: GetMode");
        }
    }

    TuIntegerBaseType renamed;
    // The name set here replaces the class name in the message that Error throws.
    renamed.SetChildModuleClassName("TuOther");
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees
                // the exception type.
                renamed.Error("boom");
            } catch (const TuIntegerBaseTypeError& e) {
                EXPECT_STREQ(e.what(), "in Class: TuOther Error:\rboom");
                throw;
            }
        },
        TuIntegerBaseTypeError);
}

} // namespace
} // namespace krt
