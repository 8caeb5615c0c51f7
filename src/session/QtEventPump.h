#pragma once
// The event pump of the windowed and the headless program: the device link
// waits inside Qt's event loop, so that windows repaint, timers fire, the
// control messages and the TCP socket are served while a wand is read.
//
// A wait watches the port descriptor with a QSocketNotifier, bounds itself
// with a single-shot QTimer and blocks in processEvents(WaitForMoreEvents):
// the thread sleeps until the port is ready, an event arrives or the deadline
// passes. Nothing polls in a loop.
//
// Waits run on the thread of the QCoreApplication; waits may nest (an event
// handler may itself wait), also on the same descriptor.

#include <cstdint>
#include <vector>

#include "link/EventPump.h"

class QSocketNotifier;

namespace krt {

class TzQtEventPump : public TzEventPump {
public:
    TzQtEventPump() = default;
    TzQtEventPump(const TzQtEventPump&) = delete;
    TzQtEventPump& operator=(const TzQtEventPump&) = delete;

    // Needs a QCoreApplication; raises std::logic_error without one.
    TzWaitResult WaitFor(int fd, short pollEvents, uint32_t timeoutMs) override;
    void ProcessPendingEvents() override;

private:
    void SuspendOuterWatches(int fd, std::vector<QSocketNotifier*>& vSuspended);
};

// Installs a Qt pump as the process-wide pump of the device link for its
// lifetime, and puts the previous one back afterwards.
class TzQtEventPumpInstaller {
public:
    TzQtEventPumpInstaller();
    ~TzQtEventPumpInstaller();
    TzQtEventPumpInstaller(const TzQtEventPumpInstaller&) = delete;
    TzQtEventPumpInstaller& operator=(const TzQtEventPumpInstaller&) = delete;

    TzQtEventPump& Pump() { return FPump; }

private:
    TzQtEventPump FPump;
    TzEventPump* FPrevious;
};

} // namespace krt
