#pragma once
// One instance per user: an flock on "<name>.lock" in the runtime directory.
// The kernel drops the lock when the holder dies, however it dies, and the
// descriptor is close-on-exec so that a started program never inherits it.
#include <string>

#include "platform/UniqueFd.h"

namespace krt {

class InstanceLock {
public:
    // lockDirectory defaults to RuntimeDirectory(). Characters that cannot be
    // part of a file name ("/", NUL) in mutexName are replaced by "_".
    explicit InstanceLock(const std::string& mutexName, std::string lockDirectory = {});

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;

    // True when this object now holds the lock (also when it already did);
    // false when another holder has it. Never waits. Throws std::system_error
    // (with errno) when the lock file cannot be opened or locked.
    bool TryAcquire();
    bool IsHeld() const { return fd_.IsValid(); }
    // Releases the lock early; the destructor does the same.
    void Release();

    const std::string& LockPath() const { return path_; }

private:
    std::string path_;
    UniqueFd fd_; // valid exactly while the lock is held
};

} // namespace krt
