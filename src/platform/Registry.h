#pragma once
// The registry of the installation: one text file, Registry.ini in the
// application directory, with a section per key path and typed values.
//
// Key paths are backslash-separated ("Software\QWB\QzSys\QzAutoRdr\20051113\FormInfo");
// empty components and surrounding backslashes do not count, and paths and
// value names compare without regard to case. Value names are names, not
// paths: "\KrtAutoRead\LogFileName" is one value. Names and data are escaped
// in the file ("%XX"), so any byte sequence round-trips.
//
// Every write takes the exclusive lock of "Registry.ini.lock", re-reads the
// file, changes it and replaces it atomically; reads take the shared lock.
// Two processes writing at once therefore never lose each other's values.
// Lines that do not parse (a damaged or foreign file) are skipped on read and
// dropped by the next write. A file that cannot be used at all (not a regular
// file, over kMaxIniFileBytes, no permission) reads as an empty registry and
// is never replaced: writes throw std::system_error and leave it as it is.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krt {

class Registry {
public:
    enum class ValueType { String, Integer, Binary };

    explicit Registry(std::string filePath);
    // Registry.ini in the application directory.
    static Registry ForApplication();

    const std::string& FileName() const { return path_; }
    // "<path>: <reason>" when the file exists but cannot be used; empty
    // when it is missing or sound.
    std::string Problem() const;

    // Writers create the key (and so its parents) when missing. They throw
    // std::system_error when the file cannot be written and
    // std::invalid_argument for an empty key path or value name.
    void WriteString(std::string_view key, std::string_view name, std::string_view value);
    void WriteInteger(std::string_view key, std::string_view name, std::int32_t value);
    void WriteBinary(std::string_view key, std::string_view name, const std::vector<std::uint8_t>& value);
    void CreateKey(std::string_view key);

    // A value of another type reads as absent.
    std::optional<std::string> ReadString(std::string_view key, std::string_view name) const;
    std::optional<std::int32_t> ReadInteger(std::string_view key, std::string_view name) const;
    std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view key, std::string_view name) const;

    std::optional<ValueType> ValueTypeOf(std::string_view key, std::string_view name) const;
    bool ValueExists(std::string_view key, std::string_view name) const;
    // A key exists when it was created or holds values or sub-keys.
    bool KeyExists(std::string_view key) const;

    // Both return whether something was deleted; a missing key or value is no error.
    bool DeleteValue(std::string_view key, std::string_view name);
    bool DeleteKey(std::string_view key); // with everything below it

    std::vector<std::string> SubKeys(std::string_view key) const; // names of the direct children
    std::vector<std::string> ValueNames(std::string_view key) const;

private:
    std::string path_;
};

} // namespace krt
