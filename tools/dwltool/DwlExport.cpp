/*
 * Turns download-file text into UTF-8, escapes it for terminals, and writes detail records as CSV
 * or JSON. Utf8SequenceLength is the single validator: IsValidUtf8 walks a string with it, ToUtf8
 * relies on that to choose between keeping the bytes and reading them as Latin-1, and TerminalSafe
 * uses it to decide what passes and what is escaped. WriteCsv and WriteJson both visit records
 * through ForEachRecord, so each row repeats the fields of the block that holds the record.
 */
#include "DwlExport.h"

#include <nlohmann/json.hpp>

namespace krt::dwltool {

namespace {

// Length of the UTF-8 sequence starting at i, 0 when it is not valid.
size_t Utf8SequenceLength(std::string_view s, size_t i)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t length = 0;
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only start overlong two-byte forms, and F5 and above would pass U+10FFFF, so
    // they fall to the final return 0, as do continuation bytes 80..BF used as a lead.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    // A sequence cut off by the end of the string is invalid, such as a lone E2 as the last byte.
    if (i + length > s.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    }
    // s[i + 1] is in range here because length is at least 2 and the bounds check passed. E0 80 80
    // is refused as overlong, ED A0 80 as a surrogate.
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F)) {
        return 0; // overlong, surrogate or beyond U+10FFFF
    }
    return length;
}

bool IsValidUtf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const size_t length = Utf8SequenceLength(s, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string CsvField(const std::string& text)
{
    // Text without comma, quote, CR or LF goes out bare; otherwise it is quoted with each quote
    // doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

template <typename Row>
void ForEachRecord(const DwlContents& contents, Row row)
{
    for (const DwlBlock& block : contents.Blocks) {
        for (const DwlDetailRecord& record : block.Records)
            row(block, record);
    }
}

std::string HexEscape(unsigned char byte)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    return std::string("\\x") + Digits[byte >> 4] + Digits[byte & 0x0F];
}

// Whether the character at i may go to a terminal as it is.
bool ShowsAsItIs(std::string_view s, size_t i, size_t length)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    if (length == 1) {
        if (lead == '\t' || lead == '\n')
            return true;
        // A CR passes only as part of CR LF; a lone CR, which moves the cursor back over text, is
        // escaped.
        if (lead == '\r')
            return i + 1 < s.size() && s[i + 1] == '\n';
        return lead >= 0x20 && lead != 0x7F;
    }
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
    return !(length == 2 && lead == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0);
}

} // namespace

std::string TerminalSafe(std::string_view utf8)
{
    std::string safe;
    safe.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const size_t length = Utf8SequenceLength(utf8, i);
        if (length != 0 && ShowsAsItIs(utf8, i, length)) {
            safe.append(utf8.substr(i, length));
            i += length;
            continue;
        }
        // An invalid byte, or a control character: each of its bytes escaped.
        const size_t escaped = length == 0 ? 1 : length;
        for (size_t k = 0; k < escaped; ++k)
            safe += HexEscape(static_cast<unsigned char>(utf8[i + k]));
        i += escaped;
    }
    return safe;
}

std::string ToUtf8(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    std::string utf8;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            utf8 += c;
        } else {
            // Each byte 80..FF becomes its two-byte code point, so E9 gives C3 A9; ASCII stays one
            // byte, so the result is valid UTF-8.
            utf8 += static_cast<char>(0xC0 | (b >> 6));
            utf8 += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return utf8;
}

void WriteCsv(const DwlContents& contents, std::ostream& out)
{
    // The header is written even when there are no records, and rows end in CR LF.
    out << "hardware_id,software_id,wand_time,computer_time,record_time,button_text\r\n";
    ForEachRecord(contents, [&out](const DwlBlock& block, const DwlDetailRecord& record) {
        out << CsvField(ToUtf8(block.HardwareId)) << ',' << CsvField(ToUtf8(block.SoftwareId)) << ','
            << CsvField(ToUtf8(block.WandTime)) << ',' << CsvField(ToUtf8(block.ComputerTime)) << ','
            << CsvField(ToUtf8(record.RecordTime)) << ',' << CsvField(ToUtf8(record.ButtonText)) << "\r\n";
    });
}

void WriteJson(const DwlContents& contents, std::ostream& out)
{
    nlohmann::json records = nlohmann::json::array();
    ForEachRecord(contents, [&records](const DwlBlock& block, const DwlDetailRecord& record) {
        records.push_back({{"hardware_id", ToUtf8(block.HardwareId)},
                           {"software_id", ToUtf8(block.SoftwareId)},
                           {"wand_time", ToUtf8(block.WandTime)},
                           {"computer_time", ToUtf8(block.ComputerTime)},
                           {"record_time", ToUtf8(record.RecordTime)},
                           {"button_text", ToUtf8(record.ButtonText)}});
    });
    // Every value has been through ToUtf8, which dump needs, since nlohmann's dump throws on
    // invalid UTF-8 by default. No records give [].
    out << records.dump(2) << '\n';
}

} // namespace krt::dwltool
