/*
 * Opens lock files and holds flock locks on them: OpenLockFile opens or creates the file
 * read-write and refuses a symbolic link as the last path component (O_NOFOLLOW), and the FileLock
 * constructor locks that descriptor, so the lock lasts while the object owns fd_.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace krt {

UniqueFd OpenLockFile(const std::string& lockPath)
{
    UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "cannot open lock file " + lockPath);
    return fd;
}

FileLock::FileLock(const std::string& lockPath, Mode mode) : fd_(OpenLockFile(lockPath))
{
    const int operation = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
    int rc;
    // An interrupted flock is retried, so a signal never ends the wait as a failure.
    do {
        rc = ::flock(fd_.Get(), operation);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        throw std::system_error(errno, std::generic_category(), "cannot lock " + lockPath);
}

std::string FileLock::LockPathFor(const std::string& dataPath)
{
    return dataPath + ".lock";
}

} // namespace krt
