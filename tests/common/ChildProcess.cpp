/*
 * Runs test code in forked child processes and reports how it ended. ChildProcess forks in its
 * constructor and the child exits with the body's return value. Wait reaps the child once, Kill
 * sends SIGKILL and then reaps, and the destructor kills any child not yet waited for.
 * KillChildAtPoint uses a Pipe byte to learn that the child reached a chosen point.
 * ResultFromChild returns a length-prefixed string over a raw pipe, under a memory limit and a
 * deadline.
 */
#include "common/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace krt::testing {

ChildProcess::ChildProcess(const std::function<int()>& body)
{
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // In the child, the body runs and then it leaves through _exit, so it never returns into the
    // caller's code or runs exit handlers copied from the parent.
    if (pid_ == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            // An escaping exception becomes exit code 98 instead of unwinding the forked copy.
            code = 98;
        }
        ::_exit(code);
    }
}

ChildProcess::~ChildProcess()
{
    // Wait sets pid_ to -1, so a child that was already reaped is not killed again.
    if (pid_ > 0)
        Kill();
}

int ChildProcess::Wait()
{
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    // Cleared even when waitpid fails, so the destructor does not repeat the wait.
    pid_ = -1;
    if (reaped < 0)
        return -1;
    // A child killed by a signal maps to 128 plus its number, so SIGKILL (9) gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void ChildProcess::Kill()
{
    ::kill(pid_, SIGKILL);
    Wait();
}

Pipe::Pipe()
{
    if (::pipe2(fds_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
}

Pipe::~Pipe()
{
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void Pipe::Notify(char byte)
{
    [[maybe_unused]] const ssize_t ignored = ::write(fds_[1], &byte, 1);
}

char Pipe::WaitForByte(int timeoutMs)
{
    pollfd pfd{fds_[0], POLLIN, 0};
    // A timeout and a poll error both give 0, which a sent byte of 0 cannot be told apart from.
    if (::poll(&pfd, 1, timeoutMs) <= 0)
        return 0;
    char byte = 0;
    return ::read(fds_[0], &byte, 1) == 1 ? byte : 0;
}

bool KillChildAtPoint(const std::function<void(const ReachedPoint& reached)>& body, int timeoutMs)
{
    Pipe reachedPipe;
    ChildProcess child([&] {
        // The callback tells the parent, then blocks forever, so the child is still at that point
        // when it is killed.
        body([&] {
            reachedPipe.Notify();
            for (;;)
                ::pause();
        });
        return 97; // never got to the point
    });
    const bool reached = reachedPipe.WaitForByte(timeoutMs) != 0;
    child.Kill();
    return reached;
}

namespace {

// Everything from fd until its end; false when the deadline came first.
bool ReadUntilEnd(int fd, std::string& into, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        // The remaining time is clamped at zero, so a deadline that has passed polls once without
        // blocking rather than passing a negative, endless timeout.
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of zero means every write end is closed.
        if (got <= 0)
            return true;
        into.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

std::optional<std::string> ResultFromChild(const std::function<std::string()>& body, int timeoutMs,
                                           std::size_t memoryLimitBytes)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    ChildProcess child([&] {
        ::close(fds[0]);
        // Caps the child's data segment, so a runaway allocation fails inside the child.
        const rlimit limit{memoryLimitBytes, memoryLimitBytes};
        ::setrlimit(RLIMIT_DATA, &limit);
        const std::string result = body();
        // The length first, so that a child that dies half-way gives no result.
        const std::string message = std::to_string(result.size()) + ":" + result;
        for (std::size_t done = 0; done < message.size();) {
            const ssize_t put = ::write(fds[1], message.data() + done, message.size() - done);
            if (put <= 0)
                return 1;
            done += static_cast<std::size_t>(put);
        }
        return 0;
    });
    ::close(fds[1]);
    std::string received;
    const bool ended = ReadUntilEnd(fds[0], received, timeoutMs);
    ::close(fds[0]);
    if (!ended) {
        child.Kill();
        return std::nullopt;
    }
    const int status = child.Wait();
    const std::size_t colon = received.find(':');
    // For "5:hello", the colon is at 1 and 7-1-1 equals 5, so the result is accepted.
    if (status != 0 || colon == std::string::npos || colon == 0 ||
        received.size() - colon - 1 != std::stoul(received.substr(0, colon)))
        return std::nullopt;
    return received.substr(colon + 1);
}

} // namespace krt::testing
