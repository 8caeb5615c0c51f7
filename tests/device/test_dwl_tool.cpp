// dwltool as a program: plain text of scrambled files, CSV and JSON export,
// malformed lines reported by number, usage errors.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/HostileFiles.h"
#include "common/Program.h"
#include "common/TempDir.h"
#include "platform/DurableFile.h"
#include "device/Wandinfo.h"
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

// arguments as the shell takes them (quoted file names).
ToolRun RunDwlTool(const TempDir&, const std::string& arguments) {
  const std::string command = std::string("'") + KRT_DWLTOOL_PATH + "' " + arguments;
  const testing::ProgramRun run = testing::RunProgram({"/bin/sh", "-c", command}, 30000);
  return {run.finished ? run.status : -1, run.out, run.err};
}

class DwlToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTimeSeparator(':');
    testing::WandStatusFields status;
    status.HardWareId = "HW0042";
    status.SoftwareId = "SWV00001";
    status.Clock = 1710511329;  // 2024.03.15 14:02:09
    TzCommError code = -1;
    info.ReadInPenStatus(testing::ByteListOf(status.Bytes()), code);
    info.ReadInPenStatistics(testing::ByteListOf(testing::WandStatisticsFields{}.Bytes()), code);
    const std::string romRecord = testing::LittleEndian(1710500060, 4) +
                                  std::string("\x01\xAB\xCD\xEF\x01\x02\x03", 7) +
                                  std::string(5, '\0') + "\x04" + std::string(4, '\0');
    info.ReadInWandData(
        testing::ByteListOf(testing::RecordsBlock(
            {testing::TextRecord(1710500000, "GATE, \"NORTH"), romRecord})),
        code);
    info.WandData().SetDownLoadDateTime(TzDateTime::FromCivil(2024, 3, 15, 14, 5, 0));
  }
  void TearDown() override { SetTimeSeparator(0); }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  TempDir dir;
  TzWandInfo info;
};

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

TEST_F(DwlToolTest, PrintsThePlainTextOfAScrambledFile) {
  ASSERT_EQ(info.WriteToDwlFile(Path("P.DWL"), false, 4, false), 2);
  ASSERT_EQ(info.WriteToDwlFile(Path("P.DWL"), true, 4, false), 2);
  ASSERT_EQ(info.WriteToDwlFile(Path("S.DWL"), false, 4, true), 2);
  ASSERT_EQ(info.WriteToDwlFile(Path("S.DWL"), true, 4, true), 2);
  ASSERT_NE(ReadFile(Path("S.DWL")), ReadFile(Path("P.DWL")));

  const ToolRun run = RunDwlTool(dir, "'" + Path("S.DWL") + "'");
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, WithoutCarriageReturns(ReadFile(Path("P.DWL"))));
}

TEST_F(DwlToolTest, ExportsCsvAndJson) {
  ASSERT_EQ(info.WriteToDwlFile(Path("S.DWL"), false, 4, true), 2);
  WriteFile(Path("OLD.DWL"),
            "M Version = DWLV002 <------- Download Start Here -------->\r\n"
            "I Hardware ID = 000123  \r\n"
            "I Software ID = W1234567\r\n"
            "I DownLoad Date and Time = 2020.01.02    03:04:05\r\n"
            "D 2020.01.02 03:00:00 CHECKPOINT01  \r\n");

  const ToolRun csv = RunDwlTool(dir, "--csv '" + Path("S.DWL") + "' '" + Path("OLD.DWL") + "'");
  EXPECT_EQ(csv.ExitCode, 0) << csv.Err;
  EXPECT_EQ(csv.Out,
            "hardware_id,software_id,wand_time,computer_time,record_time,button_text\r\n"
            "HW0042,SWV00001,2024.03.15 14:02:09,2024.03.15 14:05:00,2024.03.15 10:53:20,"
            "\"GATE, \"\"NORTH\"\r\n"
            "HW0042,SWV00001,2024.03.15 14:02:09,2024.03.15 14:05:00,2024.03.15 10:54:20,"
            "01ABCDEF010203\r\n"
            "000123,W1234567,2020.01.02 03:04:05,,2020.01.02 03:00:00,CHECKPOINT01\r\n");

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

TEST_F(DwlToolTest, ReportsMalformedLinesByNumber) {
  ASSERT_EQ(info.WriteToDwlFile(Path("S.DWL"), false, 4, true), 2);
  std::string text = ReadFile(Path("S.DWL"));
  // Line 9 (the second detail line) loses its last character; a plain
  // detail line with a broken date follows as line 10.
  size_t lineStart = 0;
  for (int line = 1; line < 9; ++line) lineStart = text.find("\r\n", lineStart) + 2;
  const size_t lineEnd = text.find("\r\n", lineStart);
  text.erase(lineEnd - 1, 1);
  text += "D 2024.13.xx 01:00:00 BROKEN        \r\n";
  WriteFile(Path("BAD.DWL"), text);

  const ToolRun run = RunDwlTool(dir, "--check '" + Path("BAD.DWL") + "'");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_NE(run.Err.find("BAD.DWL:9: scrambled line"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("BAD.DWL:10: malformed detail line"), std::string::npos) << run.Err;

  // The export still carries every record that could be read.
  const ToolRun csv = RunDwlTool(dir, "--csv '" + Path("BAD.DWL") + "'");
  EXPECT_EQ(csv.ExitCode, 1);
  EXPECT_NE(csv.Out.find("GATE"), std::string::npos);
}

// A FIFO, /dev/zero, a directory or a file over the cap named as a download
// file is refused at once with its path and the reason (a FIFO once blocked
// dwltool for good).
TEST_F(DwlToolTest, WhatIsNoDwlFileIsRefusedAtOnce) {
  int n = 0;
  for (const testing::HostileFile& hostile : testing::HostileFiles()) {
    if (hostile.large) continue;  // 200 MiB is within the cap of download files
    const std::string path = Path("H" + std::to_string(n++) + ".DWL");
    hostile.make(path);
    const ToolRun run = RunDwlTool(dir, "--check '" + path + "'");
    EXPECT_EQ(run.ExitCode, 2) << hostile.kind;
    EXPECT_EQ(run.Err, "dwltool: Cannot read " + path + ": " + hostile.reason(kMaxDwlFileBytes) + "\n")
        << hostile.kind;
  }
  const std::string huge = Path("HUGE.DWL");
  testing::WriteFile(huge, "");
  std::filesystem::resize_file(huge, kMaxDwlFileBytes + 1);
  const ToolRun large = RunDwlTool(dir, "--check '" + huge + "'");
  EXPECT_EQ(large.ExitCode, 2);
  EXPECT_EQ(large.Err, "dwltool: Cannot read " + huge + ": larger than 256 MiB (" +
                           std::to_string(kMaxDwlFileBytes + 1) + " bytes), not read\n");
  const ToolRun zero = RunDwlTool(dir, "--csv /dev/zero");
  EXPECT_EQ(zero.ExitCode, 2);
  EXPECT_EQ(zero.Err, "dwltool: Cannot read /dev/zero: not a regular file (a character device), not read\n");
}

TEST_F(DwlToolTest, UsageErrors) {
  struct Case {
    const char* Name;
    std::string Arguments;
    const char* Message;
  };
  const Case cases[] = {
      {"no file", "--csv", "no download file given"},
      {"unknown option", "--frobnicate x", "unknown option --frobnicate"},
      {"missing file", "'" + Path("NONE.DWL") + "'", "NONE.DWL"},
      {"output without a name", "-o", "needs a file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const ToolRun run = RunDwlTool(dir, c.Arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
  }
  EXPECT_EQ(RunDwlTool(dir, "--help").ExitCode, 0);
}

}  // namespace
}  // namespace krt

#endif  // KRT_DWLTOOL_PATH
