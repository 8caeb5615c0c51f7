// Translation tables: decoding, parsing, look-up rules and the flags derived
// from the table's file name.
#include "support/Language.h"

#include "common/ChildProcess.h"
#include "common/HostileFiles.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace krt {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Loading "" leaves no table, so each test starts in English.
class LanguageTest : public ::testing::Test {
protected:
    void TearDown() override { LoadLanguageTable(""); }

    // Writes a table and loads it; returns its path.
    std::string Load(const std::string& name, const std::string& content)
    {
        const auto file = dir_ / name;
        std::filesystem::create_directories(file.parent_path());
        WriteFile(file, content);
        // A failed load is reported here, but the path is still returned.
        EXPECT_TRUE(LoadLanguageTable(file.string()));
        return file.string();
    }

    TempDir dir_;
};

// A byte order mark chooses UTF-8, UTF-16 LE or UTF-16 BE. Without one, valid UTF-8 is kept and
// anything else is read as Windows-1252. Surrogate pairs join into one four-byte sequence. A lone
// surrogate, an odd trailing byte or broken UTF-8 after a mark each become the replacement
// character, with no fallback. The explicit lengths are needed because these strings hold zero
// bytes, where a plain string literal would stop.
TEST(TranslationTableText, DecodesByByteOrderMarkOrFallsBackToWindows1252)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {"UTF-8 with BOM",
         "\xEF\xBB\xBF"
         "D\xC3\xA9marrer",
         "D\xC3\xA9marrer"},
        {"UTF-8 without BOM", "D\xC3\xA9marrer", "D\xC3\xA9marrer"},
        {"UTF-16 LE",
         std::string("\xFF\xFE"
                     "D\0\xE9\0",
                     6),
         "D\xC3\xA9"},
        {"UTF-16 BE", std::string("\xFE\xFF\0D\0\xE9", 6), "D\xC3\xA9"},
        {"UTF-16 LE surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"UTF-16 lone surrogate",
         std::string("\xFF\xFE\x3D\xD8"
                     "A\0",
                     6),
         "\xEF\xBF\xBD"
         "A"},
        {"UTF-16 odd trailing byte",
         std::string("\xFF\xFE"
                     "A\0B",
                     5),
         "A\xEF\xBF\xBD"},
        {"Windows-1252 without BOM", "D\xE9marrer \x80", "D\xC3\xA9marrer \xE2\x82\xAC"},
        {"broken UTF-8 after a BOM",
         "\xEF\xBB\xBF"
         "a\xC3",
         "a\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeTableText(c.bytes), c.utf8) << c.what;
}

// A line ends at "\r\n", "\n" or a lone "\r", and the two literals "\r" and "\n" together still
// make one line end. Lines without "~|~" are dropped, and only the first separator splits, so
// "~|~ignored" is cut off. The key loses its surrounding spaces but keeps a tab; the translation
// keeps its spaces, and an empty one is still stored.
TEST(TranslationTableText, SplitsLinesAtEveryLineEndAndTheFirstSeparator)
{
    const TranslationTable table = ParseTranslationTable("  Start  ~|~ D\xC3\xA9marrer \r\n"
                                                         "no separator here\n"
                                                         "Stop~|~Arr\xC3\xAAt~|~ignored\r"
                                                         "\n"
                                                         "Empty~|~\r\n"
                                                         "\tTab~|~x");
    ASSERT_EQ(table.keys.size(), table.translations.size());
    const std::vector<std::string> keys = {"Start", "Stop", "Empty", "\tTab"};
    const std::vector<std::string> translations = {" D\xC3\xA9marrer ", "Arr\xC3\xAAt", "", "x"};
    EXPECT_EQ(table.keys, keys);
    EXPECT_EQ(table.translations, translations);
}

// The fixed seed makes the garbage the same on each run. The only rule checked for it is that keys
// and translations stay paired. A key of 1 MiB must then come through whole.
TEST(TranslationTableText, SurvivesGarbageAndHugeLines)
{
    std::mt19937 random(42);
    std::string garbage(64 * 1024, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());
    garbage += "~|~";
    const TranslationTable table = ParseTranslationTable(garbage);
    EXPECT_EQ(table.keys.size(), table.translations.size());

    const std::string longText(1024 * 1024, 'x');
    const TranslationTable big = ParseTranslationTable(longText + "~|~y\r\nA~|~B");
    ASSERT_EQ(big.keys.size(), 2u);
    EXPECT_EQ(big.keys[0].size(), longText.size());
    EXPECT_EQ(big.translations[1], "B");
}

// Translate trims spaces around the text it is given and ignores letter case, also beyond ASCII.
// With no matching key, it returns the text exactly as given.
TEST_F(LanguageTest, KeyMatchesWithoutSurroundingSpacesAndLetterCase)
{
    Load("fr.txt", "  Start  ~|~D\xC3\xA9marrer\n\xC3\x89"
                   "cran~|~Screen\n");
    EXPECT_EQ(Translate("Start"), "D\xC3\xA9marrer");
    EXPECT_EQ(Translate("start"), "D\xC3\xA9marrer");
    EXPECT_EQ(Translate("  START "), "D\xC3\xA9marrer");
    EXPECT_EQ(Translate("\xC3\xA9"
                        "CRAN"),
              "Screen");                        // Latin-1 letters fold too
    EXPECT_EQ(Translate("\tStart"), "\tStart"); // only spaces are trimmed
    EXPECT_EQ(Translate("Stop "), "Stop ");     // no entry: the text as given
}

// Text made only of whitespace translates to "", with or without a table.
TEST_F(LanguageTest, BlankTextsTranslateToEmptyWithOrWithoutTable)
{
    EXPECT_EQ(Translate(" "), "");
    EXPECT_EQ(Translate(" \t\r\n"), "");
    EXPECT_EQ(Translate(""), "");
    Load("fr.txt", "Start~|~Go\n");
    EXPECT_EQ(Translate(" "), "");
}

// Only the first line for a key counts, even when its translation is empty. An empty translation
// gives back the text as given, so the later "Arret" and "Later" never apply.
TEST_F(LanguageTest, LinesThatGiveNoTranslation)
{
    Load("fr.txt",
         "Start\n"        // no separator
         "Stop~|~\n"      // empty translation
         "Stop~|~Arret\n" // a later entry for the same key does not count
         "Open~|~Ouvrir\n"
         "Open~|~Later\n");
    EXPECT_EQ(Translate("Start"), "Start");
    EXPECT_EQ(Translate("Stop"), "Stop");
    EXPECT_EQ(Translate("Open"), "Ouvrir");
}

// The first call gives "Lancer", which is itself a key, so the second call gives "Throw";
// "Arreter" has no entry and stays.
TEST_F(LanguageTest, TranslatingTwiceChangesOnlyWhenTheTranslationIsAKeyToo)
{
    Load("fr.txt", "Start~|~Lancer\nLancer~|~Throw\nStop~|~Arreter\n");
    EXPECT_EQ(Translate(Translate("Stop")), "Arreter");
    EXPECT_EQ(Translate(Translate("Start")), "Throw");
}

// A table under a "Partner" directory pads each translation with spaces, a quarter of its length
// counted in characters and rounded down. 8 characters get 2 spaces, "Fin" with 3 gets none, and
// four two-byte characters get 1. The same table loaded elsewhere adds nothing.
TEST_F(LanguageTest, PartnerTablesPadAQuarterOfTheLengthWithSpaces)
{
    const std::string table = "Download~|~Abcdefgh\nEnd~|~Fin\nWide~|~\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\n";
    Load("Partner/fr.txt", table);
    EXPECT_EQ(Translate("Download"), "Abcdefgh  ");
    EXPECT_EQ(Translate("End"), "Fin");
    EXPECT_EQ(Translate("Wide"), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 "); // characters, not bytes
    Load("fr.txt", table);
    EXPECT_EQ(Translate("Download"), "Abcdefgh");
}

// Only a file named "arabic.txt", in any letter case, sets the flag. A name merely containing
// "ARAB" does not, nor does a directory named arab, and backslash paths are understood too.
TEST_F(LanguageTest, ArabicFlagComesFromTheFileNameOnly)
{
    struct Case {
        const char* relativePath;
        bool arabic;
    };
    const Case cases[] = {
        {"ARABIC.TXT", true},
        {"arabic.txt", true},
        {"MYARAB.TXT", false},
        {"arab/french.txt", false},
    };
    for (const Case& c : cases) {
        Load(c.relativePath, "Start~|~x\n");
        EXPECT_EQ(LanguageIsArabic(), c.arabic) << c.relativePath;
    }
    EXPECT_TRUE(IsArabicTableName("C:\\Lang\\Arabic.txt"));
}

// A failed load drops the table loaded before, so "Start" is untranslated again. The file name and
// a problem text with the system's reason are still recorded, and a file one byte over
// kMaxTranslationTableBytes is refused. Loading "" also fails, but clears the problem.
TEST_F(LanguageTest, MissingOrOversizedTableLeavesEnglish)
{
    Load("fr.txt", "Start~|~Go\n");
    EXPECT_EQ(LanguageProblem(), "");
    EXPECT_FALSE(LoadLanguageTable((dir_ / "absent.txt").string()));
    EXPECT_EQ(Translate("Start"), "Start");
    EXPECT_EQ(LanguageTableFileName(), (dir_ / "absent.txt").string());
    EXPECT_EQ(LanguageProblem(), "translation table " + (dir_ / "absent.txt").string() + ": No such file or directory");

    const auto huge = dir_ / "huge.txt";
    WriteFile(huge, "Start~|~Go\n");
    std::filesystem::resize_file(huge, kMaxTranslationTableBytes + 1);
    EXPECT_FALSE(LoadLanguageTable(huge.string()));
    EXPECT_EQ(Translate("Start"), "Start");
    EXPECT_FALSE(LoadLanguageTable(""));
    EXPECT_EQ(LanguageProblem(), ""); // no table named: English, as meant
}

// RecStrFileName=/dev/zero once made the start-up read without end; a FIFO
// blocked it. Whatever is not a regular file leaves English, at once, and
// says why.
TEST_F(LanguageTest, TableThatIsNoRegularFileLeavesEnglishAtOnce)
{
    std::vector<std::pair<std::string, std::string>> tables = {
        {"/dev/zero", "/dev/zero: not a regular file (a character device), not read"}};
    int n = 0;
    for (const testing::HostileFile& hostile : testing::HostileFiles()) {
        // Each hostile file gets its own path; the expected problem is the path followed by the
        // reason the helper gives for the size limit.
        const std::string path = (dir_ / ("table" + std::to_string(n++) + ".txt")).string();
        hostile.make(path);
        tables.emplace_back(path, path + ": " + hostile.reason(kMaxTranslationTableBytes));
    }
    for (const auto& [path, problem] : tables) {
        // Runs in a child process with a 5000 ms limit, so a load that hangs fails the test
        // instead of stopping the suite. The result joins the load outcome, the translation of
        // "Start" and the problem text with "|".
        const auto outcome = testing::ResultFromChild(
            [&] {
                const bool loaded = LoadLanguageTable(path);
                return std::string(loaded ? "loaded" : "not loaded") + "|" + Translate("Start") + "|" +
                       LanguageProblem();
            },
            5000);
        ASSERT_TRUE(outcome) << path << ": blocked, or read without end";
        EXPECT_EQ(*outcome, "not loaded|Start|translation table " + problem);
    }
}

TEST_F(LanguageTest, Utf16TableWithMixedLineEnds)
{
    std::string utf16 = "\xFF\xFE";
    // A zero byte after each ASCII character gives UTF-16 LE. The three entries end in "\r\n",
    // "\r" and "\n" in turn.
    for (char c : std::string("Start~|~Go\r\nStop~|~Halt\rOpen~|~Auf\n"))
        utf16 += std::string{c, '\0'};
    Load("de.txt", utf16);
    EXPECT_EQ(Translate("start"), "Go");
    EXPECT_EQ(Translate("stop"), "Halt");
    EXPECT_EQ(Translate("open"), "Auf");
}

} // namespace
} // namespace krt
