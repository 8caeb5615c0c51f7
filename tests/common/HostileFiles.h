#pragma once
// Things found where a program expects one of its files: a FIFO (an open for
// reading would wait for a writer), /dev/zero (endless), a directory, a file
// far over any size cap, and a symbolic link to each.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace krt::testing {

struct HostileFile {
    std::string kind;
    // Makes it at the path given (the target of a link goes beside it).
    std::function<void(const std::filesystem::path& at)> make;
    // The reason a read under a cap of capBytes gives for it.
    std::function<std::string(std::size_t capBytes)> reason;
    // Only its size makes it hostile (200 MiB): over the caps of INI files
    // and translation tables, not over that of download files.
    bool large = false;
};

// Every kind, the symbolic links included. The large file is sparse, so it
// costs no disk space.
std::vector<HostileFile> HostileFiles();

// What is at path, to tell that nothing replaced it: the kind of the entry,
// a link's target, the kind and size of what it leads to.
std::string Fingerprint(const std::filesystem::path& path);

// capBytes as the readers write it ("64 MiB").
std::string CapText(std::size_t capBytes);

} // namespace krt::testing
