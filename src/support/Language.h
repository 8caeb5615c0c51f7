#pragma once
// Translation of every fixed text of the program through a table file.
//
// The table is a text file with one entry per line: the English source text,
// "~|~", the translated text (anything after a second "~|~" is ignored). The
// table in use is named in Language.INI (section "Setup", key
// RecStrFileName) in the application directory. Without a table every text
// stays English.
//
// Encoding of a table: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE
// (converted to UTF-8). Without a mark the bytes are taken as UTF-8 when they
// are valid UTF-8, otherwise as Windows-1252 (the ANSI code page of the
// Western installations the tables come from), converted to UTF-8. Every
// string the table hands out is therefore valid UTF-8.
//
// Source texts are matched without regard to letter case. The case folding
// covers ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters; other
// characters must match exactly.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace krt {

// One parsed table: two parallel lists of the same length, source keys
// (surrounding spaces removed) and translations (as written).
struct TranslationTable {
    std::vector<std::string> keys;
    std::vector<std::string> translations;
};

// Name of the change message broadcast by SetLanguage.
inline constexpr std::string_view kLanguageChangingMessage = "QWB International Language Changing";

// Largest table file that is loaded; a bigger file leaves the program in
// English rather than pulling an unbounded file into memory.
inline constexpr std::size_t kMaxTranslationTableBytes = 16u * 1024u * 1024u;

// The translation of one text (English when the loaded table has none).
std::string Translate(std::string_view text);

// Runs once at start-up before any window exists: takes the table named in
// Language.INI of the application directory, rewrites the name there and
// announces it (SetLanguage).
void InitLanguage();

// Loads the table named in Language.INI; a missing INI, name or table file
// leaves the program in English.
void LoadLanguage();

// Writes tableFileName to Language.INI, loads it and broadcasts the change
// message to the other programs. A broadcast that cannot be delivered is not
// an error. Throws std::system_error when Language.INI cannot be written.
void SetLanguage(const std::string& tableFileName);

// Path of Language.INI (application directory + "Language.INI").
std::string LanguageIniPath();

// The table file name as read from Language.INI at the last load.
std::string LanguageTableFileName();

// True when the loaded table's file name (without directory) begins with
// "ARAB" in any letter case: translated widgets then run right to left.
bool LanguageIsArabic();

// Loads a table file directly (used by LoadLanguage and by tools). A missing,
// unreadable or oversized file, or one that is not a regular file, gives an
// empty table. Returns whether a file was read.
bool LoadLanguageTable(const std::string& tableFileName);

// Why the last load left the program in English although a table was meant
// to be used ("translation table <path>: <reason>", or the reason
// Language.INI itself could not be used); empty when nothing went wrong.
std::string LanguageProblem();

// Pure helpers of the table reader, exposed for tests and the fuzzer.
std::string DecodeTableText(std::string_view bytes);
TranslationTable ParseTranslationTable(std::string_view bytes);
bool IsArabicTableName(std::string_view tableFileName);
bool IsPartnerTablePath(std::string_view tableFileName);
std::string FoldCaseForMatch(std::string_view text);

} // namespace krt
