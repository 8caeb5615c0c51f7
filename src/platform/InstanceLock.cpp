/*
 * Implements the single-instance lock. The constructor only builds the lock path; TryAcquire opens
 * the file and takes a non-blocking exclusive flock, and the lock lasts as long as fd_ keeps that
 * descriptor.
 */
#include "platform/InstanceLock.h"

#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "platform/AppPaths.h"
#include "platform/FileLock.h"

namespace krt {
namespace {

std::string LockFileName(const std::string& mutexName)
{
    std::string name = mutexName;
    // For example, "app/main" becomes "app_main.lock".
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    return name + ".lock";
}

} // namespace

InstanceLock::InstanceLock(const std::string& mutexName, std::string lockDirectory)
{
    if (lockDirectory.empty())
        lockDirectory = RuntimeDirectory();
    path_ = WithTrailingSlash(std::move(lockDirectory)) + LockFileName(mutexName);
}

bool InstanceLock::TryAcquire()
{
    // Returning early matters: flock locks belong to an open file, so a second open of the same
    // file would be refused by this object's own lock.
    if (IsHeld())
        return true;
    UniqueFd fd = OpenLockFile(path_);
    int rc;
    do {
        rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK)
            return false;
        throw std::system_error(errno, std::generic_category(), "cannot lock " + path_);
    }
    // fd_ is set only on success; on any failed path the local descriptor is dropped when the
    // function returns.
    fd_ = std::move(fd);
    return true;
}

void InstanceLock::Release()
{
    fd_.Reset();
}

} // namespace krt
