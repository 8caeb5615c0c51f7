#pragma once
// Advisory whole-file locks (flock) on a separate lock file. A lock file
// beside the data file is needed because the data file itself is replaced
// by rename on every write, and a lock on the old inode would guard nothing.
#include <string>

#include "platform/UniqueFd.h"

namespace krt {

class FileLock {
public:
    enum class Mode { Shared, Exclusive };

    // Opens (creating if needed) lockPath and blocks until the lock is held.
    // Throws std::system_error when the lock file cannot be opened or locked.
    FileLock(const std::string& lockPath, Mode mode);
    ~FileLock() = default;

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

    // The conventional lock file name for a data file: "<path>.lock".
    static std::string LockPathFor(const std::string& dataPath);

private:
    UniqueFd fd_;
};

// Opens (creating with mode 0666 & ~umask) a lock file with O_CLOEXEC, so
// that a started child process never inherits and prolongs a lock.
// Throws std::system_error carrying errno on failure.
UniqueFd OpenLockFile(const std::string& lockPath);

} // namespace krt
