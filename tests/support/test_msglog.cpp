/*
 * Tests TMsgLog, which appends CRLF-ended lines to a named file: it recreates the file after a
 * removal and writes nothing when the retry count is zero or less, the name is empty, or the
 * directory is missing. It also tests the free functions that lay out a log line as stamp, two
 * blanks and a 180-character message field, counted in UTF-8 characters.
 */
#include "support/zMsgLog.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace krt {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(MsgLog, AddCreatesThenAppendsWithCrLf)
{
    TempDir dir;
    const auto file = dir / "KrtAr_1.Log";
    TMsgLog log(file.string());
    // A new log starts with a retry count of 10.
    EXPECT_EQ(log.RetryTimes(), 10);
    ASSERT_TRUE(log.Add("first"));
    EXPECT_EQ(ReadFile(file), "first\r\n");
    ASSERT_TRUE(log.Add("zweite Zeile \xC3\xBC"));
    EXPECT_EQ(ReadFile(file), "first\r\nzweite Zeile \xC3\xBC\r\n");

    // Another program removed the file between lines: the next line recreates it.
    fs::remove(file);
    ASSERT_TRUE(log.Add("third"));
    // The recreated file holds only the new line.
    EXPECT_EQ(ReadFile(file), "third\r\n");
}

TEST(MsgLog, ExistingContentIsKept)
{
    TempDir dir;
    const auto file = dir / "old.Log";
    WriteFile(file, "earlier content without line end");
    TMsgLog log(file.string());
    ASSERT_TRUE(log.Add("new"));
    // Nothing is inserted before the appended line, even when the old content has no line end.
    EXPECT_EQ(ReadFile(file), "earlier content without line endnew\r\n");
}

TEST(MsgLog, NothingIsWrittenWithoutRetriesNameOrDirectory)
{
    TempDir dir;
    const auto file = dir / "x.Log";
    TMsgLog log(file.string());
    for (int retries : {0, -1}) {
        log.SetRetryTimes(retries);
        EXPECT_FALSE(log.Add("line"));
        EXPECT_FALSE(fs::exists(file));
    }
    log.SetRetryTimes(3);
    log.SetLogName("");
    EXPECT_FALSE(log.Add("line"));
    log.SetLogName((dir / "missing" / "x.Log").string());
    EXPECT_FALSE(log.Add("line"));
    // The failed attempts created no file, and the missing subdirectory was not created either.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(MsgLog, NewNameTakesTheNextLineAndPurgeDeletes)
{
    TempDir dir;
    const auto first = dir / "a.Log";
    const auto second = dir / "b.Log";
    TMsgLog log(first.string());
    ASSERT_TRUE(log.Add("one"));
    log.SetLogName(second.string());
    EXPECT_FALSE(fs::exists(second)); // changing the name touches no file
    ASSERT_TRUE(log.Add("two"));
    EXPECT_EQ(ReadFile(first), "one\r\n");
    EXPECT_EQ(ReadFile(second), "two\r\n");

    // Only the file under the current name is deleted; the earlier file stays.
    log.Purge();
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(first));
    log.Purge(); // missing file: nothing happens
}

TEST(MsgLog, WriteFailureAfterOpenReachesTheCaller)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Opening /dev/full succeeds, but every write fails for lack of space. The test expects that
    // failure as an exception, not as a false return.
    TMsgLog log("/dev/full");
    EXPECT_THROW(log.Add("line"), std::system_error);
}

TEST(LogLineLayout, MessageFieldIsExactly180Characters)
{
    const std::string stamp = "12/9/24 3:04 PM";
    struct Case {
        std::string message;
        std::string field;
    };
    // Each field is 180 characters long: "abc" plus 177 blanks, 200 "m" cut to 180, and an empty
    // message becomes 180 blanks.
    const Case cases[] = {
        {"abc", "abc" + std::string(177, ' ')},
        {std::string(200, 'm'), std::string(180, 'm')},
        {std::string(180, 'e'), std::string(180, 'e')},
        {"", std::string(180, ' ')},
        // Characters, not bytes: 179 "a" then a two-byte letter fill the field.
        {std::string(179, 'a') + "\xC3\xA9" + "tail", std::string(179, 'a') + "\xC3\xA9"},
        {"\xC3\xA9", "\xC3\xA9" + std::string(179, ' ')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLogLine(stamp, c.message), stamp + "  " + c.field) << c.message;
}

TEST(LogLineLayout, ErrorLinesCountTheirFourBlanksInTheField)
{
    const std::string stamp = "09.12.24 15:04";
    const std::string error178(178, 'E');
    // The four blanks count inside the field: 178 "E" keep 176, giving stamp plus six blanks.
    // "bad" gets 4 + 3 + 173 = 180 characters.
    EXPECT_EQ(FormatErrorLogLine(stamp, error178), stamp + "      " + std::string(176, 'E'));
    EXPECT_EQ(FormatErrorLogLine(stamp, "bad"), stamp + "  " + "    bad" + std::string(173, ' '));
    // Marker lines are neither padded nor cut.
    const std::string longText(300, '=');
    EXPECT_EQ(FormatMarkerLine(stamp, longText), stamp + "  " + longText);
    EXPECT_EQ(FormatMarkerLine(stamp, "x"), stamp + "  x");
}

} // namespace
} // namespace krt
