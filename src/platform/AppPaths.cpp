#include "platform/AppPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/UniqueFd.h"

namespace krt {
namespace {

std::mutex overrideMutex;
std::string applicationOverride;

std::string Absolute(const std::string& path)
{
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

[[noreturn]] void ThrowErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string WithTrailingSlash(std::string directory)
{
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return directory;
}

std::string ExecutableDirectory()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return WithTrailingSlash(Absolute("."));
    return WithTrailingSlash(executable.parent_path().string());
}

void SetApplicationDirectory(const std::string& directory)
{
    std::lock_guard guard(overrideMutex);
    applicationOverride = directory.empty() ? std::string() : WithTrailingSlash(Absolute(directory));
}

std::string ApplicationDirectory()
{
    {
        std::lock_guard guard(overrideMutex);
        if (!applicationOverride.empty())
            return applicationOverride;
    }
    const std::string home = Environment("KRTAR_HOME");
    if (!home.empty())
        return WithTrailingSlash(Absolute(home));
    return ExecutableDirectory();
}

void EnsurePrivateDirectory(const std::string& directory)
{
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowErrno(errno, "cannot create directory " + directory);
    // Check what is there through a descriptor, so that the directory
    // checked is the directory repaired, even if the name is swapped meanwhile.
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        ThrowErrno(errno == ELOOP ? EPERM : errno, "runtime directory is not a plain directory: " + directory);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        ThrowErrno(errno, "cannot examine " + directory);
    if (st.st_uid != ::geteuid())
        ThrowErrno(EPERM, "runtime directory belongs to another user: " + directory);
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.Get(), 0700) != 0)
        ThrowErrno(errno, "cannot restrict permissions of " + directory);
}

std::string RuntimeDirectory()
{
    std::string directory = Environment("KRTAR_RUNTIME_DIR");
    if (directory.empty()) {
        const std::string xdg = Environment("XDG_RUNTIME_DIR");
        directory = !xdg.empty() && IsDirectory(xdg) ? WithTrailingSlash(xdg) + "quorzan"
                                                     : "/tmp/quorzan-" + std::to_string(::geteuid());
    }
    directory = Absolute(directory);
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    EnsurePrivateDirectory(directory);
    return WithTrailingSlash(directory);
}

} // namespace krt
