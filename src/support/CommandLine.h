#pragma once
// One command-line style for every program of the installation, on
// getopt_long: "--opt value" and "--opt=value", -h/--help (what the program
// does, every option, the exit codes, where to read more), --version, and a
// one-line reason with exit code 2 for every misuse.
//
//   TzCommandLine line(text, {{"home", 0, "DIR", "the application directory"}});
//   if (const auto exitCode = line.ParseOrExit(argc, argv)) return *exitCode;
//   const std::string home = line.Args().Value("home");
#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krt {

// Exit codes every program shares.
inline constexpr int CommandLineExitOk = 0;
inline constexpr int CommandLineExitMisuse = 2;

// The version of this build, as --version prints it.
const char* KrtVersionText();

struct TzOption {
    std::string Name;  // the long name, without "--"
    char Short = 0;    // the one-letter form, 0 for none
    std::string Value; // what the value is called ("DIR"); empty for a switch
    std::string Help;  // what it does; a "\n" starts an indented further line
};

struct TzProgramText {
    std::string Name;                                   // "dwltool"
    std::vector<std::string> Usage;                     // each a line after "Usage: <name> "
    std::string Description;                            // what the program does
    std::string Details;                                // optional text after the options
    std::vector<std::pair<int, std::string>> ExitCodes; // a "\n" in a meaning starts an indented line
    std::string MoreInfo;                               // where to read more: a man page or a README section
};

struct TzCommandLineRules {
    // Options of which at most one may be given.
    std::vector<std::vector<std::string>> Exclusive;
    std::size_t MinOperands = 0;
    std::size_t MaxOperands = std::numeric_limits<std::size_t>::max();
    // The reason given when fewer operands than MinOperands come.
    std::string MissingOperands = "an argument is missing";
    // Options only before the first operand; what follows it (a command and
    // its arguments) is left as it is, also when it starts with "-".
    bool OptionsBeforeOperandsOnly = false;
};

// A misuse the program finds in a value after parsing (a number out of
// range, ...): its text is the one-line reason.
class TzUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TzParsedArgs {
public:
    bool Has(std::string_view name) const;
    // The value of the option's last occurrence; fallback when not given.
    std::string Value(std::string_view name, const std::string& fallback = {}) const;
    // The value as a whole decimal number in [low, high]; fallback when the
    // option is not given. Raises TzUsageError otherwise.
    int IntValue(std::string_view name, int low, int high, int fallback) const;
    const std::vector<std::string>& Operands() const { return operands_; }

private:
    friend class TzCommandLine;
    std::vector<std::pair<std::string, std::string>> given_; // in order: name, value
    std::vector<std::string> operands_;
};

// A whole decimal number in [low, high]; nullopt otherwise.
std::optional<int> ParseIntInRange(std::string_view text, int low, int high);

class TzCommandLine {
public:
    enum class Outcome { Run, Help, Version, Misuse };

    TzCommandLine(TzProgramText text, std::vector<TzOption> options, TzCommandLineRules rules = {});

    // Parses the arguments after the program name.
    Outcome Parse(const std::vector<std::string>& args);
    const TzParsedArgs& Args() const { return args_; }
    // The one-line reason of a misuse.
    const std::string& Error() const { return error_; }

    std::string HelpText() const;
    std::string VersionText() const;

    // Prints what the outcome asks for (help or version on out, a misuse on
    // err) and returns the exit code; nullopt when the program is to run.
    std::optional<int> Finish(Outcome outcome, std::FILE* out = stdout, std::FILE* err = stderr) const;
    // Parse and Finish in one.
    std::optional<int> ParseOrExit(int argc, char** argv);
    // Reports a misuse found after parsing; returns the exit code 2.
    int ReportMisuse(const std::string& reason, std::FILE* err = stderr) const;

private:
    bool ParseWithGetopt(const std::vector<std::string>& args);
    bool CheckRules();
    std::string UnknownOptionError(char* const* argv, int index) const;
    const TzOption& FindOption(int code) const;
    std::string OptionName(int code) const;
    std::string OptionsHelp() const;

    TzProgramText text_;
    std::vector<TzOption> options_;
    TzCommandLineRules rules_;
    TzParsedArgs args_;
    std::string error_;
};

} // namespace krt
