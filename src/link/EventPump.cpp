/*
 * Keeps posted callbacks in a vector stamped with their due time and a posting number, guarded by
 * a mutex, plus an atomic copy of the count that lets idle checks skip the lock. A post also
 * writes to an eventfd so that a poll() in another thread returns early. WaitFor runs due events,
 * polls the port descriptor and the eventfd until the next due event or the time-out, drains the
 * eventfd, runs due events again and reports what happened. The process-wide pump is the installed
 * one or else a static poll pump built on first use.
 */
#include "link/EventPump.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>

namespace krt {

TzPollEventPump::TzPollEventPump() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (!wakeFd_)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

void TzPollEventPump::PostAfter(uint32_t delayMs, Event event)
{
    {
        std::lock_guard lock(mutex_);
        events_.push_back({SteadyClock::now() + std::chrono::milliseconds(delayMs), nextOrder_++, std::move(event)});
        // Stored under the lock with release order, so a non-zero count read with acquire in
        // PopDueEvent sees the pushed entry.
        pendingCount_.store(events_.size(), std::memory_order_release);
    }
    const uint64_t one = 1;
    // A full counter already means "wake up"; nothing more to do then.
    [[maybe_unused]] ssize_t written = ::write(wakeFd_.Get(), &one, sizeof one);
}

size_t TzPollEventPump::PendingCount() const
{
    std::lock_guard lock(mutex_);
    return events_.size();
}

bool TzPollEventPump::PopDueEvent(Event& event)
{
    // The link asks once per byte received: no lock and no clock while idle.
    if (pendingCount_.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard lock(mutex_);
    const auto now = SteadyClock::now();
    auto best = events_.end();
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->due > now)
            continue;
        // Earliest due wins, then the lower posting number; two events due at the same instant
        // with orders 3 and 5 run 3 first.
        if (best == events_.end() || it->due < best->due || (it->due == best->due && it->order < best->order))
            best = it;
    }
    if (best == events_.end())
        return false;
    event = std::move(best->event);
    events_.erase(best);
    pendingCount_.store(events_.size(), std::memory_order_release);
    return true;
}

bool TzPollEventPump::RunDueEvents()
{
    bool ran = false;
    Event event;
    // One at a time and outside the lock: an event may post or wait itself.
    while (PopDueEvent(event)) {
        ran = true;
        event();
    }
    return ran;
}

int TzPollEventPump::MsUntilNextEvent(uint32_t limitMs) const
{
    std::lock_guard lock(mutex_);
    // poll() takes an int, so a limit such as 4294967295 is cut to INT_MAX.
    int64_t waitMs = std::min<int64_t>(limitMs, INT_MAX);
    const auto now = SteadyClock::now();
    for (const Timed& t : events_) {
        // Round up so that a wait never ends just before the event is due.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.due - now).count();
        // An event due in 2.3 ms gives 3; an overdue one gives 0, so poll returns at once.
        waitMs = std::min<int64_t>(waitMs, std::max<int64_t>(left, 0));
    }
    return static_cast<int>(waitMs);
}

void TzPollEventPump::DrainWakeFd()
{
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(wakeFd_.Get(), &count, sizeof count);
}

void TzPollEventPump::ProcessPendingEvents()
{
    DrainWakeFd();
    RunDueEvents();
}

TzWaitResult TzPollEventPump::WaitFor(int fd, short pollEvents, uint32_t timeoutMs)
{
    // Events already due end the wait without polling, so the caller re-checks its abort flag
    // first.
    if (RunDueEvents())
        return TzWaitResult::Event;
    pollfd fds[2] = {{fd, pollEvents, 0}, {wakeFd_.Get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, MsUntilNextEvent(timeoutMs));
    if (n < 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "poll");
    // Without the drain the counter stays readable and every later poll would return at once.
    if (n > 0 && (fds[1].revents & POLLIN))
        DrainWakeFd();
    const bool ran = RunDueEvents();
    // A ready descriptor wins over events that ran; a negative fd is ignored by poll and can never
    // report Ready.
    if (n > 0 && fd >= 0 && (fds[0].revents & (pollEvents | POLLHUP | POLLERR | POLLNVAL)))
        return TzWaitResult::Ready;
    return ran ? TzWaitResult::Event : TzWaitResult::TimedOut;
}

namespace {
std::atomic<TzEventPump*> installedPump{nullptr};
}

TzPollEventPump& BuiltInPollEventPump()
{
    static TzPollEventPump pump;
    return pump;
}

TzEventPump& DefaultEventPump()
{
    TzEventPump* pump = installedPump.load();
    return pump ? *pump : BuiltInPollEventPump();
}

void SetDefaultEventPump(TzEventPump* pump)
{
    installedPump.store(pump);
}

} // namespace krt
