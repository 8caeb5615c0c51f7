// Scrambled lines: the generator, the line layout and its length, the rare
// generator value 1.0, and the reader recovering every line exactly.

#include <gtest/gtest.h>

#include <random>

#include "common/TempDir.h"
#include "device/DwlReader.h"
#include "device/Wandinfo.h"
#include "device/ZWritDwl.h"
#include "test_wand_fixtures.h"

namespace krt {
namespace {

// The scrambled line's parts by the generator of its seed: length digits and
// characters, k, and the trailing values.
struct Expected {
    size_t Length = 0;
    int32_t TrailingPairs = 0;
    int Hundreds = 0; // trailing values of 256, written with three digits
};

Expected ExpectedLayout(size_t lineLength, int32_t seed)
{
    TzRamdomGenerator generator;
    generator.Seed(seed);
    for (size_t i = 0; i < lineLength + 2; ++i)
        generator.Random(256);
    Expected e;
    e.TrailingPairs = generator.Random(10) + 5;
    for (int32_t i = 0; i < e.TrailingPairs; ++i)
        e.Hundreds += generator.Random(256) == 256 ? 1 : 0;
    e.Length = 7 + 2 * (2 + lineLength) + 2 * e.TrailingPairs + e.Hundreds;
    return e;
}

// The index of the draw at which RandomSingle is exactly 1.0 for this seed,
// or -1 within the first 130 draws.
int DrawAtOne(int32_t seed)
{
    TzRamdomGenerator generator;
    generator.Seed(seed);
    for (int i = 0; i < 130; ++i) {
        if (generator.RandomSingle() == 1.0f)
            return i;
    }
    return -1;
}

std::string AllBytesLine(size_t length, int offset)
{
    std::string line;
    for (size_t i = 0; i < length; ++i)
        line += static_cast<char>((i * 37 + offset) & 0xFF);
    return line;
}

TEST(DwlScramble, GeneratorFollowsTheMultiplyWithCarryPair)
{
    TzRamdomGenerator generator;
    generator.Seed(12345678);
    // By hand: x1 = 12345678 mod 5807 = 5803, x2 = 12345678 mod 7919 = 7876.
    const uint32_t t1 = 18000u * 5803u;
    const uint32_t t2 = 30903u * 7876u;
    const auto expected = static_cast<int32_t>(((t1 & 0xFFFF) << 16) + (t2 & 0xFFFF));
    EXPECT_EQ(generator.RandomLongInt(), expected);
    const uint32_t t1b = 18000u * (t1 & 0xFFFF) + (t1 >> 16);
    const uint32_t t2b = 30903u * (t2 & 0xFFFF) + (t2 >> 16);
    EXPECT_EQ(generator.RandomLongInt(), static_cast<int32_t>(((t1b & 0xFFFF) << 16) + (t2b & 0xFFFF)));
}

TEST(DwlScramble, LayoutAndRoundTripOverManySeeds)
{
    std::mt19937 source(20240315);
    std::uniform_int_distribution<int32_t> seeds(MinDwlLineSeed, MaxDwlLineSeed);
    for (int n = 0; n < 20000; ++n) {
        const int32_t seed = seeds(source);
        const std::string line = AllBytesLine(n % 100, n);
        const std::string scrambled = ScrambleDwlLine(line, seed);
        const Expected e = ExpectedLayout(line.size(), seed);
        ASSERT_EQ(scrambled.size(), e.Length) << "seed " << seed;
        ASSERT_GE(e.TrailingPairs, 5);
        ASSERT_LE(e.TrailingPairs, 15);
        ASSERT_TRUE(LooksScrambled(scrambled)) << scrambled;
        std::string plain;
        std::string problem;
        ASSERT_TRUE(UnscrambleDwlLine(scrambled, plain, problem)) << problem << " seed " << seed;
        ASSERT_EQ(plain, line) << "seed " << seed;
    }
}

TEST(DwlScramble, TheRareValueOneOfTheGenerator)
{
    // Seeds found by a search of the whole seed range, each checked here.
    struct Case {
        const char* Name;
        int32_t Seed;
        int Draw;
        std::string Line;
    };
    const std::string battery = "I Battery Status = Ok";               // 21 characters
    const std::string detail = "D 2024.03.15 01:10:44 CHECKPOINT01  "; // 36 characters
    const Case cases[] = {
        // Draw 23 of a 21-character line is k's draw: Random(10) = 10, 15 pairs.
        {"fifteen trailing pairs", 3944793, 23, battery},
        // Draw 25: the second trailing value is 256, written 100.
        {"trailing value 100", 1580042, 25, battery},
        // Draw 44 of a detail line: the sixth trailing value (k >= 6 here).
        {"trailing value 100 on a detail line", 2166553, 44, detail},
        // Draw 5: the fourth character XORs with 256's low byte, 0.
        {"character XOR 0", 642813, 5, detail},
        {"empty line, first trailing value 100", 2205565, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(DrawAtOne(c.Seed), c.Draw);
        const std::string scrambled = ScrambleDwlLine(c.Line, c.Seed);
        const Expected e = ExpectedLayout(c.Line.size(), c.Seed);
        EXPECT_EQ(scrambled.size(), e.Length);
        std::string plain;
        std::string problem;
        EXPECT_TRUE(UnscrambleDwlLine(scrambled, plain, problem)) << problem;
        EXPECT_EQ(plain, c.Line);
    }
    EXPECT_EQ(ExpectedLayout(battery.size(), 3944793).TrailingPairs, 15);
    EXPECT_EQ(ExpectedLayout(battery.size(), 1580042).Hundreds, 1);
    EXPECT_EQ(ExpectedLayout(detail.size(), 2166553).Hundreds, 1);
    EXPECT_NE(ScrambleDwlLine("", 2205565).find("100", 11), std::string::npos);
    // T index 5, the line's fourth character ('0' of the year), goes out as it is.
    EXPECT_EQ(ScrambleDwlLine(detail, 642813).substr(7 + 2 * 5, 2), "30");
}

TEST(DwlScramble, MalformedLinesAreRefusedWithAReason)
{
    const std::string good = ScrambleDwlLine("I Software ID = W1234567", 4242);
    auto changed = [&good](size_t pos, char c) {
        std::string s = good;
        s[pos] = c;
        return s;
    };
    struct Case {
        const char* Name;
        std::string Line;
        const char* Reason;
    };
    const char flipped = good[8] == '0' ? '1' : '0';
    const char lastFlipped = good.back() == '0' ? '1' : '0';
    const Case cases[] = {
        {"lower-case hex", changed(20, 'a'), "not a scrambled line"},
        {"too short for a seed", "12345", "not a scrambled line"},
        {"seed only", "0004242", "ends inside its length digits"},
        {"a changed length digit", changed(8, flipped), ""},
        {"a changed trailing value", changed(good.size() - 1, lastFlipped), "does not match"},
        {"one pair missing", good.substr(0, good.size() - 2), "does not match"},
        {"extra characters", good + "00", "characters after the trailing pairs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string plain;
        std::string problem;
        EXPECT_FALSE(UnscrambleDwlLine(c.Line, plain, problem));
        EXPECT_NE(problem.find(c.Reason), std::string::npos) << problem;
        EXPECT_TRUE(plain.empty());
    }
}

TEST(DwlScramble, WriterWithRareSeedsReadsBack)
{
    // Every line of the block scrambled with a seed that reaches the value 1.0:
    // the battery line gets 15 trailing pairs (seed 3944793) or a "100" (1580042).
    testing::TempDir dir;
    for (const int32_t seed : {3944793, 1580042, 2166553, 642813}) {
        SCOPED_TRACE(seed);
        TzWriteDwl writer;
        writer.SetLineSeedSource([seed] { return seed; });
        const std::string file = (dir / "R.DWL").string();
        writer.OpenForOutput(file);
        writer.SetEncryptData(true);
        writer.SetDwlVersion(4);
        writer.SetBatteryStatusStr("Ok");
        writer.WriteDwlFileHeader();
        writer.WriteADetailLine(TzDateTime::FromCivil(2024, 3, 15, 1, 10, 44), "CHECKPOINT01");
        writer.CloseDwlFile();
        const DwlContents contents = ReadDwlText(testing::ReadFile(file));
        ASSERT_TRUE(contents.Ok()) << contents.Problems[0].Message;
        EXPECT_EQ(contents.Lines[4].Plain, "I Battery Status = Ok");
        EXPECT_EQ(contents.Lines[7].Plain.substr(0, 34), "D 2024.03.15 01:10:44 CHECKPOINT01");
    }
}

TEST(DwlScramble, ScrambledFileReadsAsThePlainFile)
{
    testing::TempDir dir;
    TzWandInfo info;
    TzCommError code = -1;
    testing::WandStatusFields status;
    status.Clock = 1710511329;
    info.ReadInPenStatus(testing::ByteListOf(status.Bytes()), code);
    info.ReadInPenStatistics(testing::ByteListOf(testing::WandStatisticsFields{}.Bytes()), code);
    std::vector<std::string> records;
    for (uint32_t i = 0; i < 50; ++i) {
        records.push_back(testing::TextRecord(1710500000 + i * 61, "BTN-" + std::to_string(1000 + i) + "    "));
    }
    info.ReadInWandData(testing::ByteListOf(testing::RecordsBlock(records)), code);
    const std::string plainFile = (dir / "P.DWL").string();
    const std::string scrambledFile = (dir / "S.DWL").string();
    ASSERT_EQ(info.WriteToDwlFile(plainFile, false, 4, false), 50);
    for (int block = 0; block < 3; ++block) {
        ASSERT_EQ(info.WriteToDwlFile(scrambledFile, true, 4, true), 50);
    }

    const DwlContents plain = ReadDwlText(testing::ReadFile(plainFile));
    const DwlContents scrambled = ReadDwlText(testing::ReadFile(scrambledFile));
    ASSERT_TRUE(scrambled.Ok());
    ASSERT_EQ(scrambled.Lines.size(), 3 * plain.Lines.size());
    for (size_t i = 0; i < scrambled.Lines.size(); ++i) {
        const DwlLine& line = scrambled.Lines[i];
        const size_t inBlock = i % plain.Lines.size();
        EXPECT_EQ(line.Scrambled, inBlock != 0) << "line " << line.Number; // line 1 stays plain
        EXPECT_EQ(line.Plain, plain.Lines[inBlock].Plain) << "line " << line.Number;
    }
    ASSERT_EQ(scrambled.Blocks.size(), 3u);
    EXPECT_EQ(scrambled.Blocks[2].Records.size(), 50u);
}

} // namespace
} // namespace krt
