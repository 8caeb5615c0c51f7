// dwltool: reads download (DWL) files, plain or scrambled, checks every line
// and prints the plain text or exports the detail records as CSV or JSON.

#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "DwlExport.h"
#include "device/DwlReader.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitProblems = 1;
constexpr int ExitUsage = 2;

enum class OutputKind { PlainText, CheckOnly, Csv, Json };

struct Options {
  OutputKind Kind = OutputKind::PlainText;
  std::string OutputFile;
  std::vector<std::string> Files;
};

void PrintUsage(std::ostream& out) {
  out << "Usage: dwltool [--check | --csv | --json] [-o FILE] DWLFILE...\n"
         "Reads download (DWL) files, plain or scrambled, checks every line and\n"
         "prints the plain text of each file (the default) or exports the detail\n"
         "records (hardware id, software id, wand time, computer time, record time,\n"
         "button text).\n"
         "\n"
         "  --check          check only; report problems, print nothing else\n"
         "  --csv            export the detail records of all files as CSV\n"
         "  --json           export the detail records of all files as JSON\n"
         "  -o, --output F   write to F instead of standard output\n"
         "  -h, --help       show this text\n"
         "\n"
         "Problems go to standard error as FILE:LINE: message.\n"
         "Exit status: 0 every line sound, 1 problems found, 2 bad usage or a\n"
         "file that cannot be read.\n";
}

// False (after reporting) on bad usage.
bool ParseArguments(int argc, char** argv, Options& options, bool& helpShown) {
  helpShown = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      PrintUsage(std::cout);
      helpShown = true;
      return true;
    } else if (arg == "--check") {
      options.Kind = OutputKind::CheckOnly;
    } else if (arg == "--csv") {
      options.Kind = OutputKind::Csv;
    } else if (arg == "--json") {
      options.Kind = OutputKind::Json;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc) {
        std::cerr << "dwltool: " << arg << " needs a file name\n";
        return false;
      }
      options.OutputFile = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "dwltool: unknown option " << arg << "\n";
      return false;
    } else {
      options.Files.push_back(arg);
    }
  }
  if (options.Files.empty()) {
    std::cerr << "dwltool: no download file given (try --help)\n";
    return false;
  }
  return true;
}

void ReportProblems(const std::string& fileName, const krt::DwlContents& contents) {
  for (const krt::DwlProblem& problem : contents.Problems) {
    std::cerr << fileName << ':' << problem.LineNumber << ": " << problem.Message << '\n';
  }
}

void PrintPlainText(const std::string& fileName, const krt::DwlContents& contents, bool heading,
                    std::ostream& out) {
  if (heading) out << "==> " << fileName << " <==\n";
  for (const krt::DwlLine& line : contents.Lines) out << line.Plain << '\n';
}

// All files' blocks together, for one export.
void Merge(krt::DwlContents& all, krt::DwlContents&& one) {
  for (krt::DwlBlock& block : one.Blocks) all.Blocks.push_back(std::move(block));
}

int Run(const Options& options, std::ostream& out) {
  bool problems = false;
  krt::DwlContents all;
  for (const std::string& fileName : options.Files) {
    krt::DwlContents contents;
    try {
      contents = krt::ReadDwlFile(fileName);
    } catch (const std::system_error& error) {
      std::cerr << "dwltool: " << error.what() << '\n';
      return ExitUsage;
    }
    ReportProblems(fileName, contents);
    problems = problems || !contents.Ok();
    if (options.Kind == OutputKind::PlainText) {
      PrintPlainText(fileName, contents, options.Files.size() > 1, out);
    }
    Merge(all, std::move(contents));
  }
  if (options.Kind == OutputKind::Csv) krt::dwltool::WriteCsv(all, out);
  if (options.Kind == OutputKind::Json) krt::dwltool::WriteJson(all, out);
  return problems ? ExitProblems : ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool helpShown = false;
  if (!ParseArguments(argc, argv, options, helpShown)) return ExitUsage;
  if (helpShown) return ExitOk;
  if (options.OutputFile.empty()) return Run(options, std::cout);
  std::ofstream out(options.OutputFile, std::ios::binary);
  if (!out) {
    std::cerr << "dwltool: cannot write " << options.OutputFile << '\n';
    return ExitUsage;
  }
  const int status = Run(options, out);
  out.close();
  if (!out) {
    std::cerr << "dwltool: cannot write " << options.OutputFile << '\n';
    return ExitUsage;
  }
  return status;
}
