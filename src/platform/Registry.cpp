/*
 * Keeps a tree of named keys holding string, 32-bit integer and byte-string values in one text
 * file. Each key is a bracketed section named by its escaped backslash path, and each value is a
 * line "name=tag:data". Every public call reads the file afresh: reads parse it under a shared
 * lock when one can be taken. Each write goes through Modify, which holds an exclusive lock while
 * it reads, parses, applies one change and writes the serialized text back by atomic replacement
 * when the text differs. Key paths and value names compare with ini::EqualNoCase, and keys between
 * a stored key and the root exist without being stored.
 */
#include "platform/Registry.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/AppPaths.h"
#include "platform/DurableFile.h"
#include "platform/FileLock.h"
#include "platform/IniText.h"

namespace krt {
namespace {

using Data = std::variant<std::string, std::int32_t, std::vector<std::uint8_t>>;

// ValueTypeOf casts the index of data (string 0, integer 1, binary 2) straight to
// Registry::ValueType, so the order of Data's alternatives must match that enum.
struct RegValue {
    std::string name;
    Data data;
};

struct RegKey {
    std::string path; // normalised: components joined by single backslashes
    std::vector<RegValue> values;
};

// "sz:" marks escaped text, "dword:" a decimal int32, and "hex:" two lowercase digits per byte.
// Data with no known tag is dropped when read.
constexpr std::string_view kStringTag = "sz:";
constexpr std::string_view kIntegerTag = "dword:";
constexpr std::string_view kBinaryTag = "hex:";
constexpr char kHexDigits[] = "0123456789abcdef";

// ---- escaping -------------------------------------------------------------

bool NeedsEscape(unsigned char c, bool atEdge)
{
    // A blank is escaped only as the first or last character, so " a b " becomes "%20a b%20".
    // Backslash is not in the list.
    return c < 0x20 || c == 0x7f || c == '%' || c == '=' || c == '[' || c == ']' || c == ';' || (atEdge && c == ' ');
}

// Characters that the line grammar would read differently (line breaks,
// "=", brackets, a leading ";", blanks that trimming would eat) become %XX.
std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Example: "x=1" gives "x%3d1".
        if (NeedsEscape(c, i == 0 || i + 1 == text.size())) {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' needs two more characters, so "%4" or "%zz" makes the whole text unreadable and
        // the caller drops that line or section.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // HexValue accepts either case, so "%3D" and "%3d" both give '='.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// ---- key paths ------------------------------------------------------------

std::string NormalizeKeyPath(std::string_view key)
{
    std::string path;
    size_t start = 0;
    // Splits at every backslash and drops empty components: "\A\\B\" gives "A\B", while "" or "\"
    // gives "", which callers treat as the root.
    while (start <= key.size()) {
        size_t stop = key.find('\\', start);
        if (stop == std::string_view::npos)
            stop = key.size();
        if (stop > start) {
            if (!path.empty())
                path += '\\';
            path.append(key.substr(start, stop - start));
        }
        start = stop + 1;
    }
    return path;
}

std::string EscapeKeyPath(std::string_view path)
{
    std::string out;
    size_t start = 0;
    for (;;) {
        // Each component is escaped on its own, so the edge-blank rule applies at both ends of
        // every component and the separating backslashes stay as they are.
        const size_t stop = path.find('\\', start);
        out += Escape(path.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
        if (stop == std::string_view::npos)
            return out;
        out += '\\';
        start = stop + 1;
    }
}

// The part of path below ancestor: "A\B\C" below "a" is "B\C".
std::optional<std::string_view> RelativeTo(std::string_view path, std::string_view ancestor)
{
    // An empty ancestor is the root, so every key lies below it.
    if (ancestor.empty())
        return path;
    // A key is not below itself: "A" below "a" and "AB" below "A" both give nullopt, because the
    // prefix must be followed by a backslash and at least one more character.
    if (path.size() <= ancestor.size() + 1 || path[ancestor.size()] != '\\' ||
        !ini::EqualNoCase(path.substr(0, ancestor.size()), ancestor))
        return std::nullopt;
    return path.substr(ancestor.size() + 1);
}

// ---- values ---------------------------------------------------------------

std::string EncodeData(const Data& data)
{
    // Examples: -5 gives "dword:-5", the bytes 0x0A 0xFF give "hex:0aff", and an empty byte string
    // gives "hex:".
    if (const auto* text = std::get_if<std::string>(&data))
        return std::string(kStringTag) + Escape(*text);
    if (const auto* number = std::get_if<std::int32_t>(&data))
        return std::string(kIntegerTag) + std::to_string(*number);
    std::string out(kBinaryTag);
    for (const std::uint8_t byte : std::get<std::vector<std::uint8_t>>(data)) {
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xf];
    }
    return out;
}

std::optional<Data> DecodeData(std::string_view text)
{
    if (text.starts_with(kStringTag)) {
        auto value = Unescape(text.substr(kStringTag.size()));
        return value ? std::optional<Data>(std::move(*value)) : std::nullopt;
    }
    if (text.starts_with(kIntegerTag)) {
        text.remove_prefix(kIntegerTag.size());
        std::int32_t number = 0;
        // The whole rest must be a number in int32 range, so "dword:", "dword:+5", "dword:7x" and
        // "dword:3000000000" all fail.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return Data(number);
    }
    if (text.starts_with(kBinaryTag)) {
        text.remove_prefix(kBinaryTag.size());
        // An odd number of digits cannot form whole bytes, so it is rejected.
        if (text.size() % 2 != 0)
            return std::nullopt;
        std::vector<std::uint8_t> bytes;
        for (size_t i = 0; i < text.size(); i += 2) {
            const int high = HexValue(text[i]);
            const int low = HexValue(text[i + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        return Data(std::move(bytes));
    }
    return std::nullopt;
}

// ---- the whole store ------------------------------------------------------

class RegistryData {
public:
    static RegistryData Parse(std::string_view content);
    std::string Serialize() const;

    const RegKey* Find(std::string_view path) const;
    RegKey* Find(std::string_view path);
    RegKey& Ensure(const std::string& path);
    std::optional<size_t> KeyIndexFor(std::string_view escapedPath);
    bool HasDescendants(std::string_view path) const;
    bool EraseTree(std::string_view path);
    const std::vector<RegKey>& Keys() const { return keys_; }

private:
    std::vector<RegKey> keys_;
};

template <typename Key>
auto FindValue(Key& key, std::string_view name) -> decltype(&key.values.front())
{
    for (auto& value : key.values)
        if (ini::EqualNoCase(value.name, name))
            return &value;
    return nullptr;
}

// Skips lines before the first section, entries under a section whose path cannot be unescaped or
// normalises to nothing, and lines that are neither sections nor entries. Two sections with the
// same path in any case feed one key, since KeyIndexFor goes through Ensure.
RegistryData RegistryData::Parse(std::string_view content)
{
    RegistryData data;
    std::optional<size_t> current; // an index: adding keys moves them in memory
    size_t start = 0;
    while (start < content.size()) {
        // Splits at each CR or LF, so a CRLF ending yields an extra empty piece between the two,
        // which goes through the same checks as any line.
        size_t stop = content.find_first_of("\r\n", start);
        if (stop == std::string_view::npos)
            stop = content.size();
        const std::string_view line = content.substr(start, stop - start);
        start = stop + 1;
        if (const auto section = ini::SectionNameOf(line)) {
            current = data.KeyIndexFor(*section);
            continue;
        }
        const auto entry = ini::EntryOf(line);
        if (!current || !entry)
            continue;
        auto name = Unescape(entry->first);
        auto value = DecodeData(entry->second);
        RegKey& key = data.keys_[*current];
        // The first of two equal names counts; damaged lines are skipped.
        if (name && value && !FindValue(key, *name))
            key.values.push_back({std::move(*name), std::move(*value)});
    }
    return data;
}

std::optional<size_t> RegistryData::KeyIndexFor(std::string_view escapedPath)
{
    // Example: a section "\A\\B" gives the key "A\B", while "\" gives no key, so its entries are
    // skipped.
    const auto path = Unescape(escapedPath);
    if (!path || NormalizeKeyPath(*path).empty())
        return std::nullopt;
    const RegKey& key = Ensure(NormalizeKeyPath(*path));
    // Ensure returns an element of keys_, so its distance from data() is its index.
    return static_cast<size_t>(&key - keys_.data());
}

std::string RegistryData::Serialize() const
{
    std::string out = "; Registry of the Quorzan KRT Auto Reader. Names and data are %XX-escaped.\n";
    // Keys are written in stored order, each after a blank line. A key without values still gets
    // its section, so CreateKey leaves a visible empty key.
    for (const RegKey& key : keys_) {
        out += "\n[" + EscapeKeyPath(key.path) + "]\n";
        for (const RegValue& value : key.values)
            out += Escape(value.name) + "=" + EncodeData(value.data) + "\n";
    }
    return out;
}

const RegKey* RegistryData::Find(std::string_view path) const
{
    for (const RegKey& key : keys_)
        if (ini::EqualNoCase(key.path, path))
            return &key;
    return nullptr;
}

RegKey* RegistryData::Find(std::string_view path)
{
    // The const overload does the search; casting const away is allowed here because this overload
    // runs only on a non-const object.
    return const_cast<RegKey*>(std::as_const(*this).Find(path));
}

RegKey& RegistryData::Ensure(const std::string& path)
{
    // An existing key keeps the spelling it was first stored with. A new key is appended, which
    // may move every RegKey in memory.
    if (RegKey* key = Find(path))
        return *key;
    keys_.push_back({path, {}});
    return keys_.back();
}

bool RegistryData::HasDescendants(std::string_view path) const
{
    // True when any stored key lies strictly below path; KeyExists uses this to see implied keys
    // such as "A" when only "A\B" is stored.
    return std::any_of(keys_.begin(), keys_.end(),
                       [&](const RegKey& key) { return RelativeTo(key.path, path).has_value(); });
}

bool RegistryData::EraseTree(std::string_view path)
{
    // Removes the key and everything below it, and returns false when neither was stored.
    const auto removed = std::erase_if(keys_, [&](const RegKey& key) {
        return ini::EqualNoCase(key.path, path) || RelativeTo(key.path, path).has_value();
    });
    return removed > 0;
}

// ---- file access ----------------------------------------------------------

// A file that cannot be used reads as an empty registry.
RegistryData LoadUnlocked(const std::string& path)
{
    return RegistryData::Parse(ReadWholeFile(path, kMaxIniFileBytes).bytes);
}

// The current content for a write: a missing file is empty; a file that
// cannot be used is kept for its owner to look at, and the write fails.
std::string ContentToChange(const std::string& path)
{
    FileContent current = ReadWholeFile(path, kMaxIniFileBytes);
    // Only a Refused status throws; any other status passes its bytes on.
    if (current.status == FileContent::Status::Refused)
        throw FileProblemError(current.error,
                               "cannot write the registry " + current.problem + "; the file is kept as it is");
    return std::move(current.bytes);
}

RegistryData LoadShared(const std::string& path)
{
    // Writers replace the file by rename, so a reader that cannot create the
    // lock file (a read-only directory) still sees a whole file.
    std::optional<FileLock> lock;
    try {
        // The optional holds the lock until the function returns, which covers the read. When the
        // lock cannot be made, the file is read without one.
        lock.emplace(FileLock::LockPathFor(path), FileLock::Mode::Shared);
    } catch (const std::system_error&) {}
    return LoadUnlocked(path);
}

template <typename Change>
auto Modify(const std::string& path, Change change)
{
    // The exclusive lock is held across read, change and write, so two writers cannot lose each
    // other's change.
    FileLock lock(FileLock::LockPathFor(path), FileLock::Mode::Exclusive);
    const std::string before = ContentToChange(path);
    RegistryData data = RegistryData::Parse(before);
    const auto result = change(data);
    const std::string after = data.Serialize();
    // Whole texts are compared, so an unchanged store writes nothing only if the file was already
    // in serialized form. Otherwise any Modify rewrites the file in that form, dropping skipped
    // lines and merging duplicate sections.
    if (after != before)
        WriteFileAtomically(path, after);
    return result;
}

std::string CheckedKeyPath(std::string_view key)
{
    // A path that normalises to nothing ("" or "\", the root) can neither hold values nor be
    // created.
    std::string path = NormalizeKeyPath(key);
    if (path.empty())
        throw std::invalid_argument("registry key path is empty");
    return path;
}

void WriteValue(const std::string& file, std::string_view key, std::string_view name, Data data)
{
    const std::string path = CheckedKeyPath(key);
    if (name.empty())
        throw std::invalid_argument("registry value name is empty");
    // The arguments are checked before the lock is taken, so bad arguments never touch the file.
    // An existing value keeps its stored name spelling and may change type, for example from a
    // string to an integer.
    Modify(file, [&](RegistryData& store) {
        RegKey& target = store.Ensure(path);
        if (RegValue* existing = FindValue(target, name))
            existing->data = std::move(data);
        else
            target.values.push_back({std::string(name), std::move(data)});
        return true;
    });
}

template <typename T>
std::optional<T> ReadTyped(const std::string& file, std::string_view key, std::string_view name)
{
    const RegistryData store = LoadShared(file);
    const RegKey* found = store.Find(NormalizeKeyPath(key));
    const RegValue* value = found ? FindValue(*found, name) : nullptr;
    // A value of another type reads as nullopt, just as a missing one does. An empty key path
    // never matches, because no stored key is empty.
    if (!value || !std::holds_alternative<T>(value->data))
        return std::nullopt;
    return std::get<T>(value->data);
}

} // namespace

Registry::Registry(std::string filePath) : path_(std::move(filePath)) {}

std::string Registry::Problem() const
{
    return UnreadableFileProblem(path_, kMaxIniFileBytes);
}

Registry Registry::ForApplication()
{
    return Registry(ApplicationDirectory() + "Registry.ini");
}

void Registry::WriteString(std::string_view key, std::string_view name, std::string_view value)
{
    WriteValue(path_, key, name, Data(std::string(value)));
}

void Registry::WriteInteger(std::string_view key, std::string_view name, std::int32_t value)
{
    WriteValue(path_, key, name, Data(value));
}

void Registry::WriteBinary(std::string_view key, std::string_view name, const std::vector<std::uint8_t>& value)
{
    WriteValue(path_, key, name, Data(value));
}

void Registry::CreateKey(std::string_view key)
{
    const std::string path = CheckedKeyPath(key);
    Modify(path_, [&](RegistryData& store) {
        store.Ensure(path);
        return true;
    });
}

std::optional<std::string> Registry::ReadString(std::string_view key, std::string_view name) const
{
    return ReadTyped<std::string>(path_, key, name);
}

std::optional<std::int32_t> Registry::ReadInteger(std::string_view key, std::string_view name) const
{
    return ReadTyped<std::int32_t>(path_, key, name);
}

std::optional<std::vector<std::uint8_t>> Registry::ReadBinary(std::string_view key, std::string_view name) const
{
    return ReadTyped<std::vector<std::uint8_t>>(path_, key, name);
}

std::optional<Registry::ValueType> Registry::ValueTypeOf(std::string_view key, std::string_view name) const
{
    const RegistryData store = LoadShared(path_);
    const RegKey* found = store.Find(NormalizeKeyPath(key));
    const RegValue* value = found ? FindValue(*found, name) : nullptr;
    if (!value)
        return std::nullopt;
    return static_cast<ValueType>(value->data.index());
}

bool Registry::ValueExists(std::string_view key, std::string_view name) const
{
    return ValueTypeOf(key, name).has_value();
}

bool Registry::KeyExists(std::string_view key) const
{
    const std::string path = NormalizeKeyPath(key);
    if (path.empty())
        return true; // the root always exists
    const RegistryData store = LoadShared(path_);
    // A key exists when it is stored or when some stored key lies below it, so with only "A\B\C"
    // stored, both "A" and "A\B" exist.
    return store.Find(path) || store.HasDescendants(path);
}

bool Registry::DeleteValue(std::string_view key, std::string_view name)
{
    const std::string path = NormalizeKeyPath(key);
    // The check under the shared lock avoids the exclusive lock and the write when there is
    // nothing to delete. Modify looks again because another process may have changed the file in
    // between.
    if (path.empty() || !ValueExists(path, name))
        return false;
    return Modify(path_, [&](RegistryData& store) {
        RegKey* found = store.Find(path);
        if (!found)
            return false;
        // Parse and WriteValue keep one value per name, so at most one value is removed here.
        return std::erase_if(found->values, [&](const RegValue& v) { return ini::EqualNoCase(v.name, name); }) > 0;
    });
}

bool Registry::DeleteKey(std::string_view key)
{
    const std::string path = NormalizeKeyPath(key);
    // KeyExists also counts implied keys, so deleting "A" when only "A\B" is stored still removes
    // "A\B".
    if (path.empty() || !KeyExists(path))
        return false; // the root is never deleted as a whole
    return Modify(path_, [&](RegistryData& store) { return store.EraseTree(path); });
}

std::vector<std::string> Registry::SubKeys(std::string_view key) const
{
    const std::string path = NormalizeKeyPath(key);
    const RegistryData store = LoadShared(path_);
    std::vector<std::string> children;
    for (const RegKey& candidate : store.Keys()) {
        const auto below = RelativeTo(candidate.path, path);
        if (!below)
            continue;
        // Only the first component below key is taken, deduplicated without regard to case, in
        // order of first appearance. With "A\B\C", "A\b" and "A\D" stored, SubKeys("A") gives "B"
        // and "D"; an empty key lists the top-level names.
        const std::string child(below->substr(0, below->find('\\')));
        const bool seen = std::any_of(children.begin(), children.end(),
                                      [&](const std::string& c) { return ini::EqualNoCase(c, child); });
        if (!seen)
            children.push_back(child);
    }
    return children;
}

std::vector<std::string> Registry::ValueNames(std::string_view key) const
{
    const RegistryData store = LoadShared(path_);
    std::vector<std::string> names;
    // Names come in stored order and spelling; a key that is missing or only implied gives an
    // empty list.
    if (const RegKey* found = store.Find(NormalizeKeyPath(key)))
        for (const RegValue& value : found->values)
            names.push_back(value.name);
    return names;
}

} // namespace krt
