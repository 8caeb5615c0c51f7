/*
 * Turns a program's arguments into an ordered list of option name/value pairs plus operands by
 * driving getopt_long, then checks the caller's exclusivity and operand-count rules and builds the
 * help, version and misuse texts. Parse resets the state, runs getopt, and returns Help or Version
 * before any rule is checked, so --help answers even alongside bad operands. A failure leaves a
 * one-line reason in error_, which Finish prints to err with exit code 2; ParseOrExit chains Parse
 * and Finish.
 */
#include "support/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>

#ifndef KRT_VERSION_TEXT
#define KRT_VERSION_TEXT "unknown"
#endif

namespace krt {

namespace {

// getopt_long reports a long option by this code plus its index; codes
// below it are one-letter options.
constexpr int LongOptionCodeBase = 256;
constexpr std::size_t HelpColumnLimit = 30;

const TzOption HelpOption{"help", 'h', "", "show this help and exit"};
const TzOption VersionOption{"version", 0, "", "show the version and exit"};

// Builds the left part of a help line; the four blanks take the place of "-x, " so long names line
// up, e.g. {"home", 0, "DIR"} gives "    --home DIR".
std::string OptionHead(const TzOption& option)
{
    std::string head = option.Short ? std::string("-") + option.Short + ", " : std::string("    ");
    head += "--" + option.Name;
    if (!option.Value.empty())
        head += " " + option.Value;
    return head;
}

// Help lines after the first start in the help column.
std::string IndentedHelp(const std::string& help, std::size_t column)
{
    std::string text;
    for (const char c : help) {
        text += c;
        if (c == '\n')
            text.append(column, ' ');
    }
    return text;
}

// The word of the command line an error is about, without any "=value".
std::string OffendingWord(char* const* argv, int index)
{
    // A word without "=" is kept whole: "--colour=red" gives "--colour", and "--colour" stays as
    // it is.
    const std::string word = argv[index] ? argv[index] : "";
    return word.substr(0, word.find('='));
}

} // namespace

const char* KrtVersionText()
{
    return KRT_VERSION_TEXT;
}

bool TzParsedArgs::Has(std::string_view name) const
{
    return std::any_of(given_.begin(), given_.end(), [&](const auto& entry) { return entry.first == name; });
}

std::string TzParsedArgs::Value(std::string_view name, const std::string& fallback) const
{
    // Scans from the end so the last occurrence wins: "--home a --home b" gives "b".
    for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
        if (it->first == name)
            return it->second;
    }
    return fallback;
}

int TzParsedArgs::IntValue(std::string_view name, int low, int high, int fallback) const
{
    if (!Has(name))
        return fallback;
    // A given option with an empty value also fails here and throws, since ParseIntInRange rejects
    // empty text; e.g. low 1, high 10 and "12" throws: option --n needs a number from 1 to 10, not
    // "12".
    const std::string text = Value(name);
    if (const auto value = ParseIntInRange(text, low, high))
        return *value;
    throw TzUsageError("option --" + std::string(name) + " needs a number from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not \"" + text + "\"");
}

std::optional<int> ParseIntInRange(std::string_view text, int low, int high)
{
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes an optional leading minus but no plus or blanks; ptr != end rejects
    // trailing text such as "5x", and a number too big for int sets ec.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

TzCommandLine::TzCommandLine(TzProgramText text, std::vector<TzOption> options, TzCommandLineRules rules)
    : text_(std::move(text)), options_(std::move(options)), rules_(std::move(rules))
{
    // Help and version come after the caller's options, so their indices follow them and they are
    // listed last in the help.
    options_.push_back(HelpOption);
    options_.push_back(VersionOption);
}

TzCommandLine::Outcome TzCommandLine::Parse(const std::vector<std::string>& args)
{
    args_ = {};
    error_.clear();
    if (!ParseWithGetopt(args))
        return Outcome::Misuse;
    if (args_.Has("help"))
        return Outcome::Help;
    if (args_.Has("version"))
        return Outcome::Version;
    return CheckRules() ? Outcome::Run : Outcome::Misuse;
}

bool TzCommandLine::ParseWithGetopt(const std::vector<std::string>& args)
{
    // getopt expects the program name at argv[0]; the char pointers point into words, which lives
    // until return, and operands are copied into strings before that.
    std::vector<std::string> words;
    words.push_back(text_.Name);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // A leading "+" stops the scan at the first operand; a leading ":" makes getopt return ':'
    // rather than '?' for a missing value.
    std::string shortOptions = rules_.OptionsBeforeOperandsOnly ? "+:" : ":";
    std::vector<option> longOptions;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        const TzOption& o = options_[i];
        const int hasArg = o.Value.empty() ? no_argument : required_argument;
        // A long option's code is LongOptionCodeBase plus its index (the third option gives 258),
        // which FindOption maps back; a short option comes back as its letter.
        longOptions.push_back({o.Name.c_str(), hasArg, nullptr, LongOptionCodeBase + static_cast<int>(i)});
        if (o.Short)
            shortOptions += std::string(1, o.Short) + (o.Value.empty() ? "" : ":");
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt keeps its place in globals: 0 starts a fresh scan.
    optind = 0;
    opterr = 0;
    const int argc = static_cast<int>(words.size());
    while (true) {
        const int code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1)
            break;
        if (code == '?') {
            error_ = UnknownOptionError(argv.data(), optind - 1);
            return false;
        }
        if (code == ':') {
            error_ = "option " + OptionName(optopt) + " needs a value";
            return false;
        }
        const TzOption& match = FindOption(code);
        const std::string value = optarg ? optarg : "";
        // "--home=" gives an empty optarg, which counts as no value.
        if (!match.Value.empty() && value.empty()) {
            error_ = "option --" + match.Name + " needs a value";
            return false;
        }
        args_.given_.emplace_back(match.Name, value);
    }
    // Without "+" getopt moves operands behind the options it parses, so whatever is left from
    // optind on are the operands in their order.
    for (int i = optind; i < argc; ++i)
        args_.operands_.push_back(argv[i]);
    return true;
}

bool TzCommandLine::CheckRules()
{
    // Names in a group are collected in group order and only the first two given are named: group
    // {a, b, c} with --c and --a gives "options --a and --c exclude each other".
    for (const std::vector<std::string>& group : rules_.Exclusive) {
        std::vector<std::string> given;
        for (const std::string& name : group) {
            if (args_.Has(name))
                given.push_back("--" + name);
        }
        if (given.size() > 1) {
            error_ = "options " + given[0] + " and " + given[1] + " exclude each other";
            return false;
        }
    }
    if (args_.operands_.size() < rules_.MinOperands) {
        error_ = rules_.MissingOperands;
        return false;
    }
    if (args_.operands_.size() > rules_.MaxOperands) {
        // Names the first operand beyond the limit: with MaxOperands 1 and operands x y, the
        // reason is unexpected argument "y".
        error_ = "unexpected argument \"" + args_.operands_[rules_.MaxOperands] + "\"";
        return false;
    }
    return true;
}

// getopt_long leaves optopt 0 for a long option it does not know, the
// letter for an unknown one-letter option, and the option's code for a
// value given to a switch.
std::string TzCommandLine::UnknownOptionError(char* const* argv, int index) const
{
    if (optopt == 0)
        return "unknown option " + OffendingWord(argv, index);
    if (optopt < LongOptionCodeBase)
        return "unknown option -" + std::string(1, static_cast<char>(optopt));
    return "option " + OptionName(optopt) + " takes no value";
}

const TzOption& TzCommandLine::FindOption(int code) const
{
    if (code >= LongOptionCodeBase)
        return options_.at(static_cast<std::size_t>(code - LongOptionCodeBase));
    return *std::find_if(options_.begin(), options_.end(), [code](const TzOption& o) { return o.Short == code; });
}

std::string TzCommandLine::OptionName(int code) const
{
    if (code >= LongOptionCodeBase)
        return "--" + FindOption(code).Name;
    return "-" + std::string(1, static_cast<char>(code));
}

std::string TzCommandLine::OptionsHelp() const
{
    std::size_t column = 0;
    for (const TzOption& o : options_)
        column = std::max(column, std::min(OptionHead(o).size(), HelpColumnLimit));
    column += 4; // two blanks before the head, two after
    std::string text = "Options:\n";
    for (const TzOption& o : options_) {
        std::string line = "  " + OptionHead(o);
        // A line whose head plus two blanks would pass the column breaks, and the help starts on
        // the next line at the column; otherwise blanks pad it to the column, at least two for
        // every head within the cap.
        line += line.size() + 2 > column ? "\n" + std::string(column, ' ') : std::string(column - line.size(), ' ');
        text += line + IndentedHelp(o.Help, column) + "\n";
    }
    text += "An option's value may also follow an \"=\": --name=value.\n";
    return text;
}

std::string TzCommandLine::HelpText() const
{
    std::string text;
    for (std::size_t i = 0; i < text_.Usage.size(); ++i)
        text += (i == 0 ? "Usage: " : "   or: ") + text_.Name + " " + text_.Usage[i] + "\n";
    text += "\n" + text_.Description + "\n\n" + OptionsHelp();
    if (!text_.Details.empty())
        text += "\n" + text_.Details + "\n";
    text += "\nExit codes:\n";
    // Exit codes are right-aligned to the widest number: codes 0, 2 and 10 give a width of 2, so 0
    // prints as " 0"; further lines of a meaning start at that width plus the four blanks around
    // it.
    std::size_t codeWidth = 1;
    for (const auto& [code, meaning] : text_.ExitCodes)
        codeWidth = std::max(codeWidth, std::to_string(code).size());
    for (const auto& [code, meaning] : text_.ExitCodes) {
        const std::string number = std::to_string(code);
        text += "  " + std::string(codeWidth - number.size(), ' ') + number + "  " +
                IndentedHelp(meaning, codeWidth + 4) + "\n";
    }
    text += "\nMore: " + IndentedHelp(text_.MoreInfo, 6) + "\n";
    return text;
}

std::string TzCommandLine::VersionText() const
{
    return text_.Name + " " + KrtVersionText() + "\n";
}

std::optional<int> TzCommandLine::Finish(Outcome outcome, std::FILE* out, std::FILE* err) const
{
    switch (outcome) {
    case Outcome::Run:
        // nullopt tells the caller to go on; Misuse leaves the switch and falls through to
        // ReportMisuse.
        return std::nullopt;
    case Outcome::Help:
        std::fputs(HelpText().c_str(), out);
        return CommandLineExitOk;
    case Outcome::Version:
        std::fputs(VersionText().c_str(), out);
        return CommandLineExitOk;
    case Outcome::Misuse:
        break;
    }
    return ReportMisuse(error_, err);
}

std::optional<int> TzCommandLine::ParseOrExit(int argc, char** argv)
{
    const std::vector<std::string> args =
        argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
    return Finish(Parse(args));
}

int TzCommandLine::ReportMisuse(const std::string& reason, std::FILE* err) const
{
    std::fputs((text_.Name + ": " + reason + " (" + text_.Name + " --help shows the options)\n").c_str(), err);
    return CommandLineExitMisuse;
}

} // namespace krt
