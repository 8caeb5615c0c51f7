#pragma once
// The millisecond clock of the device link: a 32-bit count of milliseconds
// that wraps after about 49.7 days, like the tick count the protocol's
// time-outs were designed around. Code that measures time keeps the
// wrap-safe habits (compare differences, restart when the clock went back).
//
// The clock is injectable: tests install their own and move it by hand.

#include <cstdint>

namespace krt {

class TzTickClock {
public:
    virtual ~TzTickClock() = default;
    // Milliseconds since an arbitrary start, modulo 2^32.
    virtual uint32_t NowMs() = 0;
};

// CLOCK_MONOTONIC in milliseconds, truncated to 32 bits.
class TzMonotonicClock : public TzTickClock {
public:
    uint32_t NowMs() override;
};

// A clock that only moves when told to.
class TzManualClock : public TzTickClock {
public:
    explicit TzManualClock(uint32_t startMs = 0) : nowMs_(startMs) {}
    uint32_t NowMs() override { return nowMs_; }
    void SetMs(uint32_t ms) { nowMs_ = ms; }
    void AdvanceMs(uint32_t ms) { nowMs_ += ms; }

private:
    uint32_t nowMs_;
};

// The process-wide clock (the monotonic one unless replaced).
TzTickClock& TickClock();
// Replaces the process-wide clock; nullptr restores the monotonic one. The
// caller keeps ownership and must restore it before the clock goes away.
void SetTickClock(TzTickClock* clock);
// Shorthand for TickClock().NowMs().
uint32_t GetTickCount();

// Length of one time-out tick.
inline constexpr uint32_t MsPerTick = 55;

} // namespace krt
