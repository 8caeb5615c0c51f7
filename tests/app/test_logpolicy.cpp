/*
 * Tests the log policy that writes stamped, fixed-width lines to a log file, picks the file from a
 * stored name and the configured directory, moves to a new time-named file at the size limit, and
 * deletes the oldest log files beyond the number to keep. The fixture builds each policy from
 * lambdas over its own fields: settings, the stored name, a fixed clock and a constant stamp. A
 * test changes a field, then calls MakePolicy. The callbacks for shown names, written lines and
 * error lines land in vectors, which the tests compare with the file read back through Lines.
 */
#include "app/KrtArLogPolicy.h"

#include "common/LocalTime.h"
#include "common/TempDir.h"
#include "platform/AppPaths.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace krt {
namespace {

namespace fs = std::filesystem;
using testing::LocalMoment;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The stamp function ignores the time it is given and returns this text, so expected lines do not
// depend on the machine's locale.
const std::string kStamp = "12/9/24 3:04 PM";

// Splits the file on CR LF pairs. A last fragment without CR LF gets a marker appended, so a line
// written without its terminator fails the comparison. For example, "a\r\nb" gives {"a", "b<no CR
// LF>"}, and an empty file gives no lines.
std::vector<std::string> Lines(const fs::path& file)
{
    std::vector<std::string> lines;
    const std::string text = ReadFile(file);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

class LogPolicyTest : public ::testing::Test {
protected:
    TempDir home;
    // The final "/" matters: the first test shows that a directory setting without it never
    // matches a stored name.
    std::string logDir = (home / "OrvLogs").string() + "/";
    // Holds the directory, automatic switching switched on, the size limit the switch test reaches
    // at 10240 bytes, and the 14 files to keep that the switch-and-purge test counts on.
    TzLogSettings settings{logDir, true, 10, 14};
    std::string stored;
    // New names take this moment as YYYYMMDDhhmmss, as LogName shows.
    std::time_t now = LocalMoment(2024, 12, 9, 15, 4, 5);
    std::vector<std::string> shownNames;
    std::vector<std::string> writtenLines;
    std::vector<std::string> errorLines;

    void SetUp() override { fs::create_directories(logDir); }

    // The clock lambda is read when a new name is made, not only at construction: the switch test
    // advances now afterwards and gets a name one second later. Store writes land in stored, where
    // tests check them.
    std::unique_ptr<TzKrtArLogPolicy> MakePolicy()
    {
        auto policy = std::make_unique<TzKrtArLogPolicy>(
            [this] { return settings; },
            TzLogNameStore{[this] { return stored; }, [this](const std::string& name) { stored = name; }},
            [this] { return now; }, [](std::time_t) { return kStamp; });
        policy->SetOnLogNameChanged([this](const std::string& name) { shownNames.push_back(name); });
        policy->SetOnLineWritten([this](const std::string& line) { writtenLines.push_back(line); });
        policy->SetOnErrorLine([this](const std::string& line) { errorLines.push_back(line); });
        return policy;
    }

    // Builds the name a new log gets at the fixed clock, e.g. "001" gives logDir +
    // "KrtAr_20241209150405001.Log".
    std::string LogName(const std::string& counterText) const
    {
        return logDir + "KrtAr_20241209150405" + counterText + ".Log";
    }

    std::set<std::string> FilesInLogDir() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(logDir))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(LogPolicyTest, InitialNameContinuesOnlyAFileOfTheLogDirectory)
{
    const std::string kept = logDir + "KrtAr_20240101000000001.Log";
    const std::string fresh = LogName("001");
    // Each case gives the stored name, the configured directory and the name the policy must use.
    // A stored name is kept only when it lies in that directory, with blanks trimmed and letter
    // case ignored; otherwise a fresh name with counter 001 is used.
    const struct {
        std::string storedName;
        std::string logDirectory;
        std::string used;
    } cases[] = {
        {kept, logDir, kept},
        {"  " + kept + "  ", logDir, kept}, // blanks around
        {kept, " " + logDir + " ", kept},
        {(home / "orvlogs").string() + "/KrtAr_x.Log", (home / "OrvLogs").string() + "/",
         (home / "orvlogs").string() + "/KrtAr_x.Log"}, // letter case
        {(home / "Elsewhere").string() + "/KrtAr_x.Log", logDir, fresh},
        {kept, logDir.substr(0, logDir.size() - 1), fresh}, // no final "/": never matches
        {"", logDir, fresh},
    };
    // A new policy for each case, so no earlier choice carries over.
    for (const auto& c : cases) {
        stored = c.storedName;
        settings.KrtArLogFilePath = c.logDirectory;
        EXPECT_EQ(MakePolicy()->LogFileName(), c.used)
            << "stored \"" << c.storedName << "\" dir \"" << c.logDirectory << "\"";
    }
}

// Both kinds of line end up the same width after the stamp. A message is "  " plus the text padded
// to 180 characters ("Begin" is 5 characters plus 175 blanks). An error is six blanks plus the
// text cut to 176 characters (178 'E' become 176). That is 182 characters each.
TEST_F(LogPolicyTest, LinesHaveTheStampAndTheFixedWidthField)
{
    const auto policy = MakePolicy();
    const std::string message = policy->LogMessage("Begin");
    const std::string error = policy->LogError(std::string(178, 'E'));
    EXPECT_EQ(message, kStamp + "  Begin" + std::string(175, ' '));
    EXPECT_EQ(error, kStamp + "      " + std::string(176, 'E'));
    // Both lines go to the file and to the written-line callback; only the error goes to the error
    // callback.
    EXPECT_EQ(Lines(policy->LogFileName()), (std::vector<std::string>{message, error}));
    EXPECT_EQ(writtenLines, (std::vector<std::string>{message, error}));
    EXPECT_EQ(errorLines, (std::vector<std::string>{error}));
}

TEST_F(LogPolicyTest, SwitchesAtTheSizeLimitWithFourMarkerLines)
{
    const auto policy = MakePolicy();
    const std::string first = policy->LogFileName();
    int lines = 0;
    // Before the first write the file may not exist yet, so the loop goes on. Each write is
    // checked so that no switch happens below 10240 bytes.
    while (fs::exists(first) ? fs::file_size(first) < 10240 : true) {
        policy->LogMessage("line " + std::to_string(++lines));
        ASSERT_EQ(policy->LogFileName(), first) << "switched early at " << fs::file_size(first);
    }
    const auto oldLinesBefore = Lines(first);
    // Without this second the new name would repeat the current one's time stamp.
    now += 1; // 15:04:06
    const std::string trigger = policy->LogMessage("the line after 10 KB");

    const std::string second = logDir + "KrtAr_20241209150406001.Log";
    EXPECT_EQ(policy->LogFileName(), second);
    const auto oldLines = Lines(first);
    // The old file gains exactly two lines, a rule of 46 '=' and the next name. The new file opens
    // with the previous name and a rule, then the line that caused the switch.
    ASSERT_EQ(oldLines.size(), oldLinesBefore.size() + 2);
    EXPECT_EQ(oldLines[oldLines.size() - 2], kStamp + "  " + std::string(46, '='));
    EXPECT_EQ(oldLines.back(), kStamp + "  Next Quorzan KRT Auto Reader Log File Name: [" + second + "]");
    EXPECT_EQ(Lines(second),
              (std::vector<std::string>{kStamp + "  The Last Quorzan KRT Auto Reader Log File Name: [" + first + "]",
                                        kStamp + "  " + std::string(46, '='), trigger}));
    EXPECT_EQ(stored, second);
    EXPECT_EQ(shownNames, (std::vector<std::string>{second}));
    // Marker lines are not shown on the Log page.
    EXPECT_EQ(writtenLines.back(), trigger);
    // One written line for each LogMessage call, including the trigger: the four marker lines
    // never reach the callback.
    EXPECT_EQ(writtenLines.size(), static_cast<std::size_t>(lines + 1));
}

TEST_F(LogPolicyTest, WithoutAutomaticNewFilesTheLogGrowsAndNothingIsDeleted)
{
    settings.KrtArAutoChangeLogWhenOverLoad = false;
    // Names with counters 011 to 030 at the same second: 20 files, plus the current 001, makes 21.
    // All of them survive the purge although 14 is the number to keep, so purging does nothing
    // while switching is off.
    for (int i = 1; i <= 20; ++i)
        WriteFile(fs::path(LogName("0" + std::to_string(10 + i))), "old");
    const auto policy = MakePolicy();
    for (int i = 0; i < 80; ++i)
        policy->LogMessage("line");
    // More than the 10240-byte limit, yet the name is still the first one.
    EXPECT_GT(fs::file_size(policy->LogFileName()), 10240u);
    EXPECT_EQ(policy->LogFileName(), LogName("001"));
    policy->PurgeOldLogFiles();
    EXPECT_EQ(FilesInLogDir().size(), 21u);
}

TEST_F(LogPolicyTest, PurgeDeletesTheSmallestNamesAndNothingElse)
{
    std::set<std::string> logs;
    // Sixteen logs, one per day from 1 to 16 November; with 14 to keep, the purge deletes the two
    // smallest names (days 1 and 2).
    for (int day = 1; day <= 16; ++day) {
        const std::string name =
            "KrtAr_202411" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "120000001.Log";
        WriteFile(fs::path(logDir + name), "x");
        logs.insert(name);
    }
    // Names without the full pattern, and a directory that matches it, are left alone.
    const std::set<std::string> others = {"Other.Log", "KrtAr_notes.txt", "readme", "KrtAr.Log"};
    for (const auto& name : others)
        WriteFile(fs::path(logDir + name), "keep");
    fs::create_directory(logDir + "KrtAr_dir.Log");

    // The current file is the newest, so it does not change which names are the smallest.
    stored = logDir + "KrtAr_20241116120000001.Log"; // the newest is current
    const auto policy = MakePolicy();
    policy->PurgeOldLogFiles();

    std::set<std::string> expected = others;
    expected.insert("KrtAr_dir.Log");
    for (const auto& name : logs)
        if (name != "KrtAr_20241101120000001.Log" && name != "KrtAr_20241102120000001.Log")
            expected.insert(name);
    EXPECT_EQ(FilesInLogDir(), expected);
    EXPECT_EQ(policy->LogFileList().FileCount(), 0);
}

TEST_F(LogPolicyTest, SwitchFollowedByPurgeKeepsTheNumberToKeep)
{
    // Fourteen older logs, e.g. i = 1 gives KrtAr_20241101000011001.Log and i = 10 gives
    // KrtAr_20241100000020001.Log; all sort below the December names.
    for (int i = 1; i <= 14; ++i)
        WriteFile(
            fs::path(logDir + "KrtAr_2024110" + std::to_string(i % 10) + "0000" + std::to_string(10 + i) + "001.Log"),
            "x");
    const auto policy = MakePolicy();
    // Filling the current file to the limit makes the next message switch. That leaves 16 logs (14
    // old, the one just left, the new one), and the switch purges them back to 14.
    WriteFile(fs::path(policy->LogFileName()), std::string(10240, 'x'));
    policy->LogMessage("switch now");
    std::size_t logCount = 0;
    for (const auto& name : FilesInLogDir())
        logCount += name.rfind("KrtAr_", 0) == 0;
    EXPECT_EQ(logCount, 14u);
    EXPECT_TRUE(fs::exists(policy->LogFileName()));
    EXPECT_TRUE(fs::exists(LogName("001"))); // the file just left is among the newest
}

TEST_F(LogPolicyTest, TheCurrentLogFileIsNeverPurged)
{
    // The clock was set back: the current file has the smallest name.
    stored = logDir + "KrtAr_19990101000000001.Log";
    WriteFile(fs::path(stored), "current");
    for (int i = 1; i <= 3; ++i)
        WriteFile(fs::path(LogName("00" + std::to_string(i + 1))), "x");
    // Four logs and two to keep: the current file is skipped, so of the other three only the
    // largest name, 004, survives, and 002 and 003 are deleted.
    settings.KrtArMaxLogFilesToKeep = 2;
    const auto policy = MakePolicy();
    ASSERT_EQ(policy->LogFileName(), stored);
    policy->PurgeOldLogFiles();
    EXPECT_EQ(FilesInLogDir(), (std::set<std::string>{"KrtAr_19990101000000001.Log", "KrtAr_20241209150405004.Log"}));
}

TEST_F(LogPolicyTest, TwoSwitchesWithinOneSecondCountOn)
{
    // One second earlier, so the first file gets counter 001 at 15:04:04.
    now = LocalMoment(2024, 12, 9, 15, 4, 4);
    const auto policy = MakePolicy();
    policy->LogMessage("Begin");
    EXPECT_EQ(policy->LogFileName(), logDir + "KrtAr_20241209150404001.Log");

    now = LocalMoment(2024, 12, 9, 15, 4, 5);
    // Both switches fall in 15:04:05, so the second one counts on to 002 instead of reusing 001.
    policy->SwitchLogFile(policy->NewLogFileName());
    policy->SwitchLogFile(policy->NewLogFileName());
    EXPECT_EQ(shownNames, (std::vector<std::string>{LogName("001"), LogName("002")}));
    EXPECT_EQ(Lines(LogName("001")).back(),
              kStamp + "  Next Quorzan KRT Auto Reader Log File Name: [" + LogName("002") + "]");
}

TEST_F(LogPolicyTest, LinesThatCannotBeWrittenAreLostQuietly)
{
    // A directory that does not exist and that the policy does not create.
    settings.KrtArLogFilePath = (home / "gone").string() + "/";
    const auto policy = MakePolicy();
    EXPECT_NO_THROW(policy->LogMessage("nowhere to go"));
    EXPECT_NO_THROW(policy->SwitchLogFile(policy->NewLogFileName()));
    // The written-line callback still fires for the lost message, while the switch adds no written
    // line.
    EXPECT_EQ(writtenLines.size(), 1u);
    EXPECT_FALSE(fs::exists(home / "gone"));
}

// The stamp is the locale's short date followed by hours and minutes, shown here for three
// locales.
TEST(LogTimeStamp, ShortDateThenHoursAndMinutesOfTheLocale)
{
    const std::time_t moment = LocalMoment(2024, 12, 9, 15, 4, 5);
    // Newer locale data put a narrow no-break space before "PM".
    std::string american = LogTimeStamp(moment, QLocale(QLocale::English, QLocale::UnitedStates));
    if (const auto narrow = american.find("\xE2\x80\xAF"); narrow != std::string::npos)
        american.replace(narrow, 3, " ");
    EXPECT_EQ(american, "12/9/24 3:04 PM");
    EXPECT_EQ(LogTimeStamp(moment, QLocale(QLocale::German, QLocale::Germany)), "09.12.24 15:04");
    // The C locale's short time has seconds; the log line does not.
    EXPECT_EQ(LogTimeStamp(moment, QLocale::c()), "9 Dec 2024 15:04");
}

// RegistryLogNameStore keeps the name in Registry.ini under the application directory. The test
// points that directory to a temporary one and puts the previous one back at the end, so other
// tests see no change.
TEST(LogNameStore, RegistryValueRoundTrips)
{
    TempDir home;
    const std::string previous = ApplicationDirectory();
    SetApplicationDirectory(home.str());
    const TzLogNameStore store = RegistryLogNameStore("Software\\QWB\\QzSys\\QzAutoRdr\\20051113\\FormInfo");
    // Nothing has been written yet, so the read gives an empty name.
    EXPECT_EQ(store.Read(), "");
    store.Write("/var/log/KrtAr_20241209150405001.Log");
    EXPECT_EQ(store.Read(), "/var/log/KrtAr_20241209150405001.Log");
    EXPECT_TRUE(fs::exists(home / "Registry.ini"));
    SetApplicationDirectory(previous);
}

} // namespace
} // namespace krt
