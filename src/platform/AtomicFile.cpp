/*
 * Reads whole files and replaces them atomically. WriteFileAtomically resolves a link target,
 * writes a uniquely named temporary file beside it, then syncs and closes it and renames it over
 * the target, and finally syncs the directory. Any failure between creating the temporary file and
 * the rename unlinks it and rethrows.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/UniqueFd.h"

namespace krt {
namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// "a.ini" gives ".", "/a.ini" gives "/", and "/etc/x/a.ini" gives "/etc/x".
std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A symbolic link is followed so that the link itself stays in place.
std::string ResolveTarget(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    // realpath resolves every link in a chain, so the rename lands on the final file.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return path; // a dangling link: the rename below replaces it
    return resolved;
}

void WriteAll(int fd, std::string_view content, const std::string& path)
{
    while (!content.empty()) {
        // write may accept only part of the buffer. The loop advances past what was taken and
        // retries after a signal.
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, "cannot write " + path);
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
}

// Opens a fresh temporary file beside the target. O_EXCL with an explicit
// mode (instead of mkstemp's fixed 0600) lets the umask decide the
// permissions of a new file, as for any ordinary file creation.
UniqueFd CreateTemporaryBeside(const std::string& target, std::string& tempPath)
{
    // The counter is shared across threads and combined with the pid, giving names such as
    // "a.ini.tmp1234-0".
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // O_EXCL makes creation fail on an existing name instead of reusing it, and O_NOFOLLOW
        // refuses a link planted under that name.
        UniqueFd fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd)
            return fd;
        // Only a name clash moves on to the next candidate; any other error ends the attempts.
        if (errno != EEXIST)
            ThrowErrno(errno, "cannot create " + tempPath);
    }
    ThrowErrno(EEXIST, "cannot create a temporary file beside " + target);
}

void SyncDirectory(const std::string& directory)
{
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.Get()); // best effort: some file systems refuse a directory fsync
}

} // namespace

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        // A zero-byte read is end of file. A partial read just continues the loop.
        if (got == 0)
            return content;
        content.append(buffer, static_cast<size_t>(got));
    }
}

void WriteFileAtomically(const std::string& path, std::string_view content)
{
    const std::string target = ResolveTarget(path);
    std::string tempPath;
    UniqueFd fd = CreateTemporaryBeside(target, tempPath);
    try {
        struct stat existing {};
        if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
            ::fchmod(fd.Get(), existing.st_mode & 07777);
        WriteAll(fd.Get(), content, tempPath);
        if (::fsync(fd.Get()) != 0)
            ThrowErrno(errno, "cannot sync " + tempPath);
        // close is checked because some file systems report write errors only at close. Release
        // hands over the descriptor so that it is not closed a second time.
        if (::close(fd.Release()) != 0)
            ThrowErrno(errno, "cannot close " + tempPath);
        // rename within one directory replaces the target atomically, so readers see either the
        // old file or the new one.
        if (::rename(tempPath.c_str(), target.c_str()) != 0)
            ThrowErrno(errno, "cannot replace " + target);
    } catch (...) {
        ::unlink(tempPath.c_str());
        throw;
    }
    // This runs outside the try because after the rename the temporary name no longer exists and
    // there is nothing left to unlink.
    SyncDirectory(DirectoryOf(target));
}

} // namespace krt
