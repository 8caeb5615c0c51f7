#pragma once
// TzCriticalSectionLock: a counted re-entrant lock with which the device API
// makes each of its public operations exclusive. The owning thread may enter
// again (one public operation may call another); the count lets the
// destructor release what its owner still holds.

#include <cstdint>
#include <mutex>

namespace krt {

class TzCriticalSectionLock {
public:
    TzCriticalSectionLock() = default;
    // Leaves the section as often as it was entered and not yet left.
    ~TzCriticalSectionLock();
    TzCriticalSectionLock(const TzCriticalSectionLock&) = delete;
    TzCriticalSectionLock& operator=(const TzCriticalSectionLock&) = delete;

    void Lock();
    // Leaves the section; an UnLock without a matching Lock does nothing.
    void UnLock();
    int32_t LockCount() const { return FLockCount; }

private:
    std::recursive_mutex FCritSect;
    int32_t FLockCount = 0;
};

// Holds the lock for one scope.
class TzCriticalSectionGuard {
public:
    explicit TzCriticalSectionGuard(TzCriticalSectionLock& Lock) : FLock(Lock) { FLock.Lock(); }
    ~TzCriticalSectionGuard() { FLock.UnLock(); }
    TzCriticalSectionGuard(const TzCriticalSectionGuard&) = delete;
    TzCriticalSectionGuard& operator=(const TzCriticalSectionGuard&) = delete;

private:
    TzCriticalSectionLock& FLock;
};

} // namespace krt
