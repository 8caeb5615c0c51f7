#include "support/ZMatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krt {
namespace {

struct WildCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(WildMatch, MatchesTable)
{
    const WildCase cases[] = {
        // "*" and the empty pattern match everything.
        {"*", "", true},
        {"*", "anything at all", true},
        {"**", "x", true},
        {"", "", true},
        {"", "abc", true},
        // Without "*" the length must agree exactly.
        {"Log", "log", true},
        {"Log", "LOG", true},
        {"Log", "Logs", false},
        {"Log", "Lo", false},
        {"L?g", "Lag", true},
        {"L?g", "Lg", false},
        {"???", "abc", true},
        {"???", "abcd", false},
        // Pieces between stars must appear in order.
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "acb", false},
        {"a*b*c*d", "a-c-b-d", false},
        {"*b*", "abc", true},
        {"*b*", "ac", false},
        {"*x?z*", "--XYZ--", true},
        // A piece must not reuse characters of the begin or the end.
        {"ab*ba", "aba", false},
        {"ab*ba", "abba", true},
        {"a*bc*c", "abcc", true},
        {"a*bc*c", "abc", false},
        {"a*bc*c", "abcxc", true},
        // Trailing star, leading star.
        {"KrtAr_*", "KrtAr_20241209150405001", true},
        {"KrtAr_*", "krtar_", true},
        {"KrtAr_*", "KrtAr", false},
        {"*.txt", "notes.TXT", true},
        {"*.txt", "notes.txt.bak", false},
        // Wildcards in the text are plain characters.
        {"abc", "a*c", false},
        {"a?c", "a*c", true},
        // Letter case is ignored for ASCII letters only; "?" takes one
        // whole UTF-8 character.
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", true},
        {"?t?", "\xC3\xA9t\xC3\xA9", true},
        {"??", "\xC3\xA9", false},
        {"\xC3\xA9", "\xC3\x89", false},
        // Bytes that are not UTF-8 still match themselves.
        {"a\xFF"
         "b",
         "a\xFF"
         "b",
         true},
        {"a?b",
         "a\xFF"
         "b",
         true},
    };
    for (const auto& c : cases) {
        const TzWildMatch match(c.pattern);
        EXPECT_EQ(match.WildMatch(c.text), c.matches) << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
    }
}

TEST(WildMatch, PatternIsTakenApart)
{
    struct PartsCase {
        const char* pattern;
        const char* beginBy;
        const char* endBy;
        std::vector<std::string> includeList;
        bool anyTail;
    };
    const PartsCase cases[] = {
        {"abc", "abc", "", {}, false},    {"a*b**c*d", "a", "d", {"b", "c"}, false},
        {"*mid*", "", "", {"mid"}, true}, {"KrtAr_*", "KrtAr_", "", {}, true},
        {"*.Log", "", ".Log", {}, false},
    };
    for (const auto& c : cases) {
        TzWildMatch match;
        match.SetPattern(c.pattern);
        EXPECT_EQ(match.BeginBy(), c.beginBy) << c.pattern;
        EXPECT_EQ(match.EndBy(), c.endBy) << c.pattern;
        EXPECT_EQ(match.IncludeList(), c.includeList) << c.pattern;
        EXPECT_EQ(match.AnyTail(), c.anyTail) << c.pattern;
    }
    // A new pattern replaces every part of the old one.
    TzWildMatch match("a*b*c");
    match.SetPattern("x");
    EXPECT_TRUE(match.IncludeList().empty());
    EXPECT_TRUE(match.WildMatch("X"));
    EXPECT_FALSE(match.WildMatch("abc"));
}

struct FileCase {
    const char* mask;
    const char* path;
    const char* name;
    bool matches;
};

TEST(FileMatch, MasksTable)
{
    const FileCase cases[] = {
        {"KrtAr_*.Log", "/logs/", "KrtAr_20241209150405001.Log", true},
        {"KrtAr_*.Log", "/logs/", "krtar_1.LOG", true},
        {"KrtAr_*.Log", "/logs/", "KrtAr_1.Log.bak", false},
        {"KrtAr_*.Log", "/logs/", "KrtAr_1.Logs", false},
        {"KrtAr_*.Log", "/logs/", "Other.Log", false},
        {"*.*", "/d/", "README", true}, // empty extension against "*"
        {"*.*", "/d/", "a.b.c", true},
        {"*.Log", "/d/", "README", false}, // empty extension against "Log"
        {"README", "/d/", "readme", true}, // mask without dot: empty extension pattern
        {"*.t?t", "/d/", "x.TXT", true},
        // A directory part must begin the path, letter case ignored.
        {"/Var/Logs/*.log", "/var/logs/", "a.log", true},
        {"/Var/Logs/*.log", "/var/logs/sub/", "a.log", true},
        {"/Var/Logs/*.log", "/var/", "a.log", false},
        {"/Var/Logs/*.log", "/srv/logs/", "a.log", false},
    };
    for (const auto& c : cases) {
        const TzFileMatch match(c.mask);
        EXPECT_EQ(match.FileMatch(c.path, c.name), c.matches) << c.mask << " vs " << c.path << c.name;
    }
}

TEST(FileMatch, MaskIsSplitIntoDirectoryBaseAndExtension)
{
    const TzFileMatch match("/var/log/KrtAr_*.Log");
    EXPECT_EQ(match.FilePath(), "/var/log/");
    EXPECT_EQ(match.FileMask(), "KrtAr_*.Log");
    EXPECT_EQ(match.BaseMatch().Pattern(), "KrtAr_*");
    EXPECT_EQ(match.ExtMatch().Pattern(), "Log");

    const TzFileMatch any("*.*");
    EXPECT_EQ(any.FilePath(), "");
    EXPECT_EQ(any.BaseMatch().Pattern(), "*");
    EXPECT_EQ(any.ExtMatch().Pattern(), "*");
}

TEST(FileMatchList, MaskTextIsSplitAtBarsTrimmedAndEmptyPartsDropped)
{
    TzFileMatchList list;
    list.AssignMaskPatterns("  *.txt ||  *.log  |");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.MaskText(0), "*.txt");
    EXPECT_EQ(list.MaskText(1), "*.log");
    EXPECT_TRUE(list.IsMatchMaskList("/d/", "a.TXT"));
    EXPECT_TRUE(list.IsMatchMaskList("/d/", "b.log"));
    EXPECT_FALSE(list.IsMatchMaskList("/d/", "c.dat"));

    // Assigning replaces; an empty list matches nothing.
    list.AssignMaskPatterns(" | ");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.IsMatchMaskList("/d/", "a.txt"));

    // Add keeps the mask as given.
    list.Add(" x.txt");
    EXPECT_EQ(list.MaskText(0), " x.txt");
}

} // namespace
} // namespace krt
