#pragma once
// The event pump: how the device link waits without freezing the user
// interface and without spinning. A wait blocks until the next of (the port
// descriptor ready, a user-interface event, the deadline), runs the events
// that are pending, and returns so that the caller re-checks its abort flag,
// its port and its time-outs.
//
// The windowed and headless programs install a pump over their Qt event
// loop; everything else (tools, plain tests) uses the poll() pump below.

#include <sys/poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/UniqueFd.h"

namespace krt {

enum class TzWaitResult {
    Ready,    // the descriptor reported one of the requested events (or a hang-up / error)
    Event,    // one or more events ran
    TimedOut, // nothing happened before the time-out
};

class TzEventPump {
public:
    virtual ~TzEventPump() = default;
    // Waits at most timeoutMs for fd to report pollEvents (fd < 0: no
    // descriptor) or for an event, and runs the pending events.
    virtual TzWaitResult WaitFor(int fd, short pollEvents, uint32_t timeoutMs) = 0;
    // Runs the events that are pending now; never waits.
    virtual void ProcessPendingEvents() = 0;
};

// A pump over poll(). Events are callbacks posted from any thread, now or
// after a delay; they run on the thread that waits, inside WaitFor or
// ProcessPendingEvents, and may themselves wait (nested waits are fine).
class TzPollEventPump : public TzEventPump {
public:
    using Event = std::function<void()>;

    TzPollEventPump();
    TzPollEventPump(const TzPollEventPump&) = delete;
    TzPollEventPump& operator=(const TzPollEventPump&) = delete;

    TzWaitResult WaitFor(int fd, short pollEvents, uint32_t timeoutMs) override;
    void ProcessPendingEvents() override;

    void Post(Event event) { PostAfter(0, std::move(event)); }
    void PostAfter(uint32_t delayMs, Event event);
    // Number of events not yet run.
    size_t PendingCount() const;

private:
    using SteadyClock = std::chrono::steady_clock;
    struct Timed {
        SteadyClock::time_point due;
        uint64_t order; // keeps events with the same due time in posting order
        Event event;
    };

    // Runs every event that is due; true when at least one ran.
    bool RunDueEvents();
    bool PopDueEvent(Event& event);
    int MsUntilNextEvent(uint32_t limitMs) const;
    void DrainWakeFd();

    mutable std::mutex mutex_;
    std::atomic<size_t> pendingCount_{0};
    std::vector<Timed> events_;
    uint64_t nextOrder_ = 0;
    UniqueFd wakeFd_; // eventfd: a post from another thread ends a wait early
};

// The pump the device link uses unless one is given to it explicitly.
TzEventPump& DefaultEventPump();
// Installs the process-wide pump; nullptr restores the built-in poll() pump.
// The caller keeps ownership.
void SetDefaultEventPump(TzEventPump* pump);
// The built-in poll() pump (for posting test events to it).
TzPollEventPump& BuiltInPollEventPump();

} // namespace krt
