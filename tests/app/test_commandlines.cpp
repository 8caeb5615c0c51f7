// The four programs speak one command-line style: --version, a --help that
// names the exit codes and where to read more, both forms of an option with
// a value, and a one-line reason with exit code 2 for a misuse.
#include "common/Program.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#if defined(KRT_KRTAR_PATH) && defined(KRT_KRTSIM_PATH) && defined(KRT_DWLTOOL_PATH) && defined(KRT_KRTDTU_PATH)

namespace krt {
namespace {

using testing::TempDir;
using testing::WriteFile;

// A default Outcome, exit code -1 and empty output, is what a run that did not finish yields.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const testing::ProgramRun run = testing::RunProgram(argv, 15000, {{}, {"KRTAR_HOME"}});
    // A run that did not finish gives the default Outcome, so every expectation on its exit code
    // fails.
    if (!run.finished)
        return {};
    // A signal is no exit code.
    return {run.status < 128 ? run.status : -1, run.out, run.err};
}

// Counts newline characters: "krtar 1.0\n" gives 1, and text without a final newline counts one
// less.
std::size_t Lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Program {
    const char* name;
    std::string path;
};

// Built only when all four program paths are defined, since the whole file sits inside the #if.
const Program kPrograms[] = {
    {"krtar", KRT_KRTAR_PATH},
    {"krtsim", KRT_KRTSIM_PATH},
    {"dwltool", KRT_DWLTOOL_PATH},
    {"krtdtu", KRT_KRTDTU_PATH},
};

TEST(CommandLines, EveryProgramHasVersionHelpAndOneLineMisuse)
{
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const std::string name = program.name;

        const Outcome version = RunProgram(program.path, {"--version"});
        EXPECT_EQ(version.exitCode, 0);
        // rfind at position 0 tests for a prefix: the output must start with the program name and
        // a space, e.g. "krtar 1.0".
        EXPECT_EQ(version.out.rfind(name + " ", 0), 0u) << version.out;
        EXPECT_EQ(Lines(version.out), 1u);

        for (const char* helpOption : {"--help", "-h"}) {
            const Outcome help = RunProgram(program.path, {helpOption});
            EXPECT_EQ(help.exitCode, 0) << helpOption;
            EXPECT_EQ(help.out.rfind("Usage: " + name + " ", 0), 0u) << help.out;
            // Each part only has to appear somewhere in the help text.
            for (const char* part : {"\nOptions:\n", "--version", "--help", "\nExit codes:\n", "  2  bad usage"})
                EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
            // The last paragraph says where to read more.
            const auto more = help.out.rfind("\nMore: ");
            ASSERT_NE(more, std::string::npos) << help.out;
            // The search starts after the newline that opens "More:", so a blank line before that
            // paragraph is allowed but none after it.
            EXPECT_EQ(help.out.find("\n\n", more + 1), std::string::npos) << "More: comes last";
        }

        const Outcome misuse = RunProgram(program.path, {"--no-such-option"});
        EXPECT_EQ(misuse.exitCode, 2);
        // The whole of standard error is compared, so the reason must be exactly this one line.
        EXPECT_EQ(misuse.err, name + ": unknown option --no-such-option (" + name + " --help shows the options)\n");
        EXPECT_EQ(misuse.out, "");
    }
}

// Each program with a value option given as --opt=value and as --opt value.
TEST(CommandLines, ValuesFollowAnEqualsSignOrComeAsTheNextArgument)
{
    TempDir dir;
    // A minimal download file: the header line, a hardware id and one checkpoint record, which the
    // dwltool case must find in its CSV.
    WriteFile(dir / "A.DWL", "M Version = DWLV002 <------- Download Start Here -------->\r\n"
                             "I Hardware ID = 000123\r\n"
                             "D 2020.01.02 03:00:00 CHECKPOINT01  \r\n");
    const std::string home = dir.str();
    const std::string dwl = (dir / "A.DWL").string();
    const std::string csv = (dir / "a.csv").string();
    // Every case runs twice, once with the value joined by "=" and once as the next argument, and
    // must give the same exit code and text both times.
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> joined;
        std::vector<std::string> separate;
        int exitCode;
        std::string expected; // part of standard output, or of standard error for a failure
    } cases[] = {
        {"krtar --home",
         KRT_KRTAR_PATH,
         {"--home=" + home, "--list-ports"},
         {"--home", home, "--list-ports"},
         0,
         "COM numbers are kept in " + dir.str() + "/ComPorts.ini"},
        {"krtsim --com",
         KRT_KRTSIM_PATH,
         {"--scenario=x.json", "--home=" + home, "--com=0"},
         {"--scenario", "x.json", "--home", home, "--com", "0"},
         2,
         "option --com needs a number from 1 to 99"},
        {"dwltool --output",
         KRT_DWLTOOL_PATH,
         {"--csv", "--output=" + csv, dwl},
         {"--csv", "--output", csv, dwl},
         0,
         ""},
        {"krtdtu --port",
         KRT_KRTDTU_PATH,
         {"--home=" + home, "--port=57", "beep"},
         {"--home", home, "--port", "57", "beep"},
         3,
         "krtdtu: cannot open port 57"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::vector<std::string>& args : {c.joined, c.separate}) {
            // Removes the CSV before each run, so the check below sees only what this run wrote.
            std::filesystem::remove(dir / "a.csv");
            const Outcome outcome = RunProgram(c.program, args);
            EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
            // A success is checked on standard output and a failure on standard error; an empty
            // expected text matches any output.
            EXPECT_NE((c.exitCode == 0 ? outcome.out : outcome.err).find(c.expected), std::string::npos)
                << outcome.out << outcome.err;
            if (c.program == KRT_DWLTOOL_PATH) {
                EXPECT_NE(testing::ReadFile(dir / "a.csv").find("CHECKPOINT01"), std::string::npos);
            }
        }
    }
}

} // namespace
} // namespace krt

#endif
