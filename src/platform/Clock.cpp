/*
 * Supplies the millisecond tick: a monotonic clock by default, or one installed through an atomic
 * pointer that TickClock reads on every call.
 */
#include "platform/Clock.h"

#include <time.h>

#include <atomic>

namespace krt {

uint32_t TzMonotonicClock::NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The value is computed in 64 bits and then truncated, so after 2^32 ms the count wraps to
    // zero.
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

namespace {

TzMonotonicClock& MonotonicClock()
{
    static TzMonotonicClock clock;
    return clock;
}

std::atomic<TzTickClock*> installedClock{nullptr};

} // namespace

TzTickClock& TickClock()
{
    TzTickClock* clock = installedClock.load();
    return clock ? *clock : MonotonicClock();
}

void SetTickClock(TzTickClock* clock)
{
    installedClock.store(clock);
}

uint32_t GetTickCount()
{
    return TickClock().NowMs();
}

} // namespace krt
