/*
 * Checks IniFile, which reads and edits one INI file by its path, and IniSnapshot, a single parsed
 * reading of that file. Section and key names match without case after trimming, and the first
 * occurrence of a name wins. Lines starting with ';' and lines without '=' hold no key. Writes
 * change only the affected lines and keep comments, blank lines, a byte order mark and the file's
 * most frequent line end. A failed write leaves no temporary file, and concurrent writers in
 * several processes lose no key. kSettings is the CRLF fixture that edits are compared against.
 */
#include "platform/IniFile.h"

#include "platform/DurableFile.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/ChildProcess.h"
#include "common/HostileFiles.h"
#include "common/TempDir.h"

namespace krt {
namespace {

using krt::testing::ReadFile;
using krt::testing::TempDir;
using krt::testing::WriteFile;

class IniFileTest : public ::testing::Test {
protected:
    std::string Path() const { return (dir_ / "KrtAr.INI").string(); }
    IniFile File() const { return IniFile(Path()); }
    void Store(const std::string& content) const { WriteFile(Path(), content); }
    std::string Content() const { return ReadFile(Path()); }

    TempDir dir_;
};

// Holds a top comment, an indented comment, spaces around '=' and two blank lines before [Logger],
// which the insertion and erase tests rely on.
constexpr char kSettings[] = "; installed by setup\r\n"
                             "[General]\r\n"
                             "KrtArEnableActIdle=1\r\n"
                             "  ; idle time in seconds\r\n"
                             "KrtArSecondOfIdelTime = 30 \r\n"
                             "\r\n"
                             "[Dwlfile]\r\n"
                             "DwlFileDirectory=C:/Data\r\n"
                             "\r\n"
                             "\r\n"
                             "[Logger]\r\n"
                             "KrtArMaximumLogKiloBytes=100\r\n";

TEST_F(IniFileTest, WriteChangesOnlyTheLineOfTheKey)
{
    Store(kSettings);
    // Matching ignores case and surrounding spaces, but the line keeps the key's spelling from the
    // file. It is rewritten as name=value without the old spaces. 27 is the length of
    // "KrtArSecondOfIdelTime = 30 ".
    File().WriteInteger("  general ", "krtarsecondofideltime", 45);
    std::string expected = kSettings;
    expected.replace(expected.find("KrtArSecondOfIdelTime = 30 "), 27, "KrtArSecondOfIdelTime=45");
    EXPECT_EQ(Content(), expected);
}

TEST_F(IniFileTest, NewKeyGoesToTheEndOfItsSectionBeforeTheBlankLines)
{
    Store(kSettings);
    File().WriteString("Dwlfile", "DwlFileNameMode", "1");
    std::string expected = kSettings;
    // find lands on the line end of DwlFileDirectory, and +2 skips that CRLF, so the new key goes
    // in before both blank lines.
    expected.insert(expected.find("\r\n\r\n\r\n[Logger]") + 2, "DwlFileNameMode=1\r\n");
    EXPECT_EQ(Content(), expected);
}

TEST_F(IniFileTest, NewSectionGoesToTheEndOfTheFile)
{
    Store("[A]\nx=1"); // no line end after the last line
    File().WriteString("SocketPort", "ServerPort", "3000");
    // The missing final line end is added first. The new lines use LF, the only line end in the
    // file.
    EXPECT_EQ(Content(), "[A]\nx=1\n[SocketPort]\nServerPort=3000\n");
}

TEST_F(IniFileTest, ReadsTrimmedNamesAndValuesWithoutCase)
{
    Store("[ General ]\n  Path = a=b = c  \nEmpty=\n; Hidden=1\nno equals sign\n");
    const IniFile ini = File();
    // Only the first '=' splits the line, so the value keeps its later '=' signs and loses its
    // outer spaces. "[ General ]" matches because the bracketed name is trimmed.
    EXPECT_EQ(ini.ReadString("GENERAL", " path ", "x"), "a=b = c");
    EXPECT_EQ(ini.ReadString("general", "Empty", "x"), "");
    EXPECT_EQ(ini.ReadString("general", "Hidden", "x"), "x");
    EXPECT_EQ(ini.ReadString("general", "no equals sign", "x"), "x");
    EXPECT_EQ(ini.ReadString("Other", "Path", "dflt"), "dflt");
    // An empty value still exists, unlike a commented-out key.
    EXPECT_TRUE(ini.ValueExists("General", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("General", "Missing"));
    EXPECT_TRUE(ini.SectionExists("general"));
    // Section names must match whole, not by prefix.
    EXPECT_FALSE(ini.SectionExists("Gen"));
}

TEST_F(IniFileTest, IntegersAndBooleans)
{
    struct Case {
        const char* stored;
        int integer;  // read with default -7
        bool boolean; // read with default true
    };
    // ReadInteger accepts a sign, outer spaces, and hex written with '$' or '0x'. Hex is taken as
    // 32 bits, so $FFFFFFFF gives -1. A decimal outside int, or anything else, gives the default.
    // ReadBool is true only when the value reads as 1, so "01" is true and "2" is false. A present
    // but unreadable value gives false, not the default.
    const Case cases[] = {
        {"12", 12, false},
        {" -3 ", -3, false},
        {"+4", 4, false},
        {"1", 1, true},
        {"01", 1, true},
        {"2", 2, false},
        {"0", 0, false},
        {"yes", -7, false},
        {"", -7, false},
        {"12abc", -7, false},
        {"$1F", 31, false},
        {"0x10", 16, false},
        {"$FFFFFFFF", -1, false},
        {"2147483647", 2147483647, false},
        {"2147483648", -7, false},
        {"-2147483648", -2147483647 - 1, false},
        {"99999999999999999999", -7, false},
        {"-", -7, false},
    };
    for (const Case& c : cases) {
        Store(std::string("[S]\nk=") + c.stored + "\n");
        EXPECT_EQ(File().ReadInteger("S", "k", -7), c.integer) << c.stored;
        EXPECT_EQ(File().ReadBool("S", "k", true), c.boolean) << c.stored;
    }
    EXPECT_TRUE(File().ReadBool("S", "missing", true));
    EXPECT_FALSE(File().ReadBool("S", "missing", false));

    IniFile ini = File();
    ini.WriteBool("S", "On", true);
    ini.WriteBool("S", "Off", false);
    ini.WriteInteger("S", "Negative", -42);
    EXPECT_EQ(ini.ReadString("S", "On", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "Off", ""), "0");
    EXPECT_EQ(ini.ReadInteger("S", "Negative", 0), -42);
}

TEST_F(IniFileTest, ListsSectionsAndKeysInFileOrder)
{
    // The later [b] is a second section of the same name and is ignored, so late is absent. Z
    // duplicates z, and only the first of them is listed. top= comes before any section and
    // belongs to none.
    Store("top=ignored\n[B]\nz=1\na=2\nZ=3\n[A]\nk=v\n[b]\nlate=4\n");
    const IniFile ini = File();
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(ini.ReadSection("b"), (std::vector<std::string>{"z", "a"}));
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ini.ReadSectionValues("B"), (Pairs{{"z", "1"}, {"a", "2"}}));
    EXPECT_TRUE(ini.ReadSection("none").empty());
}

TEST_F(IniFileTest, EraseSectionAndDeleteKeyKeepEverythingElse)
{
    Store(kSettings);
    IniFile ini = File();
    ini.DeleteKey("general", "KrtArEnableActIdle");
    ini.EraseSection("DWLFILE");
    // Erasing [Dwlfile] removes its header and everything up to [Logger], the two blank lines
    // included. The blank line before it belongs to [General] and stays.
    EXPECT_EQ(Content(), "; installed by setup\r\n"
                         "[General]\r\n"
                         "  ; idle time in seconds\r\n"
                         "KrtArSecondOfIdelTime = 30 \r\n"
                         "\r\n"
                         "[Logger]\r\n"
                         "KrtArMaximumLogKiloBytes=100\r\n");
    // Deleting or erasing what does not exist changes nothing and does not throw.
    ini.DeleteKey("Nope", "x");
    ini.EraseSection("Nope");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "Logger"}));
}

TEST_F(IniFileTest, ReadsEveryLineEndAndWritesTheDominantOne)
{
    struct Case {
        const char* name;
        std::string content;
        std::string expectedAfterWrite;
    };
    // LF, CR and CRLF are all read. A write uses the most frequent one: one CRLF against two LF
    // gives LF.
    const Case cases[] = {
        {"LF", "[S]\na=1\nb=2\n", "[S]\na=1\nb=2\nc=3\n"},
        {"CR", "[S]\ra=1\rb=2\r", "[S]\ra=1\rb=2\rc=3\r"},
        {"CRLF", "[S]\r\na=1\r\nb=2\r\n", "[S]\r\na=1\r\nb=2\r\nc=3\r\n"},
        {"mostly LF", "[S]\r\na=1\nb=2\n", "[S]\r\na=1\nb=2\nc=3\n"},
    };
    for (const Case& c : cases) {
        Store(c.content);
        EXPECT_EQ(File().ReadString("S", "b", ""), "2") << c.name;
        File().WriteString("S", "c", "3");
        EXPECT_EQ(Content(), c.expectedAfterWrite) << c.name;
    }
}

TEST_F(IniFileTest, ByteOrderMarkIsSkippedOnReadAndKeptOnWrite)
{
    Store("\xEF\xBB\xBF[Setup]\nRecStrFileName=fr.txt\n");
    EXPECT_EQ(File().ReadSections(), (std::vector<std::string>{"Setup"}));
    EXPECT_EQ(File().ReadString("setup", "RecStrFileName", ""), "fr.txt");
    File().WriteString("Setup", "RecStrFileName", "de.txt");
    // The byte order mark is not part of the first section name, and the rewrite keeps it at the
    // front.
    EXPECT_EQ(Content(), "\xEF\xBB\xBF[Setup]\nRecStrFileName=de.txt\n");
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndAWriteCreatesItWithCrLf)
{
    const IniFile ini = File();
    EXPECT_EQ(ini.ReadString("Setup", "RecStrFileName", "none"), "none");
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_FALSE(ini.SectionExists("Setup"));
    IniFile(Path()).WriteString("Setup", "RecStrFileName", "");
    // With no line end to copy, a new file uses CRLF. An empty value is written as "key=".
    EXPECT_EQ(Content(), "[Setup]\r\nRecStrFileName=\r\n");
}

TEST_F(IniFileTest, GarbageAndHugeLinesAreReadWithoutHarmAndSurviveAWrite)
{
    constexpr char kBinaryStart[] = "\x00\xff\xfe[\x01=\x00\n[S]\nk=v\x00w\n";
    // The sizeof - 1 length keeps the embedded NUL bytes that a C string would cut off.
    std::string garbage(kBinaryStart, sizeof kBinaryStart - 1);
    // A key of 1 MiB checks that long lines are neither truncated nor rejected.
    garbage += std::string(1 << 20, 'x') + "=long\n";
    // A lone '[', a line with an empty key, and an unclosed header that still opens the section
    // "unclosed".
    garbage += "[\n=novalue\n[unclosed\nq=1\n";
    Store(garbage);
    const IniFile ini = File();
    EXPECT_EQ(ini.ReadString("S", "k", ""), std::string("v\x00w", 3));
    EXPECT_EQ(ini.ReadString("S", std::string(1 << 20, 'x'), ""), "long");
    EXPECT_EQ(ini.ReadString("unclosed", "q", ""), "1");
    File().WriteString("S", "k", "new");
    std::string expected = garbage;
    // Only the key's line changes, and every other byte, the garbage included, stays as it was.
    expected.replace(expected.find(std::string("k=v\x00w", 5)), 5, "k=new");
    EXPECT_EQ(Content(), expected);
}

TEST_F(IniFileTest, RefusesWhatWouldBreakTheFileStructure)
{
    IniFile ini = File();
    // Line breaks in values, '=' in keys, ']' in section names, blank keys and empty section names
    // are rejected, so no injected section is created.
    EXPECT_THROW(ini.WriteString("S", "k", "line\r\n[Injected]"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("S", "a=b", "v"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("S]", "k", "v"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("S", "  ", "v"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("", "k", "v"), std::invalid_argument);
    EXPECT_FALSE(ini.SectionExists("Injected"));
}

TEST_F(IniFileTest, FailedWriteRaisesAndLeavesNoTemporaryFile)
{
    WriteFile(dir_ / "plain", "not a directory");
    IniFile beneathAFile((dir_ / "plain" / "KrtAr.INI").string());
    EXPECT_THROW(beneathAFile.WriteString("S", "k", "v"), std::system_error);

    Store("[S]\nk=old\n");
    // Only plain and KrtAr.INI exist, so the failed write created nothing in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2); // plain + KrtAr.INI
    File().WriteString("S", "k", "new");
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// A snapshot is one reading: what it answers does not change with the file,
// and its lookups follow the readers' rules (the first section of a name is
// the section, the first key of a name in it the key).
TEST_F(IniFileTest, SnapshotIsOneReadingWithTheReadersRules)
{
    // K=1 comes before k=2, so it is the match. [ a ] repeats A and is ignored, so later does not
    // exist. The file is then replaced to show that the snapshot does not read it again.
    Store("k=outside\n[A]\nK=1\nk=2\nn=0x10\n[B]\nb=1\n[ a ]\nk=3\nlater=1\n");
    const IniSnapshot snapshot = File().Snapshot();
    Store("[A]\nk=changed\n");
    EXPECT_EQ(snapshot.ReadString(" a ", "K ", ""), "1");
    EXPECT_EQ(snapshot.ReadInteger("A", "n", 0), 16);
    EXPECT_TRUE(snapshot.ReadBool("b", "B", false));
    EXPECT_FALSE(snapshot.ValueExists("A", "later"));
    EXPECT_EQ(snapshot.ReadSections(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(snapshot.ReadSection("A"), (std::vector<std::string>{"K", "n"}));
    EXPECT_EQ(snapshot.Problem(), "");
    EXPECT_EQ(File().ReadString("A", "k", ""), "changed");
}

// What stands where the file should be and is no usable file reads as an
// empty file, with the reason, and a write leaves it as it is.
TEST_F(IniFileTest, UnusableFileReadsAsEmptyAndIsNeverWrittenOver)
{
    // For each kind of unusable file, the read gives the default and Problem names the path and
    // the reason. The write throws with that same text, and the file's fingerprint is unchanged.
    for (const testing::HostileFile& hostile : testing::HostileFiles()) {
        testing::TempDir dir;
        const std::string path = (dir / "KrtAr.INI").string();
        hostile.make(path);
        const std::string before = testing::Fingerprint(path);
        // Runs in a child with a limit of 5000, so a read that blocks or never ends fails the test
        // instead of hanging it.
        const auto outcome = testing::ResultFromChild(
            [&] {
                IniFile ini(path);
                std::string result =
                    ini.ReadString("General", "KrtArComPort", "default") + "|" + ini.Snapshot().Problem() + "|";
                try {
                    ini.WriteString("General", "KrtArComPort", "5");
                    result += "written";
                } catch (const std::system_error& error) {
                    result += error.what();
                }
                return result;
            },
            5000);
        ASSERT_TRUE(outcome) << hostile.kind << ": blocked, or read without end";
        const std::string problem = path + ": " + hostile.reason(kMaxIniFileBytes);
        EXPECT_EQ(*outcome, "default|" + problem + "|cannot write " + problem + "; the file is kept as it is")
            << hostile.kind;
        EXPECT_EQ(testing::Fingerprint(path), before) << hostile.kind;
    }
}

// Four processes each write twenty keys into their own section of one file. Every value p*100+k,
// for example 203 for process 2 and key 3, must be there afterwards, so no writer may overwrite
// keys that another added.
TEST_F(IniFileTest, ConcurrentWritersInSeveralProcessesLoseNoKey)
{
    constexpr int kProcesses = 4;
    constexpr int kKeysEach = 20;
    std::vector<std::unique_ptr<krt::testing::ChildProcess>> children;
    for (int p = 0; p < kProcesses; ++p)
        children.push_back(std::make_unique<krt::testing::ChildProcess>([&, p] {
            IniFile ini(Path());
            for (int k = 0; k < kKeysEach; ++k)
                ini.WriteInteger("P" + std::to_string(p), "K" + std::to_string(k), p * 100 + k);
            return 0;
        }));
    for (auto& child : children)
        ASSERT_EQ(child->Wait(), 0);
    for (int p = 0; p < kProcesses; ++p)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_EQ(File().ReadInteger("P" + std::to_string(p), "K" + std::to_string(k), -1), p * 100 + k);
}

} // namespace
} // namespace krt
