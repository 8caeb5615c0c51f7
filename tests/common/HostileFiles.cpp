/*
 * Builds the list of hostile files that tests put where a program expects one of its own files,
 * plus helpers that describe them. Each entry pairs a maker, which creates the thing at a path and
 * throws std::runtime_error when a system call fails, with a reason function that gives the text a
 * capped reader is expected to report. Linked wraps an entry so that its maker builds the real
 * thing at the path plus ".target" and puts a symbolic link at the path. Fingerprint and CapText
 * turn a path's state and a cap size into text for comparisons.
 */
#include "common/HostileFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace krt::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = std::size_t{1024} * 1024;
// 200 MiB is 209715200 bytes, and TooLarge prints that exact count.
constexpr std::size_t kHugeBytes = 200 * kMiB;

void MakeFifo(const fs::path& at)
{
    if (::mkfifo(at.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + at.string());
}

void MakeHuge(const fs::path& at)
{
    const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kHugeBytes)) != 0)
        throw std::runtime_error("cannot make the large file " + at.string());
    ::close(fd);
}

// The cap is ignored: a FIFO, directory or device is refused for its kind whatever the cap is.
std::function<std::string(std::size_t)> NotRegular(const std::string& kind)
{
    return [kind](std::size_t) { return "not a regular file (" + kind + "), not read"; };
}

std::string TooLarge(std::size_t capBytes)
{
    // For a cap of 64 MiB this gives "larger than 64 MiB (209715200 bytes), not read".
    return "larger than " + CapText(capBytes) + " (" + std::to_string(kHugeBytes) + " bytes), not read";
}

// The same thing made beside at and reached through a link at at.
HostileFile Linked(const HostileFile& target)
{
    // Only the maker is captured by the new lambda; reason and large are copied unchanged, so a
    // link is expected to be refused with its target's own text.
    auto make = target.make;
    return {"symbolic link to " + target.kind,
            [make](const fs::path& at) {
                const fs::path real = at.string() + ".target";
                make(real);
                fs::create_symlink(real, at);
            },
            target.reason, target.large};
}

} // namespace

std::string Fingerprint(const fs::path& path)
{
    struct stat entry {};
    struct stat target {};
    // lstat looks at the entry itself, so a dangling link still counts as present; the later stat
    // follows links and is left out of the print when it fails.
    if (::lstat(path.c_str(), &entry) != 0)
        return "missing";
    std::string print = "entry " + std::to_string(entry.st_mode & S_IFMT);
    if (S_ISLNK(entry.st_mode))
        print += " -> " + fs::read_symlink(path).string();
    if (::stat(path.c_str(), &target) == 0)
        print += ", target " + std::to_string(target.st_mode & S_IFMT) + " of " + std::to_string(target.st_size);
    return print;
}

std::string CapText(std::size_t capBytes)
{
    // 67108864 gives "64 MiB", while 1000 gives "1000 bytes".
    if (capBytes % kMiB == 0)
        return std::to_string(capBytes / kMiB) + " MiB";
    return std::to_string(capBytes) + " bytes";
}

std::vector<HostileFile> HostileFiles()
{
    const HostileFile fifo{"a FIFO", MakeFifo, NotRegular("a FIFO")};
    const HostileFile directory{"a directory", [](const fs::path& at) { fs::create_directory(at); },
                                NotRegular("a directory")};
    const HostileFile huge{"a 200 MiB file", MakeHuge, TooLarge, true};
    const HostileFile zero{"/dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
                           NotRegular("a character device")};
    // Each kind except /dev/zero is followed by a link to it; /dev/zero is already made as a link
    // to the device.
    return {fifo, Linked(fifo), zero, directory, Linked(directory), huge, Linked(huge)};
}

} // namespace krt::testing
