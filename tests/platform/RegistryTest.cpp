/*
 * Checks a registry-like store kept in one INI file, with keys as backslash-separated paths and
 * values typed as string, 32-bit integer or binary. Each write goes to the file, and a new
 * Registry object on the same path reads it back, so round trips test what is stored rather than
 * what an object remembers. Key paths and value names match without regard to case, and stray
 * backslashes in paths are ignored, but a backslash inside a value name is part of the name. A
 * damaged file yields what still parses and is rewritten whole by the next write. An unusable file
 * reads as empty and is never replaced, and writers in several processes lose no values.
 */
#include "platform/Registry.h"

#include "platform/DurableFile.h"

#include <gtest/gtest.h>

#include <climits>

#include "common/ChildProcess.h"
#include "common/HostileFiles.h"
#include "common/TempDir.h"

namespace krt {
namespace {

using krt::testing::ReadFile;
using krt::testing::TempDir;
using krt::testing::WriteFile;

// A key path of six parts used throughout; the backslashes separate keys.
constexpr char kFormInfo[] = "Software\\QWB\\QzSys\\QzAutoRdr\\20051113\\FormInfo";

class RegistryTest : public ::testing::Test {
protected:
    // Built from dir_, which is declared and so built before registry_ uses this path.
    std::string Path() const { return (dir_ / "Registry.ini").string(); }

    TempDir dir_;
    Registry registry_{Path()};
};

TEST_F(RegistryTest, StringsRoundTripWhateverTheyHold)
{
    // Empty text, edge blanks, INI punctuation, line breaks, an embedded NUL, non-ASCII text and
    // bytes that are not valid UTF-8: the file encoding has to carry each of them unchanged.
    const std::string texts[] = {
        "",
        "C:/Program Files/KrtAr/Logs/KrtAr_0001.Log",
        "  leading and trailing blanks  ",
        "a=b;c [d] %41 100%",
        "line one\r\nline two\rthree\n",
        std::string("nul\x00inside", 10),
        "Überwachung – ガード",
        "\xff\xfe binary-ish \x7f",
    };
    for (const std::string& text : texts) {
        registry_.WriteString(kFormInfo, "Value", text);
        // A new Registry on the same path reads from the file, so this checks what was stored, not
        // a copy held by registry_.
        EXPECT_EQ(Registry(Path()).ReadString(kFormInfo, "Value"), text);
    }
}

TEST_F(RegistryTest, IntegersAndBinariesRoundTrip)
{
    // The extremes INT32_MAX and INT32_MIN check that no bit is lost in the text form.
    for (const std::int32_t number : {0, 1, -1, -12345, INT32_MAX, INT32_MIN}) {
        registry_.WriteInteger(kFormInfo, "WindowState", number);
        EXPECT_EQ(registry_.ReadInteger(kFormInfo, "WindowState"), number);
    }
    // Every byte value 0 to 255, beside an empty blob, for the binary round trip.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    for (const auto& bytes : {std::vector<std::uint8_t>{}, all}) {
        registry_.WriteBinary(kFormInfo, "Blob", bytes);
        EXPECT_EQ(registry_.ReadBinary(kFormInfo, "Blob"), bytes);
    }
}

TEST_F(RegistryTest, AValueOfAnotherTypeReadsAsAbsent)
{
    registry_.WriteString(kFormInfo, "Top", "12");
    // A string that looks like a number does not read as an integer; a read of another type gives
    // nullopt.
    EXPECT_EQ(registry_.ReadInteger(kFormInfo, "Top"), std::nullopt);
    EXPECT_EQ(registry_.ValueTypeOf(kFormInfo, "Top"), Registry::ValueType::String);
    registry_.WriteInteger(kFormInfo, "Top", 12); // a write replaces the type too
    EXPECT_EQ(registry_.ReadString(kFormInfo, "Top"), std::nullopt);
    EXPECT_EQ(registry_.ReadInteger(kFormInfo, "Top"), 12);
    EXPECT_EQ(registry_.ReadBinary(kFormInfo, "Top"), std::nullopt);
    // A missing value and a missing key both read as nullopt.
    EXPECT_EQ(registry_.ReadString(kFormInfo, "Missing"), std::nullopt);
    EXPECT_EQ(registry_.ReadString("No\\Such\\Key", "Top"), std::nullopt);
}

TEST_F(RegistryTest, KeyPathsAndValueNamesIgnoreCase)
{
    registry_.WriteString(kFormInfo, "CommunicationTraceOn", "On");
    // Leading, trailing and doubled backslashes do not change the key, and letter case is ignored
    // in every part and in the value name.
    EXPECT_EQ(registry_.ReadString("\\software\\qwb\\\\QZSYS\\QzAutoRdr\\20051113\\forminfo\\", "communicationtraceon"),
              "On");
    registry_.WriteString("SOFTWARE\\qwb\\QzSys\\QzAutoRdr\\20051113\\FORMINFO", "COMMUNICATIONTRACEON", "Off");
    // The second write, in other cases, replaces the value but keeps the spelling of its first
    // name, so there is one name, not two.
    EXPECT_EQ(registry_.ValueNames(kFormInfo), (std::vector<std::string>{"CommunicationTraceOn"}));
    EXPECT_EQ(registry_.ReadString(kFormInfo, "CommunicationTraceOn"), "Off");
}

TEST_F(RegistryTest, ValueNamesWithBackslashesAreNamesNotPaths)
{
    registry_.WriteString(kFormInfo, "\\KrtAutoRead\\LogFileName", "/logs/KrtAr_0002.Log");
    registry_.WriteString(kFormInfo, "Last Download Full FileName", "/dwl/a.dwl");
    EXPECT_EQ(registry_.ReadString(kFormInfo, "\\KrtAutoRead\\LogFileName"), "/logs/KrtAr_0002.Log");
    // The backslashes belong to the name: no subkey is created and reading through a path of that
    // shape finds nothing.
    EXPECT_EQ(registry_.ReadString(std::string(kFormInfo) + "\\KrtAutoRead", "LogFileName"), std::nullopt);
    EXPECT_TRUE(registry_.SubKeys(kFormInfo).empty());
    EXPECT_EQ(registry_.ValueNames(kFormInfo),
              (std::vector<std::string>{"\\KrtAutoRead\\LogFileName", "Last Download Full FileName"}));
}

TEST_F(RegistryTest, DeleteKeyTakesEverythingBelowAndNothingBeside)
{
    const std::string base = "Software\\QWB\\QzSys\\QzAutoRdr";
    registry_.WriteInteger(base + "\\FormInfor\\KrtAuRdForm\\FormState", "Top", 1);
    registry_.WriteInteger(base + "\\FormInfor\\KrtAuRdForm\\Panel1\\WinControlState", "Left", 2);
    registry_.WriteInteger(base + "\\FormInforX", "Kept", 3);
    registry_.WriteInteger(kFormInfo, "Kept", 4);

    // Subkeys are listed in order of creation, not sorted: "20051113" would come first
    // alphabetically but comes last.
    EXPECT_EQ(registry_.SubKeys(base), (std::vector<std::string>{"FormInfor", "FormInforX", "20051113"}));
    // Deletion ignores case and takes the whole subtree, yet FormInforX survives although it
    // starts with the same letters, because keys match whole path parts.
    EXPECT_TRUE(registry_.DeleteKey(base + "\\formINFOR"));
    EXPECT_FALSE(registry_.KeyExists(base + "\\FormInfor\\KrtAuRdForm"));
    // A second delete of the same key returns false, as does deleting the empty path.
    EXPECT_FALSE(registry_.DeleteKey(base + "\\FormInfor"));
    EXPECT_EQ(registry_.ReadInteger(base + "\\FormInforX", "Kept"), 3);
    EXPECT_EQ(registry_.ReadInteger(kFormInfo, "Kept"), 4);
    EXPECT_EQ(registry_.SubKeys(base), (std::vector<std::string>{"FormInforX", "20051113"}));
    EXPECT_FALSE(registry_.DeleteKey(""));
}

TEST_F(RegistryTest, KeysAndValuesComeAndGo)
{
    EXPECT_FALSE(registry_.KeyExists(kFormInfo));
    // Creating a deep key makes every key above it exist, even though none of them holds a value.
    registry_.CreateKey(std::string(kFormInfo) + "\\LogList\\ListViewStatus");
    EXPECT_TRUE(registry_.KeyExists(kFormInfo)); // a parent exists through its child
    EXPECT_TRUE(registry_.ValueNames(std::string(kFormInfo) + "\\LogList\\ListViewStatus").empty());
    registry_.WriteInteger(kFormInfo, "Time: Width", 80);
    EXPECT_TRUE(registry_.ValueExists(kFormInfo, "time: width"));
    // Deletion ignores case as well; a second delete returns false.
    EXPECT_TRUE(registry_.DeleteValue(kFormInfo, "TIME: WIDTH"));
    EXPECT_FALSE(registry_.DeleteValue(kFormInfo, "Time: Width"));
    EXPECT_FALSE(registry_.ValueExists(kFormInfo, "Time: Width"));
    // A path of only backslashes and an empty value name are refused.
    EXPECT_THROW(registry_.WriteString("\\\\", "x", "y"), std::invalid_argument);
    EXPECT_THROW(registry_.WriteString(kFormInfo, "", "y"), std::invalid_argument);
}

TEST_F(RegistryTest, DamagedFileReadsWhatIsIntactAndTheNextWriteRepairsIt)
{
    registry_.WriteString(kFormInfo, "A", "alpha");
    registry_.WriteInteger(kFormInfo, "B", 2);
    const std::string whole = ReadFile(Path());
    // Cut in the middle of the last line: its value no longer parses.
    constexpr char kDamage[] = "\x00\xff garbage = ]\n[[[\nC=nonsense\n";
    WriteFile(Path(), whole.substr(0, whole.size() - 4) + std::string(kDamage, sizeof kDamage - 1));
    EXPECT_EQ(registry_.ReadString(kFormInfo, "A"), "alpha");
    // The intact value A still reads; B, whose line was cut, reads as absent, and the garbage
    // after it adds nothing readable.
    EXPECT_EQ(registry_.ReadInteger(kFormInfo, "B"), std::nullopt);

    // Writing rewrites the whole file from what was parsed, so the garbage disappears.
    registry_.WriteInteger(kFormInfo, "B", 3);
    EXPECT_EQ(registry_.ReadInteger(kFormInfo, "B"), 3);
    EXPECT_EQ(ReadFile(Path()).find("garbage"), std::string::npos);

    // A file that is not INI text at all reads as an empty registry; the next write replaces it
    // with a file holding only the new path.
    constexpr char kForeign[] = "\x00\x01\x02 not a registry at all \xff";
    WriteFile(Path(), std::string(kForeign, sizeof kForeign - 1));
    EXPECT_TRUE(registry_.SubKeys("").empty());
    registry_.WriteString(kFormInfo, "A", "again");
    EXPECT_EQ(registry_.SubKeys(""), (std::vector<std::string>{"Software"}));
}

// A Registry.ini that is no usable file (a FIFO would block every start)
// reads as an empty registry, says why, and is never replaced by a write.
TEST_F(RegistryTest, UnusableFileReadsAsEmptyAndIsKept)
{
    for (const testing::HostileFile& hostile : testing::HostileFiles()) {
        TempDir dir;
        const std::string path = (dir / "Registry.ini").string();
        hostile.make(path);
        const std::string before = testing::Fingerprint(path);
        // Runs in a child with a 5000 ms limit, so a file that blocks on open or never ends fails
        // the test instead of hanging it.
        const auto outcome = testing::ResultFromChild(
            [&] {
                Registry registry(path);
                std::string result = registry.ReadString(kFormInfo, "A").value_or("absent") + "|" +
                                     (registry.KeyExists(kFormInfo) ? "key" : "no key") + "|" + registry.Problem() +
                                     "|";
                try {
                    registry.WriteString(kFormInfo, "A", "alpha");
                    result += "written";
                } catch (const std::system_error& error) {
                    result += error.what();
                }
                return result;
            },
            5000);
        ASSERT_TRUE(outcome) << hostile.kind << ": blocked, or read without end";
        // The expected message joins the path with the kind's reason, which depends on the size
        // limit kMaxIniFileBytes.
        const std::string problem = path + ": " + hostile.reason(kMaxIniFileBytes);
        EXPECT_EQ(*outcome,
                  "absent|no key|" + problem + "|cannot write the registry " + problem + "; the file is kept as it is")
            << hostile.kind;
        // The fingerprint must match the one taken before, so neither reading nor the refused
        // write changed the file.
        EXPECT_EQ(testing::Fingerprint(path), before) << hostile.kind;
    }
    EXPECT_EQ(registry_.Problem(), ""); // a missing file is an empty registry, no problem
}

TEST_F(RegistryTest, ConcurrentWritersInSeveralProcessesLoseNothing)
{
    constexpr int kProcesses = 4;
    constexpr int kValuesEach = 25;
    std::vector<std::unique_ptr<krt::testing::ChildProcess>> children;
    // Four processes each write 25 values under a key of their own, all through the same file at
    // once.
    for (int p = 0; p < kProcesses; ++p)
        children.push_back(std::make_unique<krt::testing::ChildProcess>([&, p] {
            Registry mine(Path());
            for (int v = 0; v < kValuesEach; ++v)
                mine.WriteInteger(std::string(kFormInfo) + "\\P" + std::to_string(p), "V" + std::to_string(v), v);
            return 0;
        }));
    for (auto& child : children)
        ASSERT_EQ(child->Wait(), 0);
    // Each key must hold all 25 values; a writer that saved a stale copy of the file would have
    // lost another's.
    for (int p = 0; p < kProcesses; ++p)
        EXPECT_EQ(registry_.ValueNames(std::string(kFormInfo) + "\\P" + std::to_string(p)).size(),
                  static_cast<size_t>(kValuesEach))
            << "process " << p;
}

} // namespace
} // namespace krt
