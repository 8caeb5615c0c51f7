/*
 * Reads and writes INI files while giving back every byte a change does not touch. Reads go
 * through IniSnapshot: the whole file is read once and indexed by section header, and for a
 * repeated section or key the first wins. Writes run through Modify: an exclusive lock on
 * "<path>.lock", a fresh read, the content parsed into lines kept verbatim by IniDocument, one
 * line changed, inserted or removed, and the file replaced atomically only when its bytes changed.
 * Section names, keys and values are trimmed and checked before anything is locked or read.
 */
#include "platform/IniFile.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/DurableFile.h"
#include "platform/FileLock.h"
#include "platform/IniText.h"

namespace krt {
namespace {

// Parse keeps these three bytes apart from the lines, so the first header is found after them, and
// Serialize puts them back in front.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Keeping the line end apart lets Serialize rebuild the file byte for byte and lets InsertLine see
// a last line that has no end.
struct Line {
    std::string text; // without its line end
    std::string end;  // "\r\n", "\n", "\r" or empty for a last line without one
};

// The file as lines, kept verbatim so that a write can change one of them
// and give every other byte back unchanged.
class IniDocument {
public:
    static IniDocument Parse(std::string_view content);
    std::string Serialize() const;

    std::optional<size_t> FindSection(std::string_view section) const;
    size_t SectionEnd(size_t header) const;
    std::optional<size_t> FindKey(size_t header, std::string_view key) const;

    void SetValue(std::string_view section, std::string_view key, std::string_view value);
    bool EraseSection(std::string_view section);
    bool DeleteKey(std::string_view section, std::string_view key);

private:
    std::string DominantLineEnd() const;
    void InsertLine(size_t position, std::string text);

    std::string bom_;
    std::vector<Line> lines_;
};

std::string_view WithoutBom(std::string_view content)
{
    if (content.starts_with(kUtf8Bom))
        content.remove_prefix(kUtf8Bom.size());
    return content;
}

// Where the next "\r" or "\n" is; find_first_of would call memchr once for
// every character, which a file of many megabytes makes felt.
size_t FindLineEnd(std::string_view content, size_t from)
{
    const auto at = std::find_if(content.begin() + static_cast<std::ptrdiff_t>(from), content.end(),
                                 [](char c) { return c == '\r' || c == '\n'; });
    return at == content.end() ? std::string_view::npos : static_cast<size_t>(at - content.begin());
}

// Calls take(text, end) for every line of content; end is "\r\n", "\n",
// "\r", or empty for a last line without one. Both are views into content.
template <typename Take>
void ForEachLine(std::string_view content, Take take)
{
    size_t start = 0;
    // Empty content calls take zero times, and content that ends with a line end gives no extra
    // empty line: "a\r\nb" gives ("a", "\r\n") and ("b", ""), "a\n" gives only ("a", "\n").
    while (start < content.size()) {
        const size_t stop = FindLineEnd(content, start);
        if (stop == std::string_view::npos) {
            take(content.substr(start), content.substr(content.size()));
            break;
        }
        // "\r\n" is one end only when both characters are there; a "\r" at the very end or before
        // another character counts alone, length 1.
        const size_t endLength = content.compare(stop, 2, "\r\n") == 0 ? 2 : 1;
        take(content.substr(start, stop - start), content.substr(stop, endLength));
        start = stop + endLength;
    }
}

IniDocument IniDocument::Parse(std::string_view content)
{
    IniDocument doc;
    if (content.starts_with(kUtf8Bom))
        doc.bom_ = kUtf8Bom;
    ForEachLine(WithoutBom(content), [&](std::string_view text, std::string_view end) {
        doc.lines_.push_back({std::string(text), std::string(end)});
    });
    return doc;
}

std::string IniDocument::Serialize() const
{
    std::string out = bom_;
    for (const Line& line : lines_)
        out.append(line.text).append(line.end);
    return out;
}

// Counts the line ends in use: 3 "\n" and 2 "\r\n" give "\n"; "\n" wins a tie with "\r", and
// "\r\n" wins every other tie and a document with no line ends at all.
std::string IniDocument::DominantLineEnd() const
{
    size_t crlf = 0, lf = 0, cr = 0;
    for (const Line& line : lines_) {
        if (line.end == "\r\n")
            ++crlf;
        else if (line.end == "\n")
            ++lf;
        else if (line.end == "\r")
            ++cr;
    }
    if (lf > crlf && lf >= cr)
        return "\n";
    if (cr > crlf && cr > lf)
        return "\r";
    return "\r\n";
}

// Takes section as given, without trimming; the public callers trim it first. The first matching
// header wins, as in the snapshot index.
std::optional<size_t> IniDocument::FindSection(std::string_view section) const
{
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = ini::SectionNameOf(lines_[i].text);
        if (name && ini::EqualNoCase(*name, section))
            return i;
    }
    return std::nullopt;
}

// Returns the index of the next header, or lines_.size() for the last section; comments, blank
// lines and entries all count as the section's lines.
size_t IniDocument::SectionEnd(size_t header) const
{
    size_t i = header + 1;
    while (i < lines_.size() && !ini::SectionNameOf(lines_[i].text))
        ++i;
    return i;
}

std::optional<size_t> IniDocument::FindKey(size_t header, std::string_view key) const
{
    const size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        const auto entry = ini::EntryOf(lines_[i].text);
        if (entry && ini::EqualNoCase(entry->first, key))
            return i;
    }
    return std::nullopt;
}

void IniDocument::InsertLine(size_t position, std::string text)
{
    const std::string lineEnd = DominantLineEnd();
    // A last line without a line end must get one before anything follows it.
    if (position > 0 && lines_[position - 1].end.empty())
        lines_[position - 1].end = lineEnd;
    // The new line always gets an end, so inserting at the end leaves a file that ends with a line
    // end.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(position), Line{std::move(text), lineEnd});
}

// With no such section, a header and the entry are appended at the end: an empty document with
// "A", "k", "1" becomes "[A]\r\nk=1\r\n".
void IniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value)
{
    const auto header = FindSection(section);
    if (!header) {
        InsertLine(lines_.size(), "[" + std::string(section) + "]");
        InsertLine(lines_.size(), std::string(key) + "=" + std::string(value));
        return;
    }
    if (const auto at = FindKey(*header, key)) {
        // The key keeps the spelling it has in the file.
        const auto entry = ini::EntryOf(lines_[*at].text);
        // The whole line is rebuilt as key, "=" and value, so spacing around the "=" in the old
        // line is not kept.
        lines_[*at].text = std::string(entry->first) + "=" + std::string(value);
        return;
    }
    // After the section's last non-blank line, so that the blank lines that
    // separate it from the next section stay where they are.
    size_t position = SectionEnd(*header);
    // Example: header at 0, then "a=1", "", "" and the next header at 4: SectionEnd gives 4, the
    // loop stops at 2, and the new entry goes right after "a=1". It never steps back onto the
    // header itself.
    while (position > *header + 1 && ini::Trim(lines_[position - 1].text).empty())
        --position;
    InsertLine(position, std::string(key) + "=" + std::string(value));
}

bool IniDocument::EraseSection(std::string_view section)
{
    bool erased = false;
    // Every copy of the section goes, so that a hidden duplicate does not
    // surface as the section after the first one is erased.
    while (const auto header = FindSection(section)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*header),
                     lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(*header)));
        erased = true;
    }
    return erased;
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key)
{
    const auto header = FindSection(section);
    if (!header)
        return false;
    const auto at = FindKey(*header, key);
    if (!at)
        return false;
    // Only the first entry of the key goes; a later entry of the same key in that section is then
    // the one reads find.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*at));
    return true;
}

// The current content for a write: a missing file is empty; a file that
// cannot be used is kept as it is, and the write fails.
std::string ContentToChange(const std::string& path)
{
    FileContent current = ReadWholeFile(path, kMaxIniFileBytes);
    if (current.status == FileContent::Status::Refused)
        throw FileProblemError(current.error, "cannot write " + current.problem + "; the file is kept as it is");
    return std::move(current.bytes);
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

void CheckSectionName(std::string_view section)
{
    // A "]" would end the header early and a line break would split it, so neither could be read
    // back as this name.
    if (section.empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos)
        throw std::invalid_argument("INI section name not storable: \"" + std::string(section) + "\"");
}

void CheckKeyName(std::string_view key)
{
    // These run on the trimmed key, so "  [x" is checked, and refused, as "[x"; a "=" would move
    // the split between key and value.
    if (key.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos || key.front() == '[' ||
        key.front() == ';')
        throw std::invalid_argument("INI key name not storable: \"" + std::string(key) + "\"");
}

void CheckValue(std::string_view value)
{
    if (HasLineBreak(value))
        throw std::invalid_argument("INI value holds a line break");
}

// One value to set, trimmed and checked to be storable.
struct Assignment {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};

Assignment CheckedAssignment(std::string_view section, std::string_view key, std::string_view value)
{
    // Trimming comes before the checks, so a name of spaces only becomes empty and is refused. The
    // views point into the caller's strings and live only as long as they do.
    const Assignment assignment{ini::Trim(section), ini::Trim(key), ini::Trim(value)};
    CheckSectionName(assignment.section);
    CheckKeyName(assignment.key);
    CheckValue(assignment.value);
    return assignment;
}

// Runs change on the current file under the writers' lock and stores the
// result when something changed.
template <typename Change>
void Modify(const std::string& path, Change change)
{
    // The lock is taken before the read, so two writers cannot both change the same old content
    // and lose one change; it is released when Modify returns, after the write.
    FileLock lock(FileLock::LockPathFor(path), FileLock::Mode::Exclusive);
    const std::string before = ContentToChange(path);
    IniDocument doc = IniDocument::Parse(before);
    change(doc);
    const std::string after = doc.Serialize();
    // Content that comes out unchanged is not written at all.
    if (after != before)
        WriteFileAtomically(path, after);
}

} // namespace

// Accepts an optional sign, then "$" or "0x"/"0X" for hexadecimal, and needs the whole trimmed
// text to be a number: "$FF" gives 255, "-$10" gives -16, "$FFFFFFFF" gives -1, "2147483648"
// fails. On failure value is left unchanged.
bool ParseIniInteger(std::string_view text, int& value)
{
    text = ini::Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("$")) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    long long magnitude = 0;
    // Out of range for long long fails here. The magnitude < 0 test refuses a second minus, which
    // from_chars accepts for a signed type, so "--5" fails.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size() || magnitude < 0)
        return false;
    // Hexadecimal spells the 32-bit pattern, so "$FFFFFFFF" is -1.
    if (base == 16 && !negative && magnitude <= 0xFFFFFFFFLL) {
        // Converting through unsigned wraps at 2^32, so "$80000000" gives INT_MIN; "$100000000" is
        // too large for this and fails at the range test below.
        value = static_cast<int>(static_cast<unsigned>(magnitude));
        return true;
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue < INT_MIN || signedValue > INT_MAX)
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

// ---- one reading --------------------------------------------------------

// The content with its sections found: where each section's lines are. As
// for the document, the first section of a name is the section (the lines
// under a later header of the same name are not seen), and the first entry
// of a key in it is the key. Only the sections asked for are looked into,
// so that a large file costs one pass to find its headers.
struct IniSnapshot::Index {
    // begin is the offset just past the header line and end the offset of the next header line, so
    // Lines never includes a header.
    struct Section {
        std::string name;
        size_t begin = 0; // the section's lines: content[begin, end)
        size_t end = 0;
    };
    std::string content;
    std::vector<Section> sections;
    // Folded name to index in sections, holding only the first section of each name.
    std::unordered_map<std::string, size_t> sectionByName;

    static Index Build(std::string content);
    const Section* FindSection(std::string_view name) const;
    std::string_view Lines(const Section& section) const;
    std::optional<std::string_view> FindValue(std::string_view section, std::string_view key) const;
};

IniSnapshot::Index IniSnapshot::Index::Build(std::string bytes)
{
    Index index;
    index.content = std::move(bytes);
    // Offsets are taken from base, the start of the stored bytes, not of this view, so they
    // include the BOM and Lines can slice content directly.
    const std::string_view content = WithoutBom(index.content);
    const char* base = index.content.data();
    std::optional<size_t> open;
    ForEachLine(content, [&](std::string_view text, std::string_view end) {
        const auto name = ini::SectionNameOf(text);
        if (!name)
            return;
        const size_t lineStart = static_cast<size_t>(text.data() - base);
        const size_t nextLine = static_cast<size_t>(end.data() - base) + end.size();
        if (open)
            index.sections[*open].end = lineStart;
        open.reset();
        // A repeated header closes the open section but opens none, so its lines belong to
        // nothing: "[A]\na=1\n[a]\na=2" gives one section "A" holding "a=1\n", and a=2 is never
        // found.
        if (index.sectionByName.emplace(ini::FoldNoCase(*name), index.sections.size()).second) {
            open = index.sections.size();
            index.sections.push_back({std::string(*name), nextLine, nextLine});
        }
    });
    // The last section runs to the end of the content.
    if (open)
        index.sections[*open].end = index.content.size();
    return index;
}

const IniSnapshot::Index::Section* IniSnapshot::Index::FindSection(std::string_view name) const
{
    // Trims and folds the name the same way Build stored it, so " a " finds "[A]".
    const auto found = sectionByName.find(ini::FoldNoCase(ini::Trim(name)));
    return found == sectionByName.end() ? nullptr : &sections[found->second];
}

std::string_view IniSnapshot::Index::Lines(const Section& section) const
{
    return std::string_view(content).substr(section.begin, section.end - section.begin);
}

std::optional<std::string_view> IniSnapshot::Index::FindValue(std::string_view section, std::string_view key) const
{
    const Section* found = FindSection(section);
    if (!found)
        return std::nullopt;
    key = ini::Trim(key);
    std::optional<std::string_view> value;
    // The lambda cannot stop the walk, so later lines are skipped once a value is found. The
    // returned view points into content, owned by the index.
    ForEachLine(Lines(*found), [&](std::string_view text, std::string_view) {
        if (value)
            return;
        const auto entry = ini::EntryOf(text);
        if (entry && ini::EqualNoCase(entry->first, key))
            value = entry->second;
    });
    return value;
}

// A refused file leaves an empty index plus problem_, and a missing file an empty index with no
// problem, so every read returns its default in both cases.
IniSnapshot IniSnapshot::Read(const std::string& path)
{
    FileContent file = ReadWholeFile(path, kMaxIniFileBytes);
    IniSnapshot snapshot;
    const bool refused = file.status == FileContent::Status::Refused;
    // The index is held as const behind a shared_ptr, so it is never changed after Build.
    snapshot.index_ = std::make_shared<const Index>(Index::Build(refused ? std::string() : std::move(file.bytes)));
    if (refused)
        snapshot.problem_ = file.problem;
    return snapshot;
}

std::string IniSnapshot::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    const auto value = index_->FindValue(section, key);
    return std::string(value ? *value : defaultValue);
}

int IniSnapshot::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const
{
    int value = 0;
    // A missing key reads as "", which ParseIniInteger refuses, so a missing and an unparsable
    // value both give defaultValue.
    if (!ParseIniInteger(ReadString(section, key, ""), value))
        return defaultValue;
    return value;
}

bool IniSnapshot::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    if (!ValueExists(section, key))
        return defaultValue;
    // A present key is true only when it parses to 1 ("1", "+1", "$1"); "yes" or "2" gives false,
    // not the default.
    return ReadInteger(section, key, 0) == 1;
}

bool IniSnapshot::SectionExists(std::string_view section) const
{
    return index_->FindSection(section) != nullptr;
}

bool IniSnapshot::ValueExists(std::string_view section, std::string_view key) const
{
    return index_->FindValue(section, key).has_value();
}

std::vector<std::string> IniSnapshot::ReadSection(std::string_view section) const
{
    std::vector<std::string> keys;
    for (auto& entry : ReadSectionValues(section))
        keys.push_back(std::move(entry.first));
    return keys;
}

std::vector<std::pair<std::string, std::string>> IniSnapshot::ReadSectionValues(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> entries;
    const Index::Section* found = index_->FindSection(section);
    if (!found)
        return entries;
    // Later duplicates of a key are hidden by the first, as for a single read.
    std::unordered_set<std::string> seen;
    ForEachLine(index_->Lines(*found), [&](std::string_view text, std::string_view) {
        const auto entry = ini::EntryOf(text);
        // Keys are compared folded, so "Port" hides a later "PORT"; the kept spelling is that of
        // the first entry.
        if (entry && seen.insert(ini::FoldNoCase(entry->first)).second)
            entries.emplace_back(std::string(entry->first), std::string(entry->second));
    });
    return entries;
}

// Names come in the order of their first header, spelled as in that header; a repeated header adds
// no name.
std::vector<std::string> IniSnapshot::ReadSections() const
{
    std::vector<std::string> names;
    names.reserve(index_->sections.size());
    for (const Index::Section& section : index_->sections)
        names.push_back(section.name);
    return names;
}

// ---- the file -----------------------------------------------------------

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

const std::string& IniFile::FileName() const
{
    return path_;
}

// Every call reads the file again, so two IniFile reads may see two versions; several values taken
// from one snapshot come from one version of the file.
IniSnapshot IniFile::Snapshot() const
{
    return IniSnapshot::Read(path_);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    return Snapshot().ReadString(section, key, defaultValue);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const
{
    return Snapshot().ReadInteger(section, key, defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    return Snapshot().ReadBool(section, key, defaultValue);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    // The checks run before Modify, so a value that is not storable throws std::invalid_argument
    // without taking the lock or touching the file.
    const Assignment assignment = CheckedAssignment(section, key, value);
    Modify(path_, [&](IniDocument& doc) { doc.SetValue(assignment.section, assignment.key, assignment.value); });
}

// The same edit as WriteString on content held in memory: no file is read or written and no lock
// is taken.
std::string WithIniValue(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view value)
{
    const Assignment assignment = CheckedAssignment(section, key, value);
    IniDocument doc = IniDocument::Parse(content);
    doc.SetValue(assignment.section, assignment.key, assignment.value);
    return doc.Serialize();
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value)
{
    // std::to_string writes plain decimal, which ParseIniInteger reads back unchanged, INT_MIN
    // included.
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    // "1" and "0" are what ReadBool reads back as true and false.
    WriteString(section, key, value ? "1" : "0");
}

bool IniFile::SectionExists(std::string_view section) const
{
    return Snapshot().SectionExists(section);
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const
{
    return Snapshot().ValueExists(section, key);
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const
{
    return Snapshot().ReadSection(section);
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(std::string_view section) const
{
    return Snapshot().ReadSectionValues(section);
}

std::vector<std::string> IniFile::ReadSections() const
{
    return Snapshot().ReadSections();
}

void IniFile::EraseSection(std::string_view section)
{
    section = ini::Trim(section);
    if (!SectionExists(section))
        return; // nothing to do, and no lock file created for a read-only file
    // Modify reads again under the lock; if the section is gone by then, the content does not
    // change and nothing is written.
    Modify(path_, [&](IniDocument& doc) { doc.EraseSection(section); });
}

void IniFile::DeleteKey(std::string_view section, std::string_view key)
{
    section = ini::Trim(section);
    key = ini::Trim(key);
    // As in EraseSection, a key that disappears before the lock is taken leaves the content
    // unchanged, and Modify then writes nothing.
    if (!ValueExists(section, key))
        return;
    Modify(path_, [&](IniDocument& doc) { doc.DeleteKey(section, key); });
}

} // namespace krt
