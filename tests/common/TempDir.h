#pragma once
// A scratch directory for one test, removed with everything in it at the end.
#include <filesystem>
#include <string>
#include <vector>

namespace krt::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& content);
// The names in a directory, sorted, hidden ones included.
std::vector<std::string> EntryNames(const std::filesystem::path& dir);

} // namespace krt::testing
