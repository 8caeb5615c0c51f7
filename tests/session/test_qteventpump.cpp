// The Qt event pump: a wait ends on the port, an event or the deadline, and
// sleeps in between (the CPU time of a long wait stays near zero); a receive
// over it lets Qt's events in while a reply streams without a pause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <thread>

#include "common/LinkFakes.h"
#include "link/DtuAbort.h"
#include "link/DtuSettings.h"
#include "link/Dtuio.h"
#include "platform/Clock.h"
#include "platform/UniqueFd.h"
#include "session/QtEventPump.h"

namespace krt {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        read = UniqueFd(fds[0]);
        write = UniqueFd(fds[1]);
    }
    void Put() const { ASSERT_EQ(::write(write.Get(), "x", 1), 1); }
    bool Take() const
    {
        char c;
        return ::read(read.Get(), &c, 1) == 1;
    }
};

double ThreadCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Waits as the device link does: again after every event, until the port is
// ready or the deadline passes.
TzWaitResult WaitUntilReadyOrTimedOut(TzQtEventPump& pump, int fd, short events, uint32_t timeoutMs,
                                      int* eventCount = nullptr)
{
    const auto start = Clock::now();
    for (;;) {
        const long left = static_cast<long>(timeoutMs) - ElapsedMs(start);
        TzWaitResult r = pump.WaitFor(fd, events, static_cast<uint32_t>(std::max(left, 0L)));
        if (r != TzWaitResult::Event)
            return r;
        if (eventCount)
            ++*eventCount;
    }
}

TEST(QtEventPump, EndsWhenThePortBecomesReadable)
{
    TzQtEventPump pump;
    Pipe pipe;
    QTimer::singleShot(80, [&] { pipe.Put(); });
    const auto start = Clock::now();
    EXPECT_EQ(WaitUntilReadyOrTimedOut(pump, pipe.read.Get(), POLLIN, 3000), TzWaitResult::Ready);
    EXPECT_GE(ElapsedMs(start), 70);
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_TRUE(pipe.Take());

    // Bytes already waiting: no wait at all.
    pipe.Put();
    EXPECT_EQ(pump.WaitFor(pipe.read.Get(), POLLIN, 3000), TzWaitResult::Ready);
    // Buffer space for writing.
    EXPECT_EQ(pump.WaitFor(pipe.write.Get(), POLLOUT, 3000), TzWaitResult::Ready);
}

TEST(QtEventPump, SleepsUntilTheDeadline)
{
    TzQtEventPump pump;
    Pipe pipe;
    const double cpuBefore = ThreadCpuMs();
    const auto start = Clock::now();
    EXPECT_EQ(WaitUntilReadyOrTimedOut(pump, pipe.read.Get(), POLLIN, 400), TzWaitResult::TimedOut);
    EXPECT_GE(ElapsedMs(start), 395);
    EXPECT_LT(ElapsedMs(start), 900);
    EXPECT_LT(ThreadCpuMs() - cpuBefore, 40.0);

    // Without a descriptor the pump is a plain event-aware sleep, and a zero
    // time-out only runs what is pending.
    EXPECT_EQ(WaitUntilReadyOrTimedOut(pump, -1, 0, 100), TzWaitResult::TimedOut);
    EXPECT_EQ(pump.WaitFor(-1, 0, 0), TzWaitResult::TimedOut);
}

TEST(QtEventPump, AnEventEndsTheWaitEarlySoTheCallerCanCheckItsFlags)
{
    TzQtEventPump pump;
    Pipe pipe;
    bool abortRequested = false;
    QTimer::singleShot(50, [&] { abortRequested = true; });
    const auto start = Clock::now();
    TzWaitResult r = TzWaitResult::TimedOut;
    while (!abortRequested && ElapsedMs(start) < 5000)
        r = pump.WaitFor(pipe.read.Get(), POLLIN, 5000);
    EXPECT_TRUE(abortRequested);
    EXPECT_EQ(r, TzWaitResult::Event);
    EXPECT_LT(ElapsedMs(start), 1000);

    bool posted = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { posted = true; }, Qt::QueuedConnection);
    pump.ProcessPendingEvents();
    EXPECT_TRUE(posted);
}

// A handler that runs during a wait may wait on the same port; the outer wait
// must neither steal its byte nor stay deaf afterwards.
TEST(QtEventPump, NestedWaitOnTheSamePort)
{
    TzQtEventPump pump;
    Pipe pipe;
    TzWaitResult inner = TzWaitResult::TimedOut;
    bool innerGotByte = false;
    QTimer::singleShot(20, [&] {
        QTimer::singleShot(60, [&] { pipe.Put(); });
        inner = WaitUntilReadyOrTimedOut(pump, pipe.read.Get(), POLLIN, 3000);
        innerGotByte = pipe.Take();
    });
    QTimer::singleShot(300, [&] { pipe.Put(); });
    const auto start = Clock::now();
    EXPECT_EQ(WaitUntilReadyOrTimedOut(pump, pipe.read.Get(), POLLIN, 3000), TzWaitResult::Ready);
    EXPECT_EQ(inner, TzWaitResult::Ready);
    EXPECT_TRUE(innerGotByte);
    EXPECT_GE(ElapsedMs(start), 280); // the outer wait saw the second byte, not the first
    EXPECT_TRUE(pipe.Take());
}

TEST(QtEventPump, PendingDeferredDeleteDoesNotMakeTheWaitSpin)
{
    TzQtEventPump pump;
    auto* object = new QObject;
    object->deleteLater();
    const double cpuBefore = ThreadCpuMs();
    EXPECT_EQ(WaitUntilReadyOrTimedOut(pump, -1, 0, 300), TzWaitResult::TimedOut);
    EXPECT_LT(ThreadCpuMs() - cpuBefore, 40.0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(QtEventPump, WorkerThreadWaitsOnThePortAlone)
{
    TzQtEventPump pump;
    Pipe pipe;
    TzWaitResult result = TzWaitResult::Event;
    long elapsed = 0;
    std::thread worker([&] {
        const auto start = Clock::now();
        result = WaitUntilReadyOrTimedOut(pump, pipe.read.Get(), POLLIN, 3000);
        elapsed = ElapsedMs(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    pipe.Put();
    worker.join();
    EXPECT_EQ(result, TzWaitResult::Ready);
    EXPECT_LT(elapsed, 1000);
}

// The reader's receive over this pump: a reply that streams in without a
// pause never waits, yet Qt's timers keep running during it (a few times, not
// once per byte), and an abort raised from one ends it mid-reply. The link's
// clock is a manual one that moves 1 ms per 100 bytes taken.
TEST(QtEventPump, TimersRunAndAnAbortIsSeenDuringAReplyThatNeverPauses)
{
    constexpr uint32_t BytesPerMs = 100;
    constexpr size_t AbortAtByte = 20'000;
    TzQtEventPump pump;
    TzManualClock clock(1'000'000);
    TzLinkSettings settings;
    TzUserAbort abort;
    TzSSIoDevice io(settings);
    io.SetEventPump(&pump);
    io.SetClock(&clock);
    io.SetUserAbort(&abort);
    testing::ScriptedPort* port = nullptr;
    io.SetPortFactory([&port](TuDtuPortKindType) {
        auto made = std::make_unique<testing::ScriptedPort>();
        port = made.get();
        return made;
    });
    io.SetCommNo(105);
    io.OpenCommPort();
    size_t taken = 0;
    port->onGetChar = [&] {
        if (++taken % BytesPerMs == 0)
            clock.AdvanceMs(1);
    };
    const std::vector<uint8_t> frame = testing::SspFrame(std::vector<uint8_t>(60'000, 0x5A));
    port->Queue(frame);

    int runsDuringReply = 0;
    size_t takenAtAbort = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (taken == 0 || abort.Aborted())
            return;
        ++runsDuringReply;
        if (taken < AbortAtByte)
            return;
        takenAtAbort = taken;
        abort.SetAborted(true);
    });
    ticker.start();

    TzSSPRecvPacket reply;
    TzCommError err = -1;
    EXPECT_FALSE(io.RecvPacket(reply, err));
    EXPECT_EQ(err, UserAbortError);
    EXPECT_GE(runsDuringReply, 2);
    EXPECT_LE(runsDuringReply, static_cast<int>(takenAtAbort / BytesPerMs));
    EXPECT_GE(takenAtAbort, AbortAtByte);
    EXPECT_LE(taken - takenAtAbort, 2 * TzSSIoDevice::EventTurnMs * BytesPerMs);
}

TEST(QtEventPump, InstallerMakesItTheLinksPumpForItsLifetime)
{
    TzEventPump* before = &DefaultEventPump();
    {
        TzQtEventPumpInstaller installer;
        EXPECT_EQ(&DefaultEventPump(), &installer.Pump());
    }
    EXPECT_EQ(&DefaultEventPump(), before);
}

} // namespace
} // namespace krt
