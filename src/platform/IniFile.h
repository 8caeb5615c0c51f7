#pragma once
// Windows private-profile semantics over one INI file. Every call opens the
// file, works, and closes it again.
//
// Section and key names are trimmed and compared without regard to case; a
// value is the text after the first "=", trimmed. A write changes one line
// (or appends the key at the end of its section, or the section at the end
// of the file) and keeps every other line, comment, blank line and their
// order, the file's byte order mark and its dominant line end (CR LF for a
// new file). Writes replace the file atomically under a lock file beside it
// ("<file>.lock"), so concurrent writers from several processes never lose
// each other's keys and a crash never leaves half a file.
//
// Readers never throw: a missing or unusable file reads as empty. A file
// that cannot be used (not a regular file, over kMaxIniFileBytes, no
// permission) is never replaced by a write: the write throws instead.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krt {

// One reading of an INI file: the file is read and parsed once, and every
// lookup works on that content, with the same rules as IniFile's readers.
// For callers that take many keys at once (the settings at start-up, the
// port table).
class IniSnapshot {
public:
    static IniSnapshot Read(const std::string& path);

    // "<path>: <reason>" when the file exists but cannot be used (it then
    // reads as empty); empty when it was read or is missing.
    const std::string& Problem() const { return problem_; }

    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> ReadSection(std::string_view section) const;
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
    std::vector<std::string> ReadSections() const;

    struct Index; // the parsed content

private:
    std::shared_ptr<const Index> index_;
    std::string problem_;
};

class IniFile {
public:
    explicit IniFile(std::string path);
    const std::string& FileName() const;

    // Every reader below reads the file afresh.
    IniSnapshot Snapshot() const;

    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // A value that is not a number (or out of range) reads as defaultValue.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // A present value is true only when it is the integer 1; a missing one is defaultValue.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Throws std::system_error when the file cannot be written, and
    // std::invalid_argument for a name or value that would break the file's
    // structure (a line break anywhere, "=" in a key, "]" in a section, an
    // empty name).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value); // "1" / "0"

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> ReadSection(std::string_view section) const; // key names in file order
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
    std::vector<std::string> ReadSections() const;

    // Removes the section's header and every line up to the next section.
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

private:
    std::string path_;
};

// content with one value set as IniFile::WriteString sets it in a file of
// that content (for a file that is written whole, once). Throws
// std::invalid_argument as WriteString does.
std::string WithIniValue(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view value);

// Parses a whole decimal integer ("-12", "+7") or a hexadecimal one ("$1F",
// "0x1F", as the classic profile readers accept); surrounding blanks are
// allowed. Returns false for anything else, including overflow.
bool ParseIniInteger(std::string_view text, int& value);

} // namespace krt
