// dwltool: reads download (DWL) files, plain or scrambled, checks every line
// and prints the plain text or exports the detail records as CSV or JSON.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "DwlExport.h"
#include "device/DwlReader.h"
#include "support/CommandLine.h"

namespace {

// Exit statuses as the help text lists them; ExitUsage also covers an unreadable path and an
// output file that cannot be written.
constexpr int ExitOk = 0;
constexpr int ExitProblems = 1;
constexpr int ExitUsage = 2;
// A file full of problems is not worth more lines than a screen holds.
constexpr size_t MaxProblemLinesPerFile = 20;

// PlainText and CheckOnly both read and report every file, but only PlainText prints the text; Csv
// and Json write a single export after all files are read.
enum class OutputKind { PlainText, CheckOnly, Csv, Json };

krt::TzCommandLine MakeCommandLine()
{
    krt::TzProgramText text;
    text.Name = "dwltool";
    text.Usage = {"[--check | --csv | --json] [-o FILE] DWLFILE..."};
    text.Description = "Reads download (DWL) files, plain or scrambled, checks every line and prints\n"
                       "the plain text of each file (the default) or exports the detail records\n"
                       "(hardware id, software id, wand time, computer time, record time, button\n"
                       "text). Problems go to standard error as FILE:LINE: message, at most 20 a\n"
                       "file. On a terminal, characters that cannot be shown are written as \\xNN.";
    text.ExitCodes = {{ExitOk, "every file read and every line sound"},
                      {ExitProblems, "problems found: an empty or cut-off file, a file that is not a DWL file,\n"
                                     "malformed lines (the output holds everything that could be read)"},
                      {ExitUsage, "bad usage, or a path that is not a readable regular file"}};
    text.MoreInfo = "man dwltool; tools/dwltool/README.md (file format, scrambled lines)";
    krt::TzCommandLineRules rules;
    // At most one of these three may be given; with none the tool prints plain text.
    rules.Exclusive = {{"check", "csv", "json"}};
    rules.MinOperands = 1;
    rules.MissingOperands = "no download file given";
    return krt::TzCommandLine(text,
                              {{"check", 0, "", "check only: report problems, print nothing else"},
                               {"csv", 0, "", "export the detail records of all files as CSV"},
                               {"json", 0, "", "export the detail records of all files as JSON"},
                               {"output", 'o', "FILE", "write to FILE instead of standard output"}},
                              rules);
}

OutputKind KindOf(const krt::TzParsedArgs& args)
{
    if (args.Has("check"))
        return OutputKind::CheckOnly;
    if (args.Has("csv"))
        return OutputKind::Csv;
    if (args.Has("json"))
        return OutputKind::Json;
    return OutputKind::PlainText;
}

// Where the output goes, and whether a person reads it there.
class Output {
public:
    explicit Output(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
    // Only a terminal gets escaped text; a file or pipe receives the text unchanged.
    void Write(const std::string& text) { out_ << (terminal_ ? krt::dwltool::TerminalSafe(text) : text); }
    void WriteFileBytes(const std::string& bytes)
    {
        // File bytes may not be UTF-8, so on a terminal they are converted first and then escaped;
        // elsewhere they are written byte for byte.
        out_ << (terminal_ ? krt::dwltool::TerminalSafe(krt::dwltool::ToUtf8(bytes)) : bytes);
    }

private:
    std::ostream& out_;
    bool terminal_;
};

void Complain(const std::string& message)
{
    const std::string line = "dwltool: " + message + "\n";
    // The whole line is escaped when standard error is a terminal; the trailing newline survives
    // because ShowsAsItIs keeps LF.
    std::cerr << (::isatty(STDERR_FILENO) ? krt::dwltool::TerminalSafe(line) : line);
}

void ReportProblem(const std::string& fileName, int lineNumber, const std::string& message)
{
    Complain(fileName + ":" + std::to_string(lineNumber) + ": " + message);
}

// Why the path cannot be read as a download file; nullopt when it can.
std::optional<std::string> UnreadablePath(const std::string& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes; errno is read right after
    // the failed call.
    if (::stat(path.c_str(), &info) != 0)
        return "cannot read " + path + ": " + std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return path + " is a directory, not a download file";
    if (!S_ISREG(info.st_mode))
        return path + " is not a regular file";
    return std::nullopt;
}

// Reports what is wrong with one file; false when it has no download block
// to print or export.
bool ReportFileProblems(const std::string& fileName, const krt::DwlContents& contents)
{
    // An empty file and one without a DWLV block both stop here, before any problem lines are
    // shown.
    if (contents.Lines.empty()) {
        Complain(fileName + ": empty file");
        return false;
    }
    if (contents.Blocks.empty()) {
        Complain("not a DWL file: " + fileName + " (no \"M Version = DWLV\" line)");
        return false;
    }
    // With 25 problems, 20 are reported by line and one more line says 5 more problems not shown.
    const size_t shown = std::min(contents.Problems.size(), MaxProblemLinesPerFile);
    for (size_t i = 0; i < shown; ++i)
        ReportProblem(fileName, contents.Problems[i].LineNumber, contents.Problems[i].Message);
    if (contents.Problems.size() > shown)
        Complain(fileName + ": " + std::to_string(contents.Problems.size() - shown) + " more problems not shown");
    return true;
}

std::string PlainText(const std::string& fileName, const krt::DwlContents& contents, bool heading)
{
    // The heading ==> NAME <== is added only when several files are given, so their texts can be
    // told apart.
    std::string text = heading ? "==> " + fileName + " <==\n" : std::string();
    for (const krt::DwlLine& line : contents.Lines)
        text += line.Plain + '\n';
    return text;
}

// All files' blocks together, for one export.
void Merge(krt::DwlContents& all, krt::DwlContents&& one)
{
    // Only blocks move over; the lines and problems of each file are not kept in all.
    for (krt::DwlBlock& block : one.Blocks)
        all.Blocks.push_back(std::move(block));
}

std::string Exported(OutputKind kind, const krt::DwlContents& all)
{
    std::ostringstream text;
    // For PlainText and CheckOnly neither branch runs and the result is empty.
    if (kind == OutputKind::Csv)
        krt::dwltool::WriteCsv(all, text);
    if (kind == OutputKind::Json)
        krt::dwltool::WriteJson(all, text);
    return text.str();
}

int Run(OutputKind kind, const std::vector<std::string>& files, Output& out)
{
    for (const std::string& fileName : files) {
        // Every path is checked before any file is read, so a bad path ends the run with ExitUsage
        // before anything is written.
        if (const auto reason = UnreadablePath(fileName)) {
            Complain(*reason);
            return ExitUsage;
        }
    }
    bool problems = false;
    krt::DwlContents all;
    for (const std::string& fileName : files) {
        krt::DwlContents contents;
        try {
            // A read error ends the run at once, but output for the files before it has already
            // been written.
            contents = krt::ReadDwlFile(fileName);
        } catch (const std::system_error& error) {
            Complain(error.what());
            return ExitUsage;
        }
        const bool readable = ReportFileProblems(fileName, contents);
        // A file that was read but has malformed lines still counts as a problem, although it is
        // printed and exported.
        problems = problems || !readable || !contents.Ok();
        if (!readable)
            continue;
        // Plain text is written file by file as each is read, while exports wait until all files
        // are merged.
        if (kind == OutputKind::PlainText)
            out.WriteFileBytes(PlainText(fileName, contents, files.size() > 1));
        Merge(all, std::move(contents));
    }
    if (kind == OutputKind::Csv || kind == OutputKind::Json)
        out.Write(Exported(kind, all));
    return problems ? ExitProblems : ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    krt::TzCommandLine commandLine = MakeCommandLine();
    if (const auto exitCode = commandLine.ParseOrExit(argc, argv))
        return *exitCode;
    const krt::TzParsedArgs& args = commandLine.Args();
    const OutputKind kind = KindOf(args);
    const std::string outputFile = args.Value("output");
    if (outputFile.empty()) {
        // Escaping is on only when standard output itself is a terminal.
        Output out(std::cout, ::isatty(STDOUT_FILENO) == 1);
        return Run(kind, args.Operands(), out);
    }
    // Binary mode keeps the CR LF of CSV and the file bytes exactly as written.
    std::ofstream file(outputFile, std::ios::binary);
    if (!file) {
        Complain("cannot write " + outputFile + ": " + std::strerror(errno));
        return ExitUsage;
    }
    Output out(file, false);
    const int status = Run(kind, args.Operands(), out);
    // Closing flushes the stream; a write error that shows only then turns the status into
    // ExitUsage, overriding the result of Run.
    file.close();
    if (!file) {
        Complain("cannot write " + outputFile);
        return ExitUsage;
    }
    return status;
}
