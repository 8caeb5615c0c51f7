// Trimming and ASCII case rules shared by the file naming, log, wildcard and
// modem code: each trim keeps exactly the characters its callers expect.
#include "support/TextUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace krt {
namespace {

TEST(TextUtil, EachTrimRemovesOnlyItsOwnSet)
{
    const struct {
        std::string text;
        std::string blanks;   // TrimBlanks
        std::string lineEnds; // TrimBlanksAndLineEnds
        std::string controls; // TrimBlanksAndControls
    } cases[] = {
        {"", "", "", ""},
        {" \t ", "", "", ""},
        {"  a b  ", "a b", "a b", "a b"},
        {"\tname\r\n", "name\r\n", "name", "name"},
        {"\r\n x \r\n", "\r\n x \r\n", "x", "x"},
        {std::string("\0x\x1f", 3), std::string("\0x\x1f", 3), std::string("\0x\x1f", 3), "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(TrimBlanks(c.text)), c.blanks);
        EXPECT_EQ(std::string(TrimBlanksAndLineEnds(c.text)), c.lineEnds);
        EXPECT_EQ(TrimBlanksAndControls(c.text), c.controls);
    }
    EXPECT_EQ(TrimAny("xxaxx", "x"), "a");
}

TEST(TextUtil, CaseFoldingTouchesAsciiLettersOnly)
{
    EXPECT_EQ(UpperAscii("abz AZ 09_\xc3\xa9"), "ABZ AZ 09_\xc3\xa9");
    EXPECT_TRUE(EqualIgnoringAsciiCase("/Home/Logs", "/home/LOGS"));
    EXPECT_FALSE(EqualIgnoringAsciiCase("/home/log", "/home/logs"));
    EXPECT_FALSE(EqualIgnoringAsciiCase("\xc3\xa9", "\xc3\x89"));
}

} // namespace
} // namespace krt
