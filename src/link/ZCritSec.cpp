#include "link/ZCritSec.h"

namespace krt {

TzCriticalSectionLock::~TzCriticalSectionLock()
{
    while (FLockCount > 0)
        UnLock();
}

void TzCriticalSectionLock::Lock()
{
    FCritSect.lock();
    ++FLockCount;
}

void TzCriticalSectionLock::UnLock()
{
    // Leaving a section that is not held is undefined for the mutex; the count
    // also must not go below 0.
    if (FLockCount <= 0)
        return;
    --FLockCount;
    FCritSect.unlock();
}

} // namespace krt
