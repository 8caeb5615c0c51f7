// dwltool as a program: plain text of scrambled files, CSV and JSON export,
// malformed lines reported by number, bad input (directories, empty, cut-off
// and foreign files), nothing unprintable on a terminal, usage errors.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/HostileFiles.h"
#include "common/Program.h"
#include "common/PtyPair.h"
#include "common/TempDir.h"
#include "device/Wandinfo.h"
#include "platform/DurableFile.h"
#include "test_wand_fixtures.h"

#ifdef KRT_DWLTOOL_PATH

namespace krt {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

struct ToolRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// arguments as the shell takes them (quoted file names); standard output
// goes to stdoutPath when given (a terminal, say).
ToolRun RunDwlTool(const TempDir&, const std::string& arguments, const std::string& stdoutPath = "")
{
    // The tool's path is put in single quotes so a path with blanks stays one word for /bin/sh.
    // The arguments are pasted in unquoted, so each caller quotes its own file names.
    std::string command = std::string("'") + KRT_DWLTOOL_PATH + "' " + arguments;
    if (!stdoutPath.empty())
        command += " >'" + stdoutPath + "'";
    // The command runs through /bin/sh -c so that the shell performs the redirection to
    // stdoutPath. A run that does not finish within the limit is reported below as ExitCode -1.
    const testing::ProgramRun run = testing::RunProgram({"/bin/sh", "-c", command}, 30000);
    return {run.finished ? run.status : -1, run.out, run.err};
}

class DwlToolTest : public ::testing::Test {
protected:
    // Builds a wand that holds two records. The first is a text record at 1710500000 whose text
    // contains a comma and a quote, which exercises CSV quoting. The second is a ROM record 60
    // seconds later, so the export shows 10:53:20 and 10:54:20.
    void SetUp() override
    {
        SetTimeSeparator(':');
        testing::WandStatusFields status;
        status.HardWareId = "HW0042";
        status.SoftwareId = "SWV00001";
        status.Clock = 1710511329; // 2024.03.15 14:02:09
        TzCommError code = -1;
        info.ReadInPenStatus(testing::ByteListOf(status.Bytes()), code);
        info.ReadInPenStatistics(testing::ByteListOf(testing::WandStatisticsFields{}.Bytes()), code);
        // The ROM record has the same layout as the ROM-id records in the writer tests: a 4-byte
        // little-endian stamp, 7 id bytes, 5 zero bytes, 0x04 and 4 zero bytes. Its id bytes come
        // out as the 14 hex digits 01ABCDEF010203.
        const std::string romRecord = testing::LittleEndian(1710500060, 4) +
                                      std::string("\x01\xAB\xCD\xEF\x01\x02\x03", 7) + std::string(5, '\0') + "\x04" +
                                      std::string(4, '\0');
        info.ReadInWandData(
            testing::ByteListOf(testing::RecordsBlock({testing::TextRecord(1710500000, "GATE, \"NORTH"), romRecord})),
            code);
        // The download time is fixed so that computer_time reads 14:05:00 against the wand clock
        // of 14:02:09.
        info.WandData().SetDownLoadDateTime(TzDateTime::FromCivil(2024, 3, 15, 14, 5, 0));
    }
    // Resets the time separator so the ':' set in SetUp does not carry over into other tests.
    void TearDown() override { SetTimeSeparator(0); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    TempDir dir;
    TzWandInfo info;
};

// The tool's plain-text output is compared with the unscrambled file stripped of its carriage
// returns, so that output ends lines with a bare line feed.
std::string WithoutCarriageReturns(std::string text)
{
    std::erase(text, '\r');
    return text;
}

TEST_F(DwlToolTest, PrintsThePlainTextOfAScrambledFile)
{
    // Each file is created and then appended to, so it holds two blocks. The return value of 2 is
    // the number of records written per block. Only S.DWL is scrambled.
    ASSERT_EQ(info.WriteToDwlFile(Path("P.DWL"), false, 4, false), 2);
    ASSERT_EQ(info.WriteToDwlFile(Path("P.DWL"), true, 4, false), 2);
    ASSERT_EQ(info.WriteToDwlFile(Path("S.DWL"), false, 4, true), 2);
    ASSERT_EQ(info.WriteToDwlFile(Path("S.DWL"), true, 4, true), 2);
    // Without this check the test could pass even if the tool copied its input unchanged.
    ASSERT_NE(ReadFile(Path("S.DWL")), ReadFile(Path("P.DWL")));

    const ToolRun run = RunDwlTool(dir, "'" + Path("S.DWL") + "'");
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, WithoutCarriageReturns(ReadFile(Path("P.DWL"))));
}

TEST_F(DwlToolTest, ExportsCsvAndJson)
{
    ASSERT_EQ(info.WriteToDwlFile(Path("S.DWL"), false, 4, true), 2);
    // A hand-written version-2 block has no Computer Time line, so its computer_time column stays
    // empty in the CSV below.
    WriteFile(Path("OLD.DWL"), "M Version = DWLV002 <------- Download Start Here -------->\r\n"
                               "I Hardware ID = 000123  \r\n"
                               "I Software ID = W1234567\r\n"
                               "I DownLoad Date and Time = 2020.01.02    03:04:05\r\n"
                               "D 2020.01.02 03:00:00 CHECKPOINT01  \r\n");

    // Rows from both files share one header line and end in CR LF. The text containing a comma is
    // enclosed in quotes, with its inner quote doubled.
    const ToolRun csv = RunDwlTool(dir, "--csv '" + Path("S.DWL") + "' '" + Path("OLD.DWL") + "'");
    EXPECT_EQ(csv.ExitCode, 0) << csv.Err;
    EXPECT_EQ(csv.Out, "hardware_id,software_id,wand_time,computer_time,record_time,button_text\r\n"
                       "HW0042,SWV00001,2024.03.15 14:02:09,2024.03.15 14:05:00,2024.03.15 10:53:20,"
                       "\"GATE, \"\"NORTH\"\r\n"
                       "HW0042,SWV00001,2024.03.15 14:02:09,2024.03.15 14:05:00,2024.03.15 10:54:20,"
                       "01ABCDEF010203\r\n"
                       "000123,W1234567,2020.01.02 03:04:05,,2020.01.02 03:00:00,CHECKPOINT01\r\n");

    // With -o the JSON goes to the named file, as an array with one object per record and the same
    // keys as the CSV columns.
    const ToolRun json = RunDwlTool(dir, "--json -o '" + Path("out.json") + "' '" + Path("S.DWL") + "'");
    EXPECT_EQ(json.ExitCode, 0) << json.Err;
    const nlohmann::json records = nlohmann::json::parse(ReadFile(Path("out.json")));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["button_text"], "GATE, \"NORTH");
    EXPECT_EQ(records[1]["hardware_id"], "HW0042");
    EXPECT_EQ(records[1]["software_id"], "SWV00001");
    EXPECT_EQ(records[1]["wand_time"], "2024.03.15 14:02:09");
    EXPECT_EQ(records[1]["computer_time"], "2024.03.15 14:05:00");
    EXPECT_EQ(records[1]["record_time"], "2024.03.15 10:54:20");
    EXPECT_EQ(records[1]["button_text"], "01ABCDEF010203");
}

TEST_F(DwlToolTest, ReportsMalformedLinesByNumber)
{
    ASSERT_EQ(info.WriteToDwlFile(Path("S.DWL"), false, 4, true), 2);
    std::string text = ReadFile(Path("S.DWL"));
    // Line 9 (the second detail line) loses its last character; a plain
    // detail line with a broken date follows as line 10.
    size_t lineStart = 0;
    for (int line = 1; line < 9; ++line)
        lineStart = text.find("\r\n", lineStart) + 2;
    const size_t lineEnd = text.find("\r\n", lineStart);
    // Drops the character just before CR LF, so the scrambled line is one character short.
    text.erase(lineEnd - 1, 1);
    text += "D 2024.13.xx 01:00:00 BROKEN        \r\n";
    WriteFile(Path("BAD.DWL"), text);

    const ToolRun run = RunDwlTool(dir, "--check '" + Path("BAD.DWL") + "'");
    // --check writes nothing to standard output and exits with 1 when it finds problems.
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find("BAD.DWL:9: scrambled line"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("BAD.DWL:10: malformed detail line"), std::string::npos) << run.Err;

    // The export still carries every record that could be read.
    const ToolRun csv = RunDwlTool(dir, "--csv '" + Path("BAD.DWL") + "'");
    // Problems still give exit code 1 in export mode, but the readable records are written.
    EXPECT_EQ(csv.ExitCode, 1);
    EXPECT_NE(csv.Out.find("GATE"), std::string::npos);
}

// A block with two sound detail lines, as the writer writes it.
constexpr const char* SoundBlock = "M Version = DWLV002 <------- Download Start Here -------->\r\n"
                                   "I Hardware ID = 000123\r\n"
                                   "I Software ID = W1234567\r\n"
                                   "I DownLoad Date and Time = 2020.01.02    03:04:05\r\n"
                                   "D 2020.01.02 03:00:00 CHECKPOINT01  \r\n"
                                   "D 2020.01.02 03:10:00 CHECKPOINT02  \r\n";

// The search resumes one character past each hit, so overlapping occurrences are counted.
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(DwlToolTest, BadInputIsNamedOnceAndNeverDumped)
{
    std::string foreign;
    // 200000 bytes computed from the index and masked to the range 0–255 give a file with no line
    // structure.
    for (int i = 0; i < 200000; ++i)
        foreign += static_cast<char>((i * 7919 + i / 13) & 0xFF);
    std::string manyProblems = SoundBlock;
    // 500 bad lines exceed the report limit. Twenty are listed, then one summary says 480 more are
    // not shown, for 21 stderr lines in all.
    for (int i = 0; i < 500; ++i)
        manyProblems += "X garbage\r\n";
    WriteFile(Path("EMPTY.DWL"), "");
    WriteFile(Path("FOREIGN.DWL"), foreign);
    WriteFile(Path("CUT.DWL"), std::string(SoundBlock) + "D 2020.01.02 03:20:00 CHECK");
    WriteFile(Path("MANY.DWL"), manyProblems);
    std::filesystem::create_directories(Path("dir.DWL"));

    struct Case {
        const char* Name;
        std::string File;
        int ExitCode;
        std::vector<std::string> Messages; // each once on stderr
        size_t ErrLines;
    };
    // A directory is refused with exit code 2. Files that could be opened but contain problems
    // exit with 1. ErrLines counts the line feeds on stderr.
    const Case cases[] = {
        {"a directory", "dir.DWL", 2, {"dir.DWL is a directory"}, 1},
        {"empty", "EMPTY.DWL", 1, {"EMPTY.DWL: empty file"}, 1},
        {"not a DWL file", "FOREIGN.DWL", 1, {"dwltool: not a DWL file: " + Path("FOREIGN.DWL")}, 1},
        {"cut off",
         "CUT.DWL",
         1,
         {"CUT.DWL:7: short detail line: 27 of 36 characters", "CUT.DWL:7: the last line has no line end"},
         2},
        {"too many problems", "MANY.DWL", 1, {"MANY.DWL: 480 more problems not shown"}, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every mode must name each problem exactly once and print the same number of stderr
        // lines.
        for (const char* mode : {"", "--check ", "--csv "}) {
            SCOPED_TRACE(mode);
            const ToolRun run = RunDwlTool(dir, mode + ("'" + Path(c.File) + "'"));
            EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
            for (const std::string& message : c.Messages)
                EXPECT_EQ(CountOf(run.Err, message), 1u) << run.Err;
            EXPECT_EQ(CountOf(run.Err, "\n"), c.ErrLines) << run.Err;
            // In plain mode only the cut-off file and the one with trailing garbage have readable
            // records. For the others, standard output must stay empty.
            if (std::string(mode).empty() && c.File != "CUT.DWL" && c.File != "MANY.DWL") {
                EXPECT_EQ(run.Out, "");
            }
        }
    }
    // What could be read of a cut-off file is still printed.
    EXPECT_NE(RunDwlTool(dir, "'" + Path("CUT.DWL") + "'").Out.find("CHECKPOINT02"), std::string::npos);
}

TEST_F(DwlToolTest, TerminalNeverGetsControlCharactersFromAFile)
{
    // A wand's bytes as they came: an escape sequence, a bell, DEL and the
    // 8-bit control introducer 0x9B among the button texts.
    std::string block = SoundBlock;
    block += "D 2020.01.02 03:30:00 \x1b]0;x\x07\x7f\x9b[2J   \r\n";
    WriteFile(Path("CTRL.DWL"), block);
    // Standard output goes to the slave side of a pseudo-terminal, so the tool sees a terminal in
    // every mode.
    for (const char* mode : {"", "--csv ", "--json "}) {
        SCOPED_TRACE(mode);
        testing::PtyPair terminal;
        const ToolRun run = RunDwlTool(dir, mode + ("'" + Path("CTRL.DWL") + "'"), terminal.SlavePath());
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        std::string shown;
        // Reads from the master side until a read returns nothing, collecting all that the
        // terminal was shown.
        for (std::string part; !(part = terminal.Read(false)).empty();)
            shown += part;
        ASSERT_NE(shown.find("CHECKPOINT01"), std::string::npos) << shown;
        for (size_t i = 0; i < shown.size(); ++i) {
            const auto byte = static_cast<unsigned char>(shown[i]);
            // Allowed bytes are a line feed, a carriage return directly before a line feed, and
            // printable bytes from 0x20 up except DEL. Bytes from 0x80 pass unless they form a
            // UTF-8 encoded C1 control, which is 0xC2 followed by a byte below 0xA0.
            const bool lineEnd = byte == '\n' || (byte == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n');
            EXPECT_TRUE(lineEnd || (byte >= 0x20 && byte != 0x7F)) << "byte " << int(byte) << " at " << i;
            EXPECT_FALSE(byte == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xA0)
                << "a C1 control at " << i;
        }
        // JSON has escapes of its own for the C0 controls.
        const std::string escaped = std::string(mode) == "--json " ? "\\u001b]0;x\\u0007\\x7F\\xC2\\x9B[2J"
                                                                   : "\\x1B]0;x\\x07\\x7F\\xC2\\x9B[2J";
        EXPECT_NE(shown.find(escaped), std::string::npos) << shown;
    }
    // Into a file or a pipe the bytes go as they are.
    EXPECT_NE(RunDwlTool(dir, "'" + Path("CTRL.DWL") + "'").Out.find("\x1b]0;x\x07\x7f\x9b[2J"), std::string::npos);
}

// A FIFO, /dev/zero, a directory or a file over the cap named as a download
// file is refused at once with its path and the reason (a FIFO once blocked
// dwltool for good).
TEST_F(DwlToolTest, WhatIsNoDwlFileIsRefusedAtOnce)
{
    int n = 0;
    // Each hostile kind that is not large must exit with 2 and name its path exactly once on
    // stderr.
    for (const testing::HostileFile& hostile : testing::HostileFiles()) {
        if (hostile.large)
            continue; // 200 MiB is within the cap of download files
        const std::string path = Path("H" + std::to_string(n++) + ".DWL");
        hostile.make(path);
        const ToolRun run = RunDwlTool(dir, "--check '" + path + "'");
        EXPECT_EQ(run.ExitCode, 2) << hostile.kind;
        EXPECT_EQ(CountOf(run.Err, path), 1u) << hostile.kind << ": " << run.Err;
    }
    const std::string huge = Path("HUGE.DWL");
    // The size is set without writing any data, one byte past kMaxDwlFileBytes. The refusal
    // therefore comes from the size alone, and the message gives the exact byte count.
    testing::WriteFile(huge, "");
    std::filesystem::resize_file(huge, kMaxDwlFileBytes + 1);
    const ToolRun large = RunDwlTool(dir, "--check '" + huge + "'");
    EXPECT_EQ(large.ExitCode, 2);
    EXPECT_EQ(large.Err, "dwltool: Cannot read " + huge + ": larger than 256 MiB (" +
                             std::to_string(kMaxDwlFileBytes + 1) + " bytes), not read\n");
    // /dev/zero is refused as not being a regular file, so it is never read.
    const ToolRun zero = RunDwlTool(dir, "--csv /dev/zero");
    EXPECT_EQ(zero.ExitCode, 2);
    EXPECT_EQ(zero.Err, "dwltool: /dev/zero is not a regular file\n");
}

TEST_F(DwlToolTest, UsageErrors)
{
    struct Case {
        const char* Name;
        std::string Arguments;
        const char* Message;
    };
    // Every usage error exits with 2 and writes a single stderr line that contains the message.
    const Case cases[] = {
        {"no file", "--csv", "no download file given"},
        {"unknown option", "--frobnicate x", "unknown option --frobnicate"},
        {"missing file", "'" + Path("NONE.DWL") + "'", "NONE.DWL: No such file or directory"},
        {"output without a name", "-o", "option -o needs a value"},
        {"two output modes", "--csv --json x", "options --csv and --json exclude each other"},
        {"check and export", "--check --json x", "options --check and --json exclude each other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ToolRun run = RunDwlTool(dir, c.Arguments);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_EQ(CountOf(run.Err, "\n"), 1u) << run.Err;
    }
    const ToolRun help = RunDwlTool(dir, "--help");
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Out.find("Exit codes:"), std::string::npos);
    EXPECT_NE(help.Out.find("More: man dwltool; tools/dwltool/README.md"), std::string::npos);
    const ToolRun version = RunDwlTool(dir, "--version");
    EXPECT_EQ(version.ExitCode, 0);
    // rfind with position 0 matches only at the start, so this checks that the output begins with
    // "dwltool ".
    EXPECT_EQ(version.Out.rfind("dwltool ", 0), 0u);

    // --output=FILE and --output FILE alike.
    WriteFile(Path("OK.DWL"), SoundBlock);
    // The "-o" form is glued to the quoted path, so the shell passes the value attached to the
    // option, as -o/path.
    for (const char* form : {"--output=", "--output ", "-o"}) {
        SCOPED_TRACE(form);
        // The file is removed so that output left by an earlier form cannot satisfy the count.
        std::filesystem::remove(Path("out.csv"));
        const ToolRun run =
            RunDwlTool(dir, std::string("--csv ") + form + "'" + Path("out.csv") + "' '" + Path("OK.DWL") + "'");
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(CountOf(ReadFile(Path("out.csv")), "CHECKPOINT0"), 2u);
    }
}

} // namespace
} // namespace krt

#endif // KRT_DWLTOOL_PATH
