/*
 * Turns the text of a download file into numbered lines, blocks of header fields with their detail
 * records, and a list of problems, each tied to a line number. ReadDwlText splits the text into
 * lines and unscrambles each line that looks scrambled through ScrambledLineCursor. It then hands
 * every readable line to a BlockReader, which appends to the same DwlContents it was built on. A
 * line starting "M Version = DWLV" opens a new block, and the information and detail lines after
 * it fill that last block. No check stops reading: a malformed line adds a problem and the next
 * line is read.
 */
#include "device/DwlReader.h"

#include <cstdio>
#include <system_error>

#include "device/ZRdmRtns.h"
#include "platform/DurableFile.h"

namespace krt {

namespace {

// Width of the decimal seed at the start of a scrambled line; the hex pairs begin right after it,
// so this is also where the cursor starts reading.
constexpr size_t SeedDigits = 7;
// "D ", the record's date-time (19), a blank, the 14-character button field.
constexpr size_t DetailLineLength = 36;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsUpperHexDigit(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'F');
}
// The caller guarantees 0-9 or A-F: LooksScrambled has checked every character past the seed
// before any pair is decoded.
int HexValue(char c)
{
    return IsDigit(c) ? c - '0' : c - 'A' + 10;
}

// Two upper-case hex digits, the form scrambled lines are written in; Expect compares text
// exactly, so a draw of 10 must give "0A".
std::string HexText(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

// Reads the scrambled characters of a line one pair at a time.
class ScrambledLineCursor {
public:
    // The line must hold at least the seven seed digits, which UnscrambleDwlLine ensures through
    // LooksScrambled; reading starts right after them, with the generator seeded from their value.
    ScrambledLineCursor(std::string_view line, int32_t seed) : line_(line), pos_(SeedDigits) { generator_.Seed(seed); }

    // The next plain character; false at the end of the line.
    bool NextChar(char& c)
    {
        if (line_.size() - pos_ < 2)
            return false;
        // Each call takes one pair and one draw, so NextChar and Draw must be called in the order
        // the writer drew, or every later character comes out wrong; pair "4F" gives 79, and the
        // low byte of the draw is XORed off it.
        const int scrambled = HexValue(line_[pos_]) * 16 + HexValue(line_[pos_ + 1]);
        pos_ += 2;
        c = static_cast<char>(scrambled ^ (generator_.Random(256) & 0xFF));
        return true;
    }

    // Draws without consuming any of the line; used for the count of trailing pairs and for the
    // value each pair must show.
    int32_t Draw(int32_t upperRange) { return generator_.Random(upperRange); }

    // True when the line continues with exactly this text.
    bool Expect(std::string_view text)
    {
        // A short remainder makes substr shorter than text, so the comparison fails and the
        // position stays where it was.
        if (line_.substr(pos_, text.size()) != text)
            return false;
        pos_ += text.size();
        return true;
    }

    size_t Remaining() const { return line_.size() - pos_; }

private:
    std::string_view line_;
    size_t pos_;
    TzRamdomGenerator generator_;
};

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string TrimRightBlanks(std::string_view text)
{
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ')
        --end;
    return std::string(text.substr(0, end));
}

// "yyyy.mm.dd", a blank, "hh?mm?ss" with any one-character time separator.
bool IsDateTimeText(std::string_view t)
{
    if (t.size() != 19)
        return false;
    static constexpr std::string_view kShape = "dddd.dd.dd dd?dd?dd";
    for (size_t i = 0; i < kShape.size(); ++i) {
        if (kShape[i] == 'd' && !IsDigit(t[i]))
            return false;
        if ((kShape[i] == '.' || kShape[i] == ' ') && t[i] != kShape[i])
            return false;
    }
    // Both time separators must be the same character, whatever that character is.
    return t[13] == t[16];
}

// Splits the text at LF, dropping the CR before it; a final line ended by
// CR LF leaves no empty line behind.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    // Example: "A\r\nB\r\n" gives "A" and "B"; "A\n\nB" gives "A", an empty line and "B"; empty
    // text gives no lines.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without LF still becomes a line, ending at the end of the text.
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// Builds the blocks of a DwlContents from readable plain lines given in file order, adding
// problems to the same contents.
class BlockReader {
public:
    explicit BlockReader(DwlContents& contents) : contents_(contents) {}

    void Take(const DwlLine& line)
    {
        const std::string_view text = line.Plain;
        // The version test comes first, so a version line is taken even before any block exists;
        // the empty check after it lets every later branch use Blocks.back().
        if (StartsWith(text, "M Version = DWLV")) {
            StartBlock(line);
        } else if (contents_.Blocks.empty()) {
            Problem(line, "line before the first \"M Version = DWLV\" line");
        } else if (StartsWith(text, "D ")) {
            TakeDetail(line);
        } else if (StartsWith(text, "I ")) {
            TakeInformation(line);
        } else {
            Problem(line, "neither an information line nor a detail line");
        }
    }

private:
    void Problem(const DwlLine& line, std::string message)
    {
        contents_.Problems.push_back({line.Number, std::move(message)});
    }

    void StartBlock(const DwlLine& line)
    {
        DwlBlock block;
        block.FirstLine = line.Number;
        // The prefix is 16 characters, so the three digits follow it; a line that ends sooner
        // yields fewer than three characters and is reported.
        const std::string_view digits = std::string_view(line.Plain).substr(16, 3);
        if (digits.size() == 3 && IsDigit(digits[0]) && IsDigit(digits[1]) && IsDigit(digits[2])) {
            block.Version = std::stoi(std::string(digits));
        } else {
            Problem(line, "the version is not three digits");
        }
        // The block is kept even with a bad version (Version stays 0), so the lines after it still
        // have a block to fill.
        contents_.Blocks.push_back(std::move(block));
    }

    void TakeInformation(const DwlLine& line)
    {
        DwlBlock& block = contents_.Blocks.back();
        const std::string_view text = line.Plain;
        // Each substr offset equals its prefix length, e.g. 16 for "I Hardware ID = "; a repeated
        // information line overwrites the earlier value, and battery status and time difference
        // keep any trailing blanks.
        if (StartsWith(text, "I Hardware ID = ")) {
            block.HardwareId = TrimRightBlanks(text.substr(16));
        } else if (StartsWith(text, "I Software ID = ")) {
            block.SoftwareId = TrimRightBlanks(text.substr(16));
        } else if (StartsWith(text, "I DownLoad Date and Time = ")) {
            TakeDownloadDateTime(line, block);
        } else if (StartsWith(text, "I Battery Status = ")) {
            block.BatteryStatus = std::string(text.substr(19));
        } else if (StartsWith(text, "I Wand Time = ")) {
            TakeWandAndComputerTime(line, block);
        } else if (StartsWith(text, "I Time Difference = ")) {
            block.TimeDifference = std::string(text.substr(20));
        } else {
            Problem(line, "unknown information line");
        }
    }

    void TakeDownloadDateTime(const DwlLine& line, DwlBlock& block)
    {
        // A well-formed value is 22 characters: a ten-character date, four blanks, an
        // eight-character time; any other length leaves joined empty, which IsDateTimeText refuses
        // before the blanks are looked at.
        const std::string_view value = std::string_view(line.Plain).substr(27);
        // Date, four blanks, time.
        const std::string joined =
            value.size() == 22 ? std::string(value.substr(0, 10)) + " " + std::string(value.substr(14)) : std::string();
        if (!IsDateTimeText(joined) || value.substr(10, 4) != "    ") {
            Problem(line, "the download date and time are malformed");
            return;
        }
        block.DownloadDateTime = joined;
        // Without a wand time line the download clock stands in; a wand time line read later
        // replaces it.
        if (block.WandTime.empty())
            block.WandTime = joined;
    }

    void TakeWandAndComputerTime(const DwlLine& line, DwlBlock& block)
    {
        const std::string_view text = line.Plain;
        static constexpr std::string_view kComputer = ", Computer Time = ";
        const size_t split = text.find(kComputer);
        // The wand time runs from the end of the 14-character prefix up to the separator; without
        // the separator both parts are empty and the line is reported.
        const std::string_view wand = text.substr(14, split == std::string_view::npos ? 0 : split - 14);
        const std::string_view computer =
            split == std::string_view::npos ? std::string_view() : text.substr(split + kComputer.size());
        if (!IsDateTimeText(wand) || !IsDateTimeText(computer)) {
            Problem(line, "the wand and computer times are malformed");
            return;
        }
        block.WandTime = std::string(wand);
        block.ComputerTime = std::string(computer);
    }

    void TakeDetail(const DwlLine& line)
    {
        // Fewer than 22 characters or a bad date-time stores no record; a line that passes but is
        // under 36 characters still gives a record plus a problem, e.g. 30 characters keep an
        // 8-character button field and report "30 of 36".
        const std::string_view text = line.Plain;
        // "D ", the record's date-time, a blank, the 14-character button field.
        if (text.size() < 22 || !IsDateTimeText(text.substr(2, 19)) || text[21] != ' ') {
            Problem(line, "malformed detail line");
            return;
        }
        contents_.Blocks.back().Records.push_back(
            {line.Number, std::string(text.substr(2, 19)), TrimRightBlanks(text.substr(22))});
        // The writer pads the button field: a shorter line has lost its end.
        if (text.size() < DetailLineLength) {
            Problem(line, "short detail line: " + std::to_string(text.size()) + " of " +
                              std::to_string(DetailLineLength) + " characters");
        }
    }

    // Refers to contents owned by the caller, which must outlive this reader.
    DwlContents& contents_;
};

} // namespace

bool LooksScrambled(std::string_view line)
{
    // A line of exactly seven digits counts as scrambled and later fails inside its length digits;
    // a line with a blank in it never passes.
    if (line.size() < SeedDigits)
        return false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (i < SeedDigits ? !IsDigit(line[i]) : !IsUpperHexDigit(line[i]))
            return false;
    }
    return true;
}

bool UnscrambleDwlLine(std::string_view line, std::string& vPlain, std::string& vProblem)
{
    // Both outputs are cleared first, and vPlain is cleared again on each later failure, so a
    // false return never leaves partial text.
    vPlain.clear();
    vProblem.clear();
    if (!LooksScrambled(line)) {
        vProblem = "not a scrambled line (seven seed digits, then only 0-9 and A-F)";
        return false;
    }
    // Seven decimal digits are at most 9999999, which fits an int32_t.
    const auto seed = static_cast<int32_t>(std::stol(std::string(line.substr(0, SeedDigits))));
    ScrambledLineCursor cursor(line, seed);

    char tens = 0;
    char units = 0;
    // The first two decoded characters give the plain length in decimal, so a line carries at most
    // 99 characters; "07" means seven.
    if (!cursor.NextChar(tens) || !cursor.NextChar(units)) {
        vProblem = "the line ends inside its length digits";
        return false;
    }
    if (!IsDigit(tens) || !IsDigit(units)) {
        vProblem = "the length digits do not decode to digits";
        return false;
    }
    const int length = (tens - '0') * 10 + (units - '0');
    for (int i = 0; i < length; ++i) {
        char c = 0;
        if (!cursor.NextChar(c)) {
            vProblem = "the line ends before its " + std::to_string(length) + " characters";
            vPlain.clear();
            return false;
        }
        vPlain += c;
    }
    // One more draw sets how many check pairs follow (a draw of 3 gives 8), and each pair must
    // equal the hex of the next Random(256) draw; a wrong seed or a changed pair fails here.
    const int32_t trailing = cursor.Draw(10) + 5;
    for (int32_t i = 0; i < trailing; ++i) {
        if (!cursor.Expect(HexText(cursor.Draw(256)))) {
            vProblem = "trailing pair " + std::to_string(i + 1) + " of " + std::to_string(trailing) +
                       " does not match its seed";
            vPlain.clear();
            return false;
        }
    }
    // Text past the expected trailing pairs makes the line unreadable, so the seed and length
    // digits fix the line's whole length.
    if (cursor.Remaining() != 0) {
        vProblem = std::to_string(cursor.Remaining()) + " characters after the trailing pairs";
        vPlain.clear();
        return false;
    }
    return true;
}

DwlContents ReadDwlText(std::string_view text)
{
    DwlContents contents;
    BlockReader blocks(contents);
    int number = 0;
    // Lines are numbered from 1 in the order SplitLines returns them, and every line is stored,
    // readable or not.
    for (const std::string_view raw : SplitLines(text)) {
        DwlLine line;
        line.Number = ++number;
        line.Scrambled = LooksScrambled(raw);
        if (line.Scrambled) {
            std::string problem;
            line.Readable = UnscrambleDwlLine(raw, line.Plain, problem);
            if (!line.Readable) {
                // An unreadable line keeps its raw text in Plain and never reaches the block
                // reader, so it opens no block and adds no record.
                line.Plain = std::string(raw);
                contents.Problems.push_back({line.Number, "scrambled line: " + problem});
            }
        } else {
            line.Plain = std::string(raw);
        }
        // Plain lines keep Readable at its default of true, so they always reach the block reader.
        if (line.Readable)
            blocks.Take(line);
        contents.Lines.push_back(std::move(line));
    }
    // Every line the writer writes ends with CR LF: a file that stops inside
    // its last line was cut off.
    if (!text.empty() && text.back() != '\n') {
        // The problem goes to the last line's number; empty text has no lines and raises no such
        // problem.
        contents.Problems.push_back({number, "the last line has no line end (the file is cut off)"});
    }
    return contents;
}

DwlContents ReadDwlFile(const std::string& fileName)
{
    const FileContent file = ReadWholeFile(fileName, kMaxDwlFileBytes);
    // A failed read is raised as FileProblemError with the read's error and a message naming the
    // problem, and nothing is parsed.
    if (!file.IsRead())
        throw FileProblemError(file.error, "Cannot read " + file.problem);
    return ReadDwlText(file.bytes);
}

} // namespace krt
