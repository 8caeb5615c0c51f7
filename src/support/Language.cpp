/*
 * Reads translation tables into UTF-8 and serves lookups from one process-wide table guarded by a
 * shared mutex. Bytes are decoded by byte-order mark, a UTF-8 check or Windows-1252, then split
 * into key and translation lines; InstallTable indexes the case-folded keys before swapping the
 * whole loaded state under an exclusive lock, and Translate folds its input the same way and looks
 * it up under a shared lock. LoadLanguage takes the table name from Language.INI, SetLanguage
 * writes the name first, reloads and broadcasts, and InitLanguage falls back to loading without
 * the write when the write throws.
 */
#include "support/Language.h"

#include "platform/AppPaths.h"
#include "platform/DurableFile.h"
#include "platform/IniFile.h"
#include "platform/MessageBus.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace krt {

namespace {

constexpr std::string_view kFieldSeparator = "~|~";
constexpr std::string_view kLanguageSection = "Setup";
constexpr std::string_view kTableFileKey = "RecStrFileName";
constexpr char32_t kReplacementChar = 0xFFFD;

// ---------------------------------------------------------------------------
// UTF-8 helpers

void AppendUtf8(std::string& out, char32_t cp)
{
    // Code points outside Unicode and surrogates become U+FFFD, so the output is always
    // well-formed; e.g. U+00E9 gives the bytes C3 A9.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacementChar;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one well-formed UTF-8 sequence at bytes[pos]. Returns its length,
// or 0 when the bytes there are not well-formed UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
std::size_t DecodeUtf8At(std::string_view bytes, std::size_t pos, char32_t& cp)
{
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(pos);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        // Continuation bytes 0x80..0xBF and bytes from 0xF8 up cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the bytes counts as broken.
    if (pos + length > bytes.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byteAt(pos + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 would decode to 0, which is below 0x80.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

bool IsValidUtf8(std::string_view bytes)
{
    char32_t cp = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = DecodeUtf8At(bytes, pos, cp);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

// Well-formed UTF-8 with every broken sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    char32_t cp = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = DecodeUtf8At(bytes, pos, cp);
        // Only one byte is skipped per failure, so a good sequence right after a broken one
        // survives: E2 41 gives U+FFFD then "A".
        if (length == 0) {
            AppendUtf8(out, kReplacementChar);
            ++pos;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

std::size_t CountCodePoints(std::string_view utf8)
{
    // Counts bytes that are not continuation bytes (10xxxxxx), which on valid UTF-8 is the number
    // of code points: "é" is two bytes and counts one.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// ---------------------------------------------------------------------------
// Decoding of table files

// Windows-1252 bytes 0x80..0x9F; the five unassigned ones keep their C1 value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string DecodeCp1252(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        // Only 0x80..0x9F differ from Latin-1; every other byte is its own code point, so 0xE9
        // becomes U+00E9 while 0x80 becomes U+20AC.
        if (b >= 0x80 && b <= 0x9F)
            AppendUtf8(out, kCp1252High[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian)
{
    std::string out;
    out.reserve(bytes.size());
    const auto unitAt = [&](std::size_t i) -> char16_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? static_cast<char16_t>((b0 << 8) | b1) : static_cast<char16_t>((b1 << 8) | b0);
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t u = 0; u < units; ++u) {
        const char16_t unit = unitAt(2 * u);
        // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = U+1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && u + 1 < units) {
            const char16_t low = unitAt(2 * (u + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                ++u;
                continue;
            }
        }
        AppendUtf8(out, unit); // a lone surrogate becomes U+FFFD
    }
    // A trailing odd byte is not a whole unit and becomes one U+FFFD.
    if (bytes.size() % 2 != 0)
        AppendUtf8(out, kReplacementChar);
    return out;
}

bool StartsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.substr(0, prefix.size()) == prefix;
}

// ---------------------------------------------------------------------------
// Case folding for the look-up

char32_t FoldCodePoint(char32_t cp)
{
    // Maps an upper-case letter of the covered ranges to its lower case and returns every other
    // code point unchanged; keys and looked-up texts both pass through it via FoldCaseForMatch, so
    // they meet in the same form.
    if (cp >= 'A' && cp <= 'Z')
        return cp + 0x20;
    if (cp < 0xC0)
        return cp;
    if (cp <= 0xDE)
        return cp == 0xD7 ? cp : cp + 0x20; // U+00D7 is the multiplication sign
    // Handled before the Latin Extended-A block because U+0178 is even there and the parity rule
    // would map it to U+0179.
    if (cp == 0x178)
        return 0xFF;
    if (cp >= 0x100 && cp <= 0x17F) {
        // Latin Extended-A pairs upper/lower as even/odd, except between
        // U+0139..U+0148 and U+0179..U+017E where the upper letter is odd.
        const bool oddUpper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
        if (cp == 0x130 || cp == 0x131 || cp == 0x138 || cp == 0x149)
            return cp;
        // Example: U+0141 lies in an odd-upper range and folds to U+0142, while U+0100 outside
        // them folds to U+0101.
        if (oddUpper)
            return (cp % 2 == 1) ? cp + 1 : cp;
        return (cp % 2 == 0) ? cp + 1 : cp;
    }
    if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2)
        return cp + 0x20; // Greek capitals
    if (cp >= 0x410 && cp <= 0x42F)
        return cp + 0x20; // Cyrillic capitals
    if (cp >= 0x400 && cp <= 0x40F)
        return cp + 0x50;
    return cp;
}

bool IsBlankOrControlOnly(std::string_view text)
{
    // True also for empty text; every byte up to 0x20, the blank and the ASCII controls, counts.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// Only blanks: a tab in a table line belongs to the text.
std::string_view TrimSpaces(std::string_view text)
{
    return TrimAny(text, " ");
}

// ---------------------------------------------------------------------------
// The loaded table (process-wide)

struct LoadedLanguage {
    TranslationTable table;
    std::unordered_map<std::string, std::size_t> firstIndexByFoldedKey;
    std::string tableFileName;
    bool arabic = false;
    // Set from the file name; Translate then pads translations with blanks.
    bool partner = false;
    std::string problem; // why the named table (or Language.INI) was not used
};

std::shared_mutex& LanguageMutex()
{
    static std::shared_mutex mutex;
    return mutex;
}

LoadedLanguage& Loaded()
{
    static LoadedLanguage loaded;
    return loaded;
}

void InstallTable(TranslationTable table, const std::string& tableFileName, std::string problem)
{
    // The index is built before the lock, so readers wait only for the moves; with keys "OK" and
    // "ok" both folding to "ok", the first one's translation is used.
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(table.keys.size());
    for (std::size_t i = 0; i < table.keys.size(); ++i)
        index.emplace(FoldCaseForMatch(table.keys[i]), i); // the first entry of a key wins

    // Every field is replaced under one exclusive lock, so a reader never sees the new table with
    // the old index or flags.
    std::unique_lock lock(LanguageMutex());
    LoadedLanguage& loaded = Loaded();
    loaded.table = std::move(table);
    loaded.firstIndexByFoldedKey = std::move(index);
    loaded.tableFileName = tableFileName;
    loaded.arabic = IsArabicTableName(tableFileName);
    loaded.partner = IsPartnerTablePath(tableFileName);
    loaded.problem = std::move(problem);
}

void NoteLanguageProblem(const std::string& problem)
{
    std::unique_lock lock(LanguageMutex());
    // Overwrites whatever problem InstallTable stored, so an unusable Language.INI is what
    // LanguageProblem reports.
    Loaded().problem = problem;
}

} // namespace

std::string DecodeTableText(std::string_view bytes)
{
    // A byte-order mark is stripped and UTF-8 after it is still sanitized; unmarked bytes are kept
    // unchanged only when all of them are valid UTF-8, plain ASCII included, and anything else is
    // read as Windows-1252.
    if (StartsWith(bytes, "\xEF\xBB\xBF"))
        return SanitizeUtf8(bytes.substr(3));
    if (StartsWith(bytes, "\xFF\xFE"))
        return DecodeUtf16(bytes.substr(2), false);
    if (StartsWith(bytes, "\xFE\xFF"))
        return DecodeUtf16(bytes.substr(2), true);
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    return DecodeCp1252(bytes);
}

TranslationTable ParseTranslationTable(std::string_view bytes)
{
    const std::string text = DecodeTableText(bytes);
    const std::string_view all(text);
    TranslationTable table;
    std::size_t lineStart = 0;
    while (lineStart < all.size()) {
        std::size_t lineEnd = all.find_first_of("\r\n", lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = all.size();
        const std::string_view line = all.substr(lineStart, lineEnd - lineStart);
        // Lines without a separator (blank lines, notes) are no entries.
        const std::size_t separator = line.find(kFieldSeparator);
        if (separator != std::string_view::npos) {
            const std::string_view rest = line.substr(separator + kFieldSeparator.size());
            // Only the key is trimmed of blanks; the translation is kept as written up to a second
            // separator: "Open ~|~ Ouvrir~|~x" gives key "Open" and translation " Ouvrir".
            table.keys.emplace_back(TrimSpaces(line.substr(0, separator)));
            table.translations.emplace_back(rest.substr(0, rest.find(kFieldSeparator)));
        }
        // A CR LF pair counts as one line end; a lone CR or LF also ends a line.
        lineStart = lineEnd;
        if (lineStart < all.size() && all[lineStart] == '\r')
            ++lineStart;
        if (lineStart < all.size() && all[lineStart] == '\n')
            ++lineStart;
    }
    return table;
}

bool IsArabicTableName(std::string_view tableFileName)
{
    const std::size_t slash = tableFileName.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? tableFileName : tableFileName.substr(slash + 1);
    return UpperAscii(name).starts_with("ARAB");
}

bool IsPartnerTablePath(std::string_view tableFileName)
{
    // Looks at the whole path, directories included: "/opt/Partner/de.txt" matches.
    return UpperAscii(tableFileName).find("PARTNER") != std::string::npos;
}

std::string FoldCaseForMatch(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    char32_t cp = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        // Well-formed characters are folded and re-encoded, e.g. "ÄRGER" gives "ärger".
        const std::size_t length = DecodeUtf8At(text, pos, cp);
        if (length == 0) {
            out.push_back(text[pos++]); // a broken byte only matches itself
            continue;
        }
        AppendUtf8(out, FoldCodePoint(cp));
        pos += length;
    }
    return out;
}

bool LoadLanguageTable(const std::string& tableFileName)
{
    // An empty name installs an empty table and clears any earlier problem, since no table was
    // meant to be used.
    if (tableFileName.empty()) {
        InstallTable(TranslationTable{}, tableFileName, {});
        return false;
    }
    const FileContent file = ReadWholeFile(tableFileName, kMaxTranslationTableBytes);
    // Each call replaces the whole loaded state; a failed read installs an empty table and keeps
    // the reason as "translation table " plus the file's problem.
    InstallTable(file.IsRead() ? ParseTranslationTable(file.bytes) : TranslationTable{}, tableFileName,
                 file.IsRead() ? std::string() : "translation table " + file.problem);
    return file.IsRead();
}

std::string LanguageIniPath()
{
    return ApplicationDirectory() + "Language.INI";
}

namespace {

// Loads the table named in ini; a Language.INI that cannot be used is the
// problem to tell, the table it does not name is none.
void LoadLanguageNamedIn(const IniSnapshot& ini)
{
    // A missing key reads as empty and so installs an empty table with no problem; an INI problem
    // noted after the load replaces the table's.
    LoadLanguageTable(ini.ReadString(kLanguageSection, kTableFileKey, ""));
    if (!ini.Problem().empty())
        NoteLanguageProblem(ini.Problem());
}

} // namespace

void LoadLanguage()
{
    LoadLanguageNamedIn(IniSnapshot::Read(LanguageIniPath()));
}

namespace {

// Tells the other programs of the installation to translate their windows
// again. Nobody listening, or no bus at all, is normal.
void BroadcastLanguageChange()
{
    try {
        // Any std::exception from building the bus or sending is dropped, so the broadcast never
        // makes SetLanguage throw.
        MessageBus().Broadcast(BusMessage{std::string(kLanguageChangingMessage), 0, 0});
    } catch (const std::exception&) {}
}

} // namespace

void SetLanguage(const std::string& tableFileName)
{
    // The write comes first: when it throws, nothing is reloaded or broadcast.
    IniFile(LanguageIniPath()).WriteString(kLanguageSection, kTableFileKey, tableFileName);
    LoadLanguage();
    BroadcastLanguageChange();
}

void InitLanguage()
{
    // Language.INI is read once; the fallback below reuses this snapshot instead of reading it
    // again.
    const IniSnapshot ini = IniSnapshot::Read(LanguageIniPath());
    try {
        // Writes the name just read back unchanged, which also loads and broadcasts it.
        SetLanguage(ini.ReadString(kLanguageSection, kTableFileKey, ""));
    } catch (const std::exception&) {
        // A read-only installation still starts, in the language it names.
        LoadLanguageNamedIn(ini);
        BroadcastLanguageChange();
    }
}

std::string LanguageProblem()
{
    std::shared_lock lock(LanguageMutex());
    return Loaded().problem;
}

std::string LanguageTableFileName()
{
    std::shared_lock lock(LanguageMutex());
    return Loaded().tableFileName;
}

bool LanguageIsArabic()
{
    std::shared_lock lock(LanguageMutex());
    return Loaded().arabic;
}

std::string Translate(std::string_view text)
{
    // Blank or control-only text gives an empty string, not the input.
    if (IsBlankOrControlOnly(text))
        return {};
    const std::string folded = FoldCaseForMatch(TrimSpaces(text));

    std::shared_lock lock(LanguageMutex());
    const LoadedLanguage& loaded = Loaded();
    const auto found = loaded.firstIndexByFoldedKey.find(folded);
    // No entry, or an empty translation, gives back the input as passed, untrimmed.
    if (found == loaded.firstIndexByFoldedKey.end())
        return std::string(text);
    const std::string& translation = loaded.table.translations[found->second];
    if (translation.empty())
        return std::string(text);
    std::string result = translation;
    // Partner tables get one blank per four code points of the translation, rounded down: ten code
    // points give two blanks, three give none.
    if (loaded.partner)
        result.append(CountCodePoints(translation) / 4, ' ');
    return result;
}

} // namespace krt
