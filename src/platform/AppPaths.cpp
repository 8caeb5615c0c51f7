/*
 * Works out the program's directories from environment variables, the executable's location and
 * build-time defaults, and returns each one absolute and ending in a slash. ApplicationDirectory
 * prefers an override held under a mutex, then KRTAR_HOME, then the XDG data default.
 * FindReadOnlyFile looks in the application directory first and then through the installed data
 * directories. RuntimeDirectory picks a per-user directory and passes it to
 * EnsurePrivateDirectory, which creates it, or checks its ownership and mode through an open
 * descriptor, before the path is returned.
 */
#include "platform/AppPaths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/UniqueFd.h"

#ifndef KRT_INSTALLED_DATA_DIR
// These are build-time defaults that can be replaced by defining the macros when compiling.
#define KRT_INSTALLED_DATA_DIR "/usr/local/share/krtar"
#endif
#ifndef KRT_DATA_DIR_FROM_PROGRAM_DIR
#define KRT_DATA_DIR_FROM_PROGRAM_DIR "../share/krtar"
#endif

namespace krt {
namespace {

// Guards applicationOverride, which SetApplicationDirectory writes and
// ExplicitApplicationDirectory reads, possibly from different threads.
std::mutex overrideMutex;
std::string applicationOverride;

std::string Absolute(const std::string& path)
{
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    // lexically_normal folds "." and ".." without touching the disk. On failure the text is
    // returned unchanged and may still be relative.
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

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string HomeDirectory()
{
    const std::string home = Environment("HOME");
    if (!home.empty())
        return home;
    // getpwuid_r stores the entry's strings in caller storage of this fixed size. If the call
    // fails or finds no entry, the root directory is returned.
    std::string buffer(16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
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
    // On Linux, /proc/self/exe is a link to the running executable. When it cannot be read, the
    // current directory is used instead.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return WithTrailingSlash(Absolute("."));
    return WithTrailingSlash(executable.parent_path().string());
}

void SetApplicationDirectory(const std::string& directory)
{
    std::lock_guard guard(overrideMutex);
    // The override is stored absolute, so a later change of working directory does not move it.
    applicationOverride = directory.empty() ? std::string() : WithTrailingSlash(Absolute(directory));
}

std::string ExplicitApplicationDirectory()
{
    {
        std::lock_guard guard(overrideMutex);
        if (!applicationOverride.empty())
            return applicationOverride;
    }
    const std::string home = Environment("KRTAR_HOME");
    return home.empty() ? std::string() : WithTrailingSlash(Absolute(home));
}

std::string DefaultApplicationDirectory()
{
    // A relative XDG_DATA_HOME is invalid and ignored.
    const std::string dataHome = Environment("XDG_DATA_HOME");
    // With HOME=/home/u and no XDG_DATA_HOME this gives /home/u/.local/share, and the result is
    // /home/u/.local/share/krtar/.
    const std::string base = dataHome.starts_with('/') ? dataHome : WithTrailingSlash(HomeDirectory()) + ".local/share";
    return WithTrailingSlash(Absolute(WithTrailingSlash(base) + "krtar"));
}

std::string ApplicationDirectory()
{
    const std::string explicitDirectory = ExplicitApplicationDirectory();
    return explicitDirectory.empty() ? DefaultApplicationDirectory() : explicitDirectory;
}

std::vector<std::string> InstalledDataDirectories()
{
    const std::string chosen = Environment("KRTAR_DATA_DIR");
    if (!chosen.empty())
        return {WithTrailingSlash(Absolute(chosen))};
    // For an executable in /usr/local/bin, the first entry normalizes to /usr/local/share/krtar/,
    // the same as the default install directory, so only one entry remains.
    std::vector<std::string> directories{
        WithTrailingSlash(Absolute(ExecutableDirectory() + KRT_DATA_DIR_FROM_PROGRAM_DIR)),
        WithTrailingSlash(Absolute(KRT_INSTALLED_DATA_DIR))};
    if (directories[0] == directories[1])
        directories.pop_back();
    return directories;
}

std::string FindInstalledDataFile(const std::string& relativePath)
{
    for (const std::string& directory : InstalledDataDirectories()) {
        if (IsRegularFile(directory + relativePath))
            return directory + relativePath;
    }
    return {};
}

std::string FindReadOnlyFile(const std::string& relativePath)
{
    const std::string own = ApplicationDirectory() + relativePath;
    if (IsRegularFile(own))
        return own;
    const std::string installed = FindInstalledDataFile(relativePath);
    return installed.empty() ? own : installed;
}

void EnsurePrivateDirectory(const std::string& directory)
{
    // mkdir's mode is reduced by the umask, and an existing directory keeps whatever mode it has,
    // so the mode is checked below in both cases.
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
    // The mask also covers the setuid, setgid and sticky bits, so any of them also triggers the
    // reset to exactly 0700.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.Get(), 0700) != 0)
        ThrowErrno(errno, "cannot restrict permissions of " + directory);
}

std::string RuntimeDirectory()
{
    std::string directory = Environment("KRTAR_RUNTIME_DIR");
    if (directory.empty()) {
        const std::string xdg = Environment("XDG_RUNTIME_DIR");
        // For uid 1000 without a usable XDG_RUNTIME_DIR this is /tmp/quorzan-1000. XDG_RUNTIME_DIR
        // counts only when it names an existing directory.
        directory = !xdg.empty() && IsDirectory(xdg) ? WithTrailingSlash(xdg) + "quorzan"
                                                     : "/tmp/quorzan-" + std::to_string(::geteuid());
    }
    directory = Absolute(directory);
    // Trailing slashes are removed so that O_NOFOLLOW applies to the last component, because a
    // path ending in "/" is resolved through a link. The size check keeps "/" itself.
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    EnsurePrivateDirectory(directory);
    return WithTrailingSlash(directory);
}

} // namespace krt
