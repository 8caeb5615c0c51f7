#include "common/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace krt::testing {

ChildProcess::ChildProcess(const std::function<int()>& body)
{
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
}

ChildProcess::~ChildProcess()
{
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
    pid_ = -1;
    if (reaped < 0)
        return -1;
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
    if (::poll(&pfd, 1, timeoutMs) <= 0)
        return 0;
    char byte = 0;
    return ::read(fds_[0], &byte, 1) == 1 ? byte : 0;
}

bool KillChildAtPoint(const std::function<void(const ReachedPoint& reached)>& body, int timeoutMs)
{
    Pipe reachedPipe;
    ChildProcess child([&] {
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

} // namespace krt::testing
