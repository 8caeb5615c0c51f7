// The command-line style every program shares: both value forms, help and
// version before everything else, and a one-line reason for every misuse.
#include "support/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace krt {
namespace {

// Builds the same parser for every test with five options. home, output and count take a value;
// csv and json have an empty value name and so take none. A zero letter means long form only, and
// o and n are the short letters. The rules default to empty, and tests that need exclusivity or
// operand limits pass their own.
TzCommandLine ExampleLine(TzCommandLineRules rules = {})
{
    TzProgramText text;
    text.Name = "tool";
    // Each usage form becomes one help line: the first after "Usage: tool ", each further one
    // after "   or: tool ".
    text.Usage = {"[OPTION]... FILE...", "--list"};
    text.Description = "Does things to files.";
    text.ExitCodes = {{0, "done"}, {2, "bad usage"}};
    text.MoreInfo = "man tool";
    // The newline inside the output text makes a continuation line, which the help test checks
    // starts in the same column as the first.
    return TzCommandLine(text,
                         {{"home", 0, "DIR", "the home directory"},
                          {"output", 'o', "FILE", "write to FILE\ninstead of standard output"},
                          {"csv", 0, "", "CSV"},
                          {"json", 0, "", "JSON"},
                          {"count", 'n', "N", "how many"}},
                         std::move(rules));
}

TEST(CommandLine, ParsesBothValueFormsSwitchesAndOperands)
{
    using Outcome = TzCommandLine::Outcome;
    // One row per argument list. home, output and operands are compared only when the outcome is
    // Run, and error only when it is Misuse.
    struct Case {
        std::vector<std::string> args;
        Outcome outcome;
        std::string home;   // value of --home
        std::string output; // value of --output
        std::vector<std::string> operands;
        std::string error; // part of the misuse reason
    } cases[] = {
        {{"--home", "/srv"}, Outcome::Run, "/srv", "", {}, ""},
        {{"--home=/srv"}, Outcome::Run, "/srv", "", {}, ""},
        {{"-o", "x.csv", "a", "b"}, Outcome::Run, "", "x.csv", {"a", "b"}, ""},
        {{"-ox.csv"}, Outcome::Run, "", "x.csv", {}, ""},
        {{"a", "--output=y", "b"}, Outcome::Run, "", "y", {"a", "b"}, ""},
        {{"--home=/a", "--home", "/b"}, Outcome::Run, "/b", "", {}, ""}, // the last one counts
        {{"--", "--home"}, Outcome::Run, "", "", {"--home"}, ""},
        {{"--bogus"}, Outcome::Misuse, "", "", {}, "unknown option --bogus"},
        {{"--bogus=1"}, Outcome::Misuse, "", "", {}, "unknown option --bogus"},
        {{"-x"}, Outcome::Misuse, "", "", {}, "unknown option -x"},
        {{"--home"}, Outcome::Misuse, "", "", {}, "option --home needs a value"},
        {{"--home="}, Outcome::Misuse, "", "", {}, "option --home needs a value"},
        {{"-o"}, Outcome::Misuse, "", "", {}, "option -o needs a value"},
        {{"--csv=yes"}, Outcome::Misuse, "", "", {}, "option --csv takes no value"},
        {{"--bogus", "--help"}, Outcome::Misuse, "", "", {}, "unknown option --bogus"},
        {{"--home", "/x", "--help"}, Outcome::Help, "", "", {}, ""},
        {{"-h"}, Outcome::Help, "", "", {}, ""},
        {{"--version", "a"}, Outcome::Version, "", "", {}, ""},
    };
    // The rows fix these rules. A value may follow as the next argument, after "=" on a long
    // option, or glued to a short letter. A repeated option keeps its last value, and everything
    // after "--" is an operand. An empty value after "=" counts as missing. An unknown option
    // before --help still gives Misuse, while --help after valid options gives Help. --version
    // ignores the operand after it.
    for (const Case& c : cases) {
        // The trace names the first one or two arguments so a failing row can be found; an empty
        // list would print "(none)".
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        // A fresh parser per row, so values from one parse cannot show up in the next.
        TzCommandLine line = ExampleLine();
        // Error() is streamed so an unexpected outcome shows its reason.
        EXPECT_EQ(line.Parse(c.args), c.outcome) << line.Error();
        if (c.outcome == Outcome::Run) {
            EXPECT_EQ(line.Args().Value("home"), c.home);
            EXPECT_EQ(line.Args().Value("output"), c.output);
            EXPECT_EQ(line.Args().Operands(), c.operands);
        }
        if (c.outcome == Outcome::Misuse) {
            EXPECT_EQ(line.Error(), c.error);
        }
    }
}

// One parser is reused across Parse calls; each call's outcome and Error() are checked straight
// after it.
TEST(CommandLine, RulesOnExclusiveOptionsOperandsAndNumbers)
{
    TzCommandLineRules rules;
    rules.Exclusive = {{"csv", "json"}};
    rules.MinOperands = 1;
    rules.MaxOperands = 2;
    rules.MissingOperands = "no FILE given";
    TzCommandLine line = ExampleLine(rules);
    // The message names --csv first although --json came first on the line.
    EXPECT_EQ(line.Parse({"--json", "--csv", "f"}), TzCommandLine::Outcome::Misuse);
    EXPECT_EQ(line.Error(), "options --csv and --json exclude each other");
    // With no operand under MinOperands 1, the MissingOperands text is the whole reason.
    EXPECT_EQ(line.Parse({"--csv"}), TzCommandLine::Outcome::Misuse);
    EXPECT_EQ(line.Error(), "no FILE given");
    // The third operand goes past MaxOperands 2 and is named in quotes.
    EXPECT_EQ(line.Parse({"a", "b", "c"}), TzCommandLine::Outcome::Misuse);
    EXPECT_EQ(line.Error(), "unexpected argument \"c\"");
    EXPECT_EQ(line.Parse({"--help"}), TzCommandLine::Outcome::Help) << "help needs no operand";

    // IntValue(name, min, max, fallback): 12 lies within 1..99 and is returned as given.
    ASSERT_EQ(line.Parse({"-n", "12", "f"}), TzCommandLine::Outcome::Run);
    EXPECT_EQ(line.Args().IntValue("count", 1, 99, 5), 12);
    EXPECT_EQ(line.Args().IntValue("home", 1, 99, 5), 5) << "not given: the fallback";
    // "0" and "100" fall outside 1..99, "1x" has trailing text and " 3" a leading space, so
    // reading each throws TzUsageError. An empty value never reaches IntValue because Parse
    // reports "needs a value".
    for (const char* bad : {"0", "100", "1x", " 3", ""}) {
        line.Parse({std::string("--count=") + bad, "f"});
        if (std::string(bad).empty())
            continue; // refused by the parser already
        EXPECT_THROW(line.Args().IntValue("count", 1, 99, 5), TzUsageError) << bad;
    }
}

TEST(CommandLine, OptionsBeforeTheFirstOperandOnlyLeaveTheRestAlone)
{
    TzCommandLineRules rules;
    rules.OptionsBeforeOperandsOnly = true;
    TzCommandLine line = ExampleLine(rules);
    // Option parsing stops at the first operand "write", so "-o" and "--csv" after it are kept as
    // plain operands instead of being read as options.
    ASSERT_EQ(line.Parse({"--home", "/h", "write", "-o", "--csv"}), TzCommandLine::Outcome::Run) << line.Error();
    EXPECT_EQ(line.Args().Value("home"), "/h");
    EXPECT_FALSE(line.Args().Has("csv"));
    EXPECT_EQ(line.Args().Operands(), (std::vector<std::string>{"write", "-o", "--csv"}));
}

TEST(CommandLine, HelpNamesEveryOptionTheExitCodesAndWhereToReadMore)
{
    const TzCommandLine line = ExampleLine();
    const std::string help = line.HelpText();
    // rfind(..., 0) returns 0 only when the help text starts with this exact prefix.
    EXPECT_EQ(help.rfind("Usage: tool [OPTION]... FILE...\n   or: tool --list\n\nDoes things to files.\n", 0), 0u)
        << help;
    // An option without a short letter is indented four spaces so long names line up. -h, --help
    // and --version are listed though ExampleLine never declares them.
    for (const char* part : {"    --home DIR", "-o, --output FILE", "instead of standard output", "-h, --help",
                             "    --version", "--name=value", "Exit codes:\n  0  done\n  2  bad usage\n"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    // "More: man tool\n" is 15 characters, so this is the last line of the help.
    EXPECT_EQ(help.substr(help.size() - 15), "More: man tool\n");
    // The continuation line starts in the column of the first.
    const auto first = help.find("write to FILE");
    const auto second = help.find("instead of standard output");
    // A column is the distance from the newline before a text to the text itself; both lines must
    // give the same number.
    EXPECT_EQ(second - help.rfind('\n', second) - 1, first - help.rfind('\n', first) - 1);
    EXPECT_EQ(line.VersionText(), std::string("tool ") + KrtVersionText() + "\n");
}

// Finish maps an outcome to what the program does next. For Misuse it writes the reason to err and
// gives 2. For Version it writes the version to out and gives 0. For Run it gives nullopt so the
// program goes on.
TEST(CommandLine, FinishPrintsAndReturnsTheExitCode)
{
    TzCommandLine line = ExampleLine();
    // Temporary files stand in for the two streams so what Finish wrote can be read back.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(line.Finish(line.Parse({"--home"}), out, err), std::optional<int>(2));
    EXPECT_EQ(line.Finish(line.Parse({"--version"}), out, err), std::optional<int>(0));
    EXPECT_EQ(line.Finish(line.Parse({"f"}), out, err), std::nullopt);
    // Rewinds first because writing left the position at the end; the file is closed once read.
    auto contents = [](std::FILE* f) {
        std::rewind(f);
        std::string text;
        for (int c; (c = std::fgetc(f)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(f);
        return text;
    };
    // The misuse line is the program name, a colon, the reason, then a hint naming --help.
    EXPECT_EQ(contents(err), "tool: option --home needs a value (tool --help shows the options)\n");
    EXPECT_EQ(contents(out), line.VersionText());
}

} // namespace
} // namespace krt
