#include "session/QtEventPump.h"

#include <poll.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <stdexcept>

namespace krt {

namespace {

// The waits in progress on this pump's thread, innermost last.
struct ActiveWatch {
    int fd;
    std::vector<QSocketNotifier*> notifiers;
};
thread_local std::vector<ActiveWatch*> activeWatches;

bool FdReadyNow(int fd, short pollEvents)
{
    pollfd p{fd, pollEvents, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (pollEvents | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool OnQtThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void RequireApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        throw std::logic_error("TzQtEventPump needs a QCoreApplication");
    }
}

} // namespace

void TzQtEventPump::ProcessPendingEvents()
{
    RequireApplication();
    if (!OnQtThread())
        return; // other threads have no Qt events to run
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// An inner wait on the same descriptor takes over its readiness: the outer
// notifiers would otherwise fire for the same bytes while it runs.
void TzQtEventPump::SuspendOuterWatches(int fd, std::vector<QSocketNotifier*>& vSuspended)
{
    for (ActiveWatch* watch : activeWatches) {
        if (watch->fd != fd)
            continue;
        for (QSocketNotifier* n : watch->notifiers) {
            if (!n->isEnabled())
                continue;
            n->setEnabled(false);
            vSuspended.push_back(n);
        }
    }
}

TzWaitResult TzQtEventPump::WaitFor(int fd, short pollEvents, uint32_t timeoutMs)
{
    RequireApplication();
    // A worker thread has no Qt event loop to block in: it waits on the
    // descriptor alone, like the poll() pump.
    if (!OnQtThread())
        return BuiltInPollEventPump().WaitFor(fd, pollEvents, timeoutMs);

    if (fd >= 0 && FdReadyNow(fd, pollEvents)) {
        ProcessPendingEvents();
        return TzWaitResult::Ready;
    }
    if (timeoutMs == 0) {
        ProcessPendingEvents();
        return TzWaitResult::TimedOut;
    }

    bool fdReady = false;
    bool timedOut = false;
    ActiveWatch watch{fd, {}};
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    std::vector<QSocketNotifier*> suspended;
    if (fd >= 0) {
        SuspendOuterWatches(fd, suspended);
        if (pollEvents & POLLIN)
            notifiers.push_back(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read));
        if (pollEvents & POLLOUT)
            notifiers.push_back(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write));
        if (pollEvents & POLLPRI)
            notifiers.push_back(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Exception));
        for (auto& n : notifiers) {
            QObject::connect(n.get(), &QSocketNotifier::activated, [&fdReady, &n] {
                fdReady = true;
                // Level-triggered: keep it quiet until the caller has read.
                n->setEnabled(false);
            });
            watch.notifiers.push_back(n.get());
        }
    }
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, [&timedOut] { timedOut = true; });
    deadline.start(static_cast<int>(std::min<uint32_t>(timeoutMs, INT_MAX)));

    activeWatches.push_back(&watch);
    struct Restore {
        std::vector<QSocketNotifier*>& suspended;
        ~Restore()
        {
            activeWatches.pop_back();
            for (QSocketNotifier* n : suspended)
                n->setEnabled(true);
        }
    } restore{suspended};

    // Sleeps until the port, the deadline or any other event wakes the loop.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    if (fdReady || (fd >= 0 && FdReadyNow(fd, pollEvents)))
        return TzWaitResult::Ready;
    return timedOut ? TzWaitResult::TimedOut : TzWaitResult::Event;
}

TzQtEventPumpInstaller::TzQtEventPumpInstaller()
    : FPrevious(&DefaultEventPump() == &BuiltInPollEventPump() ? nullptr : &DefaultEventPump())
{
    SetDefaultEventPump(&FPump);
}

TzQtEventPumpInstaller::~TzQtEventPumpInstaller()
{
    SetDefaultEventPump(FPrevious);
}

} // namespace krt
