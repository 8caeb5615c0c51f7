#pragma once
// Waiting in GUI tests without sleeping blindly: runs the event loop until a
// condition holds or a deadline passes. Between checks the loop blocks for
// events (a short timer bounds each wait), so nothing spins.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace krt::testing {

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000, int checkEveryMs = 5)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(checkEveryMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Frees the objects whose deleteLater has been called.
inline void FlushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop for ms milliseconds.
inline void RunEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace krt::testing
